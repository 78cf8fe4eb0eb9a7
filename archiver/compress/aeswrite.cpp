// The WinZip AES-256 entry writer: per-entry salt and keys, the 0x9901
// block, and the encrypted data between prefix and code.
#include "archiver/compress/aeswrite.h"

#include <algorithm>
#include <cstring>
#include <span>
#include <string>

#include "archiver/state/directorystate.h"
#include "common/aesblock.h"
#include "common/records.h"

namespace arvik {

namespace {

constexpr std::size_t ENCRYPT_CHUNK = 16384;
constexpr std::size_t EXTRA_FIELD_MAX = 0xFFFF;

WinZipAesBlock blockof(std::uint16_t version, unsigned method) {
  WinZipAesBlock b;
  b.version = version;
  b.vendor = AES_VENDOR_ID;
  b.strength = AES_WRITE_STRENGTH;
  b.method = static_cast<std::uint16_t>(method);
  return b;
}

bool append(std::string& field, std::uint16_t& length, std::span<const unsigned char> block) {
  // The sum is made in size_t, so it cannot wrap at 16 bits: a length of 65530 and a block of 11
  // bytes give 65541, which is refused with field and length unchanged.
  if (length + block.size() > EXTRA_FIELD_MAX) return false;
  // Only the first length bytes count as the field, so the string is brought to that size and the
  // block follows them directly.
  field.resize(length);
  field.append(reinterpret_cast<const char*>(block.data()), block.size());
  length = static_cast<std::uint16_t>(field.size());
  return true;
}

// Rewrites the data of every 0x9901 block in the field's first length bytes.
void setin(std::string& field, std::uint16_t length, const WinZipAesBlock& block) {
  unsigned char encoded[WINZIPAES_BLOCK_SIZE];
  encodewinzipaes(block, encoded);
  const std::size_t n = std::min<std::size_t>(length, field.size());
  auto* base = reinterpret_cast<unsigned char*>(field.data());
  // nextextrablock moves rest along while base stays put, so the distance from base gives a
  // block's offset in the field.
  std::span<const unsigned char> rest(base, n);
  ExtraBlock found;
  while (nextextrablock(rest, found)) {
    // The exact size is required because the copy below always writes WINZIPAES_DATA_SIZE bytes
    // and must not run into the next block.
    if (found.blockid != EXTRA_WINZIPAES || found.data.size() != WINZIPAES_DATA_SIZE) continue;
    const std::size_t at = static_cast<std::size_t>(found.data.data() - base);
    std::memcpy(base + at, encoded + EXTRA_HEADER_SIZE, WINZIPAES_DATA_SIZE);
  }
}

}  // namespace

std::uint16_t aesversionfor(std::uint64_t size) {
  return size < AES_CRC_MIN_SIZE ? AES_VERSION_AE2 : AES_VERSION_AE1;
}

std::uint16_t aesversionahead(std::int64_t filesize, int lineconversion) {
  // An unknown size may turn out short, so it gets the version that goes without a CRC.
  if (filesize < 0) return AES_VERSION_AE2;
  std::uint64_t least = static_cast<std::uint64_t>(filesize);
  // With conversion 2, 39 bytes count as 19 and give AE-2, while 40 count as 20 and give AE-1.
  if (lineconversion == 2) least /= 2;
  return aesversionfor(least);
}

bool aesaddblock(ArchiveEntry& e, std::uint16_t version, unsigned method) {
  unsigned char encoded[WINZIPAES_BLOCK_SIZE];
  encodewinzipaes(blockof(version, method), encoded);
  e.sharedextra = false;
  // The local field goes first; when it has no room, the central one is left as it was.
  return append(e.locextra, e.locextralen, encoded) && append(e.cenextra, e.cenextralen, encoded);
}

void aessetblock(ArchiveEntry& e, std::uint16_t version, unsigned method) {
  const WinZipAesBlock block = blockof(version, method);
  setin(e.locextra, e.locextralen, block);
  setin(e.cenextra, e.cenextralen, block);
}

int aesmakesecret(std::string_view password, AesEntrySecret& out) {
  // The salt has to exist before the keys, which are derived from it.
  if (aesmakesalt(AES_WRITE_STRENGTH, out.salt) != 0) return -1;
  return aesderivekeys(password, AES_WRITE_STRENGTH, out.salt, out.keys) == 0 ? 0 : -1;
}

void aeswipe(AesEntrySecret& secret) {
  // Writes through a volatile pointer may not be optimized away, even when the secret is never
  // read again.
  volatile unsigned char* p = reinterpret_cast<volatile unsigned char*>(&secret);
  for (std::size_t i = 0; i < sizeof secret; ++i) p[i] = 0;
}

bool aesbeginentry(AesWriter& w, const AesEntrySecret& secret, std::FILE* out) {
  aesentrystart(w.cipher, secret.keys);
  // The salt comes before the verifier because a reader needs it to derive the keys that the
  // verifier checks.
  return std::fwrite(secret.salt, 1, sizeof secret.salt, out) == sizeof secret.salt &&
         std::fwrite(secret.keys.verifier, 1, sizeof secret.keys.verifier, out) == sizeof secret.keys.verifier;
}

std::size_t aeswrite(AesWriter& w, const void* data, std::size_t n, std::FILE* out) {
  const auto* in = static_cast<const unsigned char*>(data);
  unsigned char scratch[ENCRYPT_CHUNK];
  std::size_t done = 0;
  while (done < n) {
    // 40000 bytes go out as parts of 16384, 16384 and 7232.
    const std::size_t part = std::min(ENCRYPT_CHUNK, n - done);
    aesentryencrypt(w.cipher, {in + done, part}, scratch);
    const std::size_t put = std::fwrite(scratch, 1, part, out);
    done += put;
    // The cipher has already run over the whole part, so after a short write the entry cannot be
    // resumed from the returned count.
    if (put != part) break;
  }
  return done;
}

bool aesendentry(AesWriter& w, std::FILE* out) {
  unsigned char code[AES_CODE_SIZE];
  // The code covers the encrypted data, so this comes after the last aeswrite of the entry.
  aesentrycode(w.cipher, code);
  return std::fwrite(code, 1, sizeof code, out) == sizeof code;
}

int aesnextsecret(ArchiverState& st, AesEntrySecret& out) {
  if (st.pack.aeskeys != nullptr && st.pack.takesecret != nullptr) return st.pack.takesecret(st.pack.aeskeys, out);
  // The password is dereferenced unchecked, so it must be set whenever no ready-made secrets are
  // on offer.
  return aesmakesecret(*st.options.password, out);
}

}  // namespace arvik
