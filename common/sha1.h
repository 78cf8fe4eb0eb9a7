// SHA-1, streaming: start, add bytes in runs of any size, finish. The
// compression of whole 64-byte blocks is exposed for HMAC and PBKDF2,
// which start from precomputed states.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

inline constexpr std::size_t SHA1_SIZE = 20;
inline constexpr std::size_t SHA1_BLOCK_SIZE = 64;

using Sha1State = std::array<std::uint32_t, 5>;

inline constexpr Sha1State SHA1_INITIAL = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476,
                                           0xC3D2E1F0};

struct Sha1 {
  Sha1State state = SHA1_INITIAL;
  std::uint64_t length = 0;  // bytes taken so far
  unsigned char buffer[SHA1_BLOCK_SIZE] = {};
  std::size_t buffered = 0;  // bytes of buffer waiting for a full block
};

// Starts a hash, or continues one from a state reached after length bytes
// (a multiple of the block size).
void sha1start(Sha1& h);
void sha1resume(Sha1& h, const Sha1State& state, std::uint64_t length);
void sha1update(Sha1& h, std::span<const unsigned char> data);
// Pads, writes the 20-byte digest; h is then spent.
void sha1final(Sha1& h, std::span<unsigned char, SHA1_SIZE> digest);

// Folds nblocks whole blocks at p into state.
void sha1blocks(Sha1State& state, const unsigned char* p, std::size_t nblocks);

// The state as the digest's bytes (big-endian words).
void sha1digest(const Sha1State& state, std::span<unsigned char, SHA1_SIZE> digest);
