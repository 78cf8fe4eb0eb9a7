// HMAC-SHA1: key set-up into the two padded states, and the streaming code.
#include "common/hmacsha1.h"

#include <cstring>

namespace {

constexpr unsigned char INNER_PAD = 0x36;
constexpr unsigned char OUTER_PAD = 0x5C;

// Needs len to be at most SHA1_BLOCK_SIZE, as block holds no more; hmacsha1key sees to that.
Sha1State padstate(const unsigned char* secret, std::size_t len, unsigned char pad) {
  unsigned char block[SHA1_BLOCK_SIZE];
  // Bytes past the secret keep the bare pad value, which equals a zero-filled key xor pad.
  std::memset(block, pad, sizeof block);
  for (std::size_t i = 0; i < len; ++i) block[i] = static_cast<unsigned char>(secret[i] ^ pad);
  Sha1State s = SHA1_INITIAL;
  sha1blocks(s, block, 1);
  return s;
}

}  // namespace

void hmacsha1key(HmacSha1Key& key, std::span<const unsigned char> secret) {
  unsigned char hashed[SHA1_SIZE];
  if (secret.size() > SHA1_BLOCK_SIZE) {
    Sha1 h;
    sha1update(h, secret);
    sha1final(h, hashed);
    // From here secret views hashed, which therefore has to live until both padstate calls are
    // done.
    secret = hashed;
  }
  key.inner = padstate(secret.data(), secret.size(), INNER_PAD);
  key.outer = padstate(secret.data(), secret.size(), OUTER_PAD);
}

void hmacsha1start(HmacSha1& mac, const HmacSha1Key& key) {
  // The key block counts as 64 bytes already hashed, so a 20-byte message ends with a length of
  // (64 + 20) * 8 = 672 bits.
  sha1resume(mac.inner, key.inner, SHA1_BLOCK_SIZE);
  mac.outer = key.outer;
}

void hmacsha1update(HmacSha1& mac, std::span<const unsigned char> data) {
  sha1update(mac.inner, data);
}

void hmacsha1final(HmacSha1& mac, std::span<unsigned char, SHA1_SIZE> code) {
  unsigned char innerdigest[SHA1_SIZE];
  // The inner digest must be complete first, since it is the whole message of the outer hash.
  sha1final(mac.inner, innerdigest);
  Sha1 outer;
  sha1resume(outer, mac.outer, SHA1_BLOCK_SIZE);
  sha1update(outer, innerdigest);
  sha1final(outer, code);
}

void hmacsha1(std::span<const unsigned char> secret, std::span<const unsigned char> data,
              std::span<unsigned char, SHA1_SIZE> code) {
  // The key states are rebuilt on each call; for many messages under one secret, keep one
  // HmacSha1Key and call hmacsha1start per message.
  HmacSha1Key key;
  hmacsha1key(key, secret);
  HmacSha1 mac;
  hmacsha1start(mac, key);
  hmacsha1update(mac, data);
  hmacsha1final(mac, code);
}
