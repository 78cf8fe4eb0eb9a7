// SHA-256 (FIPS 180-4), fed run by run: the .xz container's strongest
// check, and a hash for comparing records that must agree.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

struct Sha256 {
  std::array<std::uint32_t, 8> h{};
  std::uint64_t length = 0;  // bytes taken so far
  unsigned char block[64] = {};
  unsigned fill = 0;  // bytes waiting in block
};

void sha256start(Sha256& s);
void sha256update(Sha256& s, std::span<const unsigned char> data);
// Pads, finishes and writes the digest; s must be started again for reuse.
void sha256finish(Sha256& s, unsigned char digest[32]);
