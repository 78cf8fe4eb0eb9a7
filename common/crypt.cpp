// The traditional ZIP encryption: key set-up, the archiver's header and
// encrypting write, the extractor's password test and buffer decryption.
#include "common/crypt.h"

#include <cstdint>
#include <cstring>

#include "common/records.h"
#include "common/securerandom.h"

void keyinit(CipherKeys& keys, const char* password) {
  keys.k0 = 0x12345678;
  keys.k1 = 0x23456789;
  keys.k2 = 0x34567890;
  // A null password leaves the keys at the three starting constants, the same state an empty
  // string gives.
  if (password == nullptr) return;
  for (const char* p = password; *p != 0; ++p) keyupdate(keys, static_cast<unsigned char>(*p));
}

int crypthead(CipherKeys& keys, const char* password, std::uint32_t checkvalue, std::FILE* output) {
  unsigned char header[CRYPT_HEADER_SIZE];
  // Failure here comes before the keys are touched or anything is written.
  if (!securerandom(header, 10)) return -1;
  // A checkvalue of 0xAABBCCDD puts 0xBB here and 0xAA in the last byte, the one trykey compares.
  header[10] = static_cast<unsigned char>(checkvalue >> 16);
  header[11] = static_cast<unsigned char>(checkvalue >> 24);
  keyinit(keys, password);
  for (unsigned char& b : header) b = encryptbyte(keys, b);
  std::size_t written = std::fwrite(header, 1, sizeof header, output);
  return written == sizeof header ? 0 : -1;
}

std::size_t cryptwrite(CipherKeys* keys, const void* buffer, std::size_t size, std::size_t count,
                       std::FILE* output) {
  if (keys == nullptr) return std::fwrite(buffer, size, count, output);
  // Also keeps the divisions by size below defined.
  if (size == 0 || count == 0) return 0;
  // Stops size * count from wrapping; the result then reports fewer items than asked for.
  if (count > SIZE_MAX / size) count = SIZE_MAX / size;

  const unsigned char* in = static_cast<const unsigned char*>(buffer);
  std::size_t total = size * count;
  std::size_t done = 0;
  unsigned char scratch[16384];
  while (done < total) {
    std::size_t n = total - done < sizeof scratch ? total - done : sizeof scratch;
    // The keys advance over the whole chunk before it is written, so after a short write they are
    // ahead of the output.
    for (std::size_t i = 0; i < n; ++i) scratch[i] = encryptbyte(*keys, in[done + i]);
    std::size_t w = std::fwrite(scratch, 1, n, output);
    done += w;
    if (w != n) break;
  }
  // Counts whole items only: 10 bytes written with size 4 give 2.
  return done / size;
}

int trykey(CipherKeys& keys, std::span<const unsigned char, 12> header, const char* password,
           unsigned char check, std::span<unsigned char> buffered) {
  keyinit(keys, password);
  unsigned char last = 0;
  // Every header byte must be decrypted, though only the last is compared, because each one
  // advances the keys towards the entry's data.
  for (unsigned char b : header) last = decryptbyte(keys, b);
  // A mismatch leaves buffered untouched, so another password can be tried on the same bytes.
  if (last != check) return -1;
  decryptbuffer(keys, buffered);
  return 0;
}

void decryptbuffer(CipherKeys& keys, std::span<unsigned char> buffer) {
  for (unsigned char& b : buffer) b = decryptbyte(keys, b);
}
