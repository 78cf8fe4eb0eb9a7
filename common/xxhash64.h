// XXH64, the 64-bit xxHash of seed 0 and up, computed run by run: the
// content checksum of Zstandard frames is its low 32 bits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

struct Xxh64 {
  std::uint64_t lanes[4] = {};
  std::uint64_t seed = 0;
  std::uint64_t total = 0;              // bytes taken so far
  unsigned char pending[32] = {};       // a part of a stripe waiting for the rest
  unsigned pendinglen = 0;
};

void xxh64start(Xxh64& h, std::uint64_t seed = 0);
void xxh64update(Xxh64& h, std::span<const unsigned char> data);
// The hash of everything taken; the record stays usable for more input.
std::uint64_t xxh64digest(const Xxh64& h);
// The hash of one block of memory.
std::uint64_t xxh64(std::span<const unsigned char> data, std::uint64_t seed = 0);
