// The WinZip AES entry layer: the 0x9901 block, key derivation and the
// entry cipher.
#include "common/aesentry.h"

#include <algorithm>
#include <cstring>

#include "common/aesentry_paths.h"
#include "common/pbkdf2.h"
#include "common/securerandom.h"

namespace {

// Longest key material: two 32-byte keys and the verifier.
constexpr std::size_t DERIVED_MAX = 2 * 32 + AES_VERIFIER_SIZE;
// Runs are encrypted and authenticated in pieces of this size, so the
// second pass over a piece finds it in the first-level cache.
constexpr std::size_t PIECE = 8192;
constexpr std::size_t BLOCKS_PER_HASH_BLOCK = SHA1_BLOCK_SIZE / AES_BLOCK_SIZE;

const bool usestitched = aesentry_stitched_available();

// XORs the keystream onto n bytes, carrying a block begun in one run over
// to the next.
void keystream(AesEntryCipher& c, const unsigned char* in, unsigned char* out, std::size_t n) {
  while (n > 0 && c.padused < AES_BLOCK_SIZE) {
    *out++ = *in++ ^ c.pad[c.padused++];
    --n;
  }
  const std::size_t blocks = n / AES_BLOCK_SIZE;
  if (blocks > 0) {
    aesctr(c.key, c.counter, in, out, blocks);
    c.counter += blocks;
    in += blocks * AES_BLOCK_SIZE;
    out += blocks * AES_BLOCK_SIZE;
    n -= blocks * AES_BLOCK_SIZE;
  }
  if (n == 0) return;
  std::memset(c.pad, 0, sizeof c.pad);
  aesctr(c.key, c.counter++, c.pad, c.pad, 1);
  c.padused = 0;
  while (n > 0) {
    *out++ = *in++ ^ c.pad[c.padused++];
    --n;
  }
}

// Bytes to go before the stream reaches a 64-byte boundary, where the hash
// has nothing buffered and no keystream block is begun.
std::size_t toboundary(const AesEntryCipher& c) {
  return static_cast<std::size_t>(-c.mac.inner.length % SHA1_BLOCK_SIZE);
}

// The stitched pass over the whole 64-byte blocks of a run that starts at
// a boundary; returns the bytes done.
template <typename Pass>
std::size_t stitched(AesEntryCipher& c, std::span<const unsigned char> in, unsigned char* out,
                     Pass pass) {
  const std::size_t blocks = in.size() / SHA1_BLOCK_SIZE;
  pass(c.key, c.counter, c.mac.inner.state, in.data(), out, blocks);
  c.counter += blocks * BLOCKS_PER_HASH_BLOCK;
  c.mac.inner.length += blocks * SHA1_BLOCK_SIZE;
  return blocks * SHA1_BLOCK_SIZE;
}

}  // namespace

// The two passes, piece by piece.
void aesentrydecrypt_twopass(AesEntryCipher& c, std::span<const unsigned char> in,
                             unsigned char* out) {
  for (std::size_t done = 0; done < in.size(); done += PIECE) {
    const auto piece = in.subspan(done, std::min(PIECE, in.size() - done));
    hmacsha1update(c.mac, piece);
    keystream(c, piece.data(), out + done, piece.size());
  }
}

void aesentryencrypt_twopass(AesEntryCipher& c, std::span<const unsigned char> in,
                             unsigned char* out) {
  for (std::size_t done = 0; done < in.size(); done += PIECE) {
    const std::size_t n = std::min(PIECE, in.size() - done);
    keystream(c, in.data() + done, out + done, n);
    hmacsha1update(c.mac, {out + done, n});
  }
}

int aesderivekeys(std::string_view password, unsigned strength, std::span<const unsigned char> salt,
                  AesEntryKeys& keys) {
  const std::size_t keysize = aeskeysize(strength);
  if (keysize == 0 || salt.size() != aessaltsize(strength)) return -1;
  unsigned char derived[DERIVED_MAX];
  const std::size_t total = 2 * keysize + AES_VERIFIER_SIZE;
  const auto* secret = reinterpret_cast<const unsigned char*>(password.data());
  pbkdf2sha1({secret, password.size()}, salt, AES_ITERATIONS, {derived, total});
  aessetkey(keys.cipher, {derived, keysize});
  hmacsha1key(keys.mac, {derived + keysize, keysize});
  std::copy_n(derived + 2 * keysize, AES_VERIFIER_SIZE, keys.verifier);
  std::memset(derived, 0, sizeof derived);
  return 0;
}

bool aesverifiermatches(const AesEntryKeys& keys, std::span<const unsigned char> stored) {
  return stored.size() == AES_VERIFIER_SIZE && stored[0] == keys.verifier[0] &&
         stored[1] == keys.verifier[1];
}

int aesmakesalt(unsigned strength, std::span<unsigned char> out) {
  const std::size_t n = aessaltsize(strength);
  if (n == 0 || out.size() < n) return -1;
  return securerandom(out.data(), n) ? 0 : -1;
}

void aesentrystart(AesEntryCipher& c, const AesEntryKeys& keys) {
  c.key = keys.cipher;
  hmacsha1start(c.mac, keys.mac);
  c.counter = 1;
  c.padused = AES_BLOCK_SIZE;
}

void aesentrydecrypt(AesEntryCipher& c, std::span<const unsigned char> in, unsigned char* out) {
  if (!usestitched) return aesentrydecrypt_twopass(c, in, out);
  const std::size_t head = std::min(toboundary(c), in.size());
  aesentrydecrypt_twopass(c, in.first(head), out);
  const std::size_t body =
      head + stitched(c, in.subspan(head), out + head, aesentrydecrypt_stitched);
  aesentrydecrypt_twopass(c, in.subspan(body), out + body);
}

void aesentryencrypt(AesEntryCipher& c, std::span<const unsigned char> in, unsigned char* out) {
  if (!usestitched) return aesentryencrypt_twopass(c, in, out);
  const std::size_t head = std::min(toboundary(c), in.size());
  aesentryencrypt_twopass(c, in.first(head), out);
  const std::size_t body =
      head + stitched(c, in.subspan(head), out + head, aesentryencrypt_stitched);
  aesentryencrypt_twopass(c, in.subspan(body), out + body);
}

void aesentrycode(AesEntryCipher& c, std::span<unsigned char, AES_CODE_SIZE> code) {
  unsigned char full[SHA1_SIZE];
  hmacsha1final(c.mac, full);
  std::copy_n(full, AES_CODE_SIZE, code.data());
}

bool aesentrycheck(AesEntryCipher& c, std::span<const unsigned char, AES_CODE_SIZE> stored) {
  unsigned char code[AES_CODE_SIZE];
  aesentrycode(c, code);
  unsigned diff = 0;
  for (std::size_t i = 0; i < AES_CODE_SIZE; ++i) diff |= code[i] ^ stored[i];
  return diff == 0;
}
