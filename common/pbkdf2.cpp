// PBKDF2-HMAC-SHA1. After the first round every HMAC input is a 20-byte
// code, so each round is exactly two compressions: the inner state over the
// code padded to one block, then the outer state over the inner digest
// padded the same way. The output blocks are independent and are worked
// on together (pbkdf2_shani.cpp interleaves them).
#include "common/pbkdf2.h"

#include <algorithm>

#include "common/pbkdf2_paths.h"
#include "common/sha1_paths.h"

namespace {

// Bits hashed once a 20-byte message follows a key block.
constexpr unsigned SHORT_MESSAGE_BITS = (SHA1_BLOCK_SIZE + SHA1_SIZE) * 8;

const bool useshani = sha1_shani_available();

Sha1State asstate(const unsigned char* p) {
  Sha1State s;
  for (std::size_t i = 0; i < s.size(); ++i) {
    s[i] = (static_cast<std::uint32_t>(p[4 * i]) << 24) |
           (static_cast<std::uint32_t>(p[4 * i + 1]) << 16) |
           (static_cast<std::uint32_t>(p[4 * i + 2]) << 8) | p[4 * i + 3];
  }
  return s;
}

// U1 = HMAC(salt || index), the first round.
Sha1State firstround(const HmacSha1Key& key, std::span<const unsigned char> salt,
                     std::uint32_t index) {
  const unsigned char counter[4] = {
      static_cast<unsigned char>(index >> 24), static_cast<unsigned char>(index >> 16),
      static_cast<unsigned char>(index >> 8), static_cast<unsigned char>(index)};
  HmacSha1 mac;
  hmacsha1start(mac, key);
  hmacsha1update(mac, salt);
  hmacsha1update(mac, counter);
  unsigned char code[SHA1_SIZE];
  hmacsha1final(mac, code);
  return asstate(code);
}

}  // namespace

void pbkdf2rounds_portable(const HmacSha1Key& key, Sha1State* u, Sha1State* t, std::size_t lanes,
                           unsigned rounds) {
  for (std::size_t i = 0; i < lanes; ++i) {
    unsigned char block[SHA1_BLOCK_SIZE] = {};
    std::span<unsigned char, SHA1_SIZE> code(block, SHA1_SIZE);
    block[SHA1_SIZE] = 0x80;
    block[SHA1_BLOCK_SIZE - 2] = static_cast<unsigned char>(SHORT_MESSAGE_BITS >> 8);
    block[SHA1_BLOCK_SIZE - 1] = static_cast<unsigned char>(SHORT_MESSAGE_BITS);
    Sha1State s = u[i];
    for (unsigned j = 0; j < rounds; ++j) {
      sha1digest(s, code);
      s = key.inner;
      sha1blocks_portable(s, block, 1);
      sha1digest(s, code);
      s = key.outer;
      sha1blocks_portable(s, block, 1);
      for (std::size_t w = 0; w < s.size(); ++w) t[i][w] ^= s[w];
    }
    u[i] = s;
  }
}

void pbkdf2sha1(std::span<const unsigned char> password, std::span<const unsigned char> salt,
                unsigned iterations, std::span<unsigned char> out) {
  HmacSha1Key key;
  hmacsha1key(key, password);
  const unsigned rounds = std::max(iterations, 1u) - 1;
  const std::size_t blocks = (out.size() + SHA1_SIZE - 1) / SHA1_SIZE;
  for (std::size_t first = 0; first < blocks; first += PBKDF2_LANES) {
    const std::size_t lanes = std::min(PBKDF2_LANES, blocks - first);
    Sha1State u[PBKDF2_LANES], t[PBKDF2_LANES];
    for (std::size_t i = 0; i < lanes; ++i) {
      u[i] = t[i] = firstround(key, salt, static_cast<std::uint32_t>(first + i + 1));
    }
    if (useshani) {
      pbkdf2rounds_shani(key, u, t, lanes, rounds);
    } else {
      pbkdf2rounds_portable(key, u, t, lanes, rounds);
    }
    for (std::size_t i = 0; i < lanes; ++i) {
      unsigned char bytes[SHA1_SIZE];
      sha1digest(t[i], bytes);
      const std::size_t at = (first + i) * SHA1_SIZE;
      std::copy_n(bytes, std::min(SHA1_SIZE, out.size() - at), out.data() + at);
    }
  }
}
