// HMAC with SHA-1, streaming. The key's inner and outer padded blocks are
// hashed once into two states, from which every message under that key
// starts; PBKDF2 and the per-entry authentication both reuse them.
#pragma once

#include <cstddef>
#include <span>

#include "common/sha1.h"

struct HmacSha1Key {
  Sha1State inner{};  // after the key xor 0x36 block
  Sha1State outer{};  // after the key xor 0x5C block
};

// Keys longer than a block are hashed first, as HMAC defines.
void hmacsha1key(HmacSha1Key& key, std::span<const unsigned char> secret);

struct HmacSha1 {
  Sha1 inner;
  Sha1State outer{};
};

void hmacsha1start(HmacSha1& mac, const HmacSha1Key& key);
void hmacsha1update(HmacSha1& mac, std::span<const unsigned char> data);
// Writes the 20-byte code; mac is then spent.
void hmacsha1final(HmacSha1& mac, std::span<unsigned char, SHA1_SIZE> code);

// The code of one message.
void hmacsha1(std::span<const unsigned char> secret, std::span<const unsigned char> data,
              std::span<unsigned char, SHA1_SIZE> code);
