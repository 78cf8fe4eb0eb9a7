// The WinZip AES extra block (0x9901) and the sizes of what AES encryption
// puts in an entry's stored data: salt, the 2-byte password verifier, the
// encrypted data, the 10-byte authentication code. The stored (compressed)
// size counts all four; the block names the key strength and the actual
// compression method. Like the other extra blocks, the decoder reads only
// the block's data it is given and the encoder writes the whole block.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "common/records.h"

// The extra block that describes the encryption: its ID and the fields of
// its data, which are at least WINZIPAES_DATA_SIZE bytes.
inline constexpr std::uint16_t EXTRA_WINZIPAES = 0x9901;
inline constexpr std::size_t WINZIPAES_DATA_SIZE = 7;
inline constexpr std::size_t WINZIPAES_BLOCK_SIZE = EXTRA_HEADER_SIZE + WINZIPAES_DATA_SIZE;
// Vendor versions: AE-1 keeps the plain data's CRC, AE-2 stores 0 instead.
inline constexpr std::uint16_t AES_VERSION_AE1 = 1;
inline constexpr std::uint16_t AES_VERSION_AE2 = 2;
inline constexpr std::uint16_t AES_VENDOR_ID = 0x4541;  // "AE" in little-endian order
// Key strengths.
inline constexpr unsigned AES_STRENGTH_128 = 1;
inline constexpr unsigned AES_STRENGTH_192 = 2;
inline constexpr unsigned AES_STRENGTH_256 = 3;
inline constexpr std::size_t AES_SALT_128 = 8;
inline constexpr std::size_t AES_SALT_192 = 12;
inline constexpr std::size_t AES_SALT_256 = 16;
inline constexpr std::size_t AES_SALT_MAX = AES_SALT_256;
inline constexpr std::size_t AES_VERIFIER_SIZE = 2;
inline constexpr std::size_t AES_CODE_SIZE = 10;
inline constexpr unsigned AES_ITERATIONS = 1000;

// Salt and key lengths of a strength; 0 for an unknown strength.
constexpr std::size_t aessaltsize(unsigned strength) {
  return strength == AES_STRENGTH_128   ? AES_SALT_128
         : strength == AES_STRENGTH_192 ? AES_SALT_192
         : strength == AES_STRENGTH_256 ? AES_SALT_256
                                        : 0;
}
// The key is twice as long as the salt.
constexpr std::size_t aeskeysize(unsigned strength) { return 2 * aessaltsize(strength); }
// Bytes the encryption adds to the stored data: salt, verifier and code.
constexpr std::size_t aesoverhead(unsigned strength) {
  return aessaltsize(strength) + AES_VERIFIER_SIZE + AES_CODE_SIZE;
}

// The encrypted data's length within stored bytes of that size; false for
// an unknown strength or when they cannot even hold salt, verifier and
// code.
constexpr bool aesdatasize(std::uint64_t storedsize, unsigned strength, std::uint64_t& datasize) {
  if (aessaltsize(strength) == 0 || storedsize < aesoverhead(strength)) return false;
  datasize = storedsize - aesoverhead(strength);
  return true;
}

// The fields of the 0x9901 block's data.
struct WinZipAesBlock {
  std::uint16_t version = AES_VERSION_AE2;
  std::uint16_t vendor = AES_VENDOR_ID;
  unsigned strength = AES_STRENGTH_256;
  std::uint16_t method = 0;  // the actual compression method
};
// false when shorter than WINZIPAES_DATA_SIZE; longer data are read for
// their first fields.
bool decodewinzipaes(std::span<const unsigned char> data, WinZipAesBlock& out);
// Whether a decoded block is one this code can use: AE-1 or AE-2, vendor
// "AE", a known strength.
bool winzipaesusable(const WinZipAesBlock& block);
// Writes the whole block, header included; out must hold
// WINZIPAES_BLOCK_SIZE bytes. Returns the bytes written.
std::size_t encodewinzipaes(const WinZipAesBlock& block, std::span<unsigned char> out);
