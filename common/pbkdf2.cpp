// PBKDF2-HMAC-SHA1. After the first round every HMAC input is a 20-byte
// code, so each round is exactly two compressions: the inner state over the
// code padded to one block, then the outer state over the inner digest
// padded the same way. The block is padded once and rewritten in place.
#include "common/pbkdf2.h"

#include <algorithm>

#include "common/hmacsha1.h"

namespace {

// Bits hashed once a 20-byte message follows a key block.
constexpr unsigned SHORT_MESSAGE_BITS = (SHA1_BLOCK_SIZE + SHA1_SIZE) * 8;

// One output block: U1 = HMAC(salt || index), Uj = HMAC(Uj-1), T = xor of all.
void outputblock(const HmacSha1Key& key, std::span<const unsigned char> salt, std::uint32_t index,
                 unsigned iterations, unsigned char (&t)[SHA1_SIZE]) {
  const unsigned char counter[4] = {static_cast<unsigned char>(index >> 24),
                                    static_cast<unsigned char>(index >> 16),
                                    static_cast<unsigned char>(index >> 8),
                                    static_cast<unsigned char>(index)};
  HmacSha1 mac;
  hmacsha1start(mac, key);
  hmacsha1update(mac, salt);
  hmacsha1update(mac, counter);
  unsigned char block[SHA1_BLOCK_SIZE] = {};
  std::span<unsigned char, SHA1_SIZE> u(block, SHA1_SIZE);
  hmacsha1final(mac, u);
  std::copy_n(block, SHA1_SIZE, t);
  block[SHA1_SIZE] = 0x80;
  block[SHA1_BLOCK_SIZE - 2] = static_cast<unsigned char>(SHORT_MESSAGE_BITS >> 8);
  block[SHA1_BLOCK_SIZE - 1] = static_cast<unsigned char>(SHORT_MESSAGE_BITS);
  for (unsigned j = 1; j < iterations; ++j) {
    Sha1State s = key.inner;
    sha1blocks(s, block, 1);
    sha1digest(s, u);
    s = key.outer;
    sha1blocks(s, block, 1);
    sha1digest(s, u);
    for (std::size_t i = 0; i < SHA1_SIZE; ++i) t[i] ^= block[i];
  }
}

}  // namespace

void pbkdf2sha1(std::span<const unsigned char> password, std::span<const unsigned char> salt,
                unsigned iterations, std::span<unsigned char> out) {
  HmacSha1Key key;
  hmacsha1key(key, password);
  std::uint32_t index = 1;
  for (std::size_t done = 0; done < out.size(); done += SHA1_SIZE, ++index) {
    unsigned char t[SHA1_SIZE];
    outputblock(key, salt, index, std::max(iterations, 1u), t);
    std::copy_n(t, std::min(SHA1_SIZE, out.size() - done), out.data() + done);
  }
}
