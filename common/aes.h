// The AES block cipher, forward direction only (counter mode needs no
// inverse), for 128-, 192- and 256-bit keys, and counter-mode keystream
// over whole blocks. The counter is the 16-byte little-endian number of the
// WinZip AES format; its upper 8 bytes stay zero here, which is exact for
// any entry shorter than 2^68 bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

inline constexpr std::size_t AES_BLOCK_SIZE = 16;
inline constexpr unsigned AES_MAX_ROUNDS = 14;

// The expanded key: rounds + 1 round keys, kept both as the bytes the
// instruction paths load and as the big-endian words of the portable path.
struct AesKey {
  alignas(16) unsigned char bytes[(AES_MAX_ROUNDS + 1) * AES_BLOCK_SIZE] = {};
  std::uint32_t words[(AES_MAX_ROUNDS + 1) * 4] = {};
  unsigned rounds = 0;  // 10, 12 or 14
};

// Expands a 16-, 24- or 32-byte key. Returns 0, or -1 for any other length
// (the key is then left unusable, rounds 0).
int aessetkey(AesKey& key, std::span<const unsigned char> secret);

// Encrypts one block; in and out may be the same.
void aesencryptblock(const AesKey& key, const unsigned char* in, unsigned char* out);

// Counter mode over nblocks whole blocks: out[i] = in[i] xor E(counter + i),
// the counter block being counter in little-endian order in its first 8
// bytes and zeros after. in and out may be the same buffer.
void aesctr(const AesKey& key, std::uint64_t counter, const unsigned char* in, unsigned char* out,
            std::size_t nblocks);
