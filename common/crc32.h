// CRC-32 of the ZIP format (reflected, polynomial 0xEDB88320). A running
// value starts at 0 and is continued run by run with crcupdate.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

// Continues crc over len bytes at buf. A null buf returns 0 (the starting
// value) whatever crc is; len 0 returns crc unchanged.
std::uint32_t crcupdate(std::uint32_t crc, const unsigned char* buf, std::size_t len);
// Span form; an empty span returns crc unchanged, even when its data() is
// null (use the pointer form to ask for the starting value).
inline std::uint32_t crcupdate(std::uint32_t crc, std::span<const unsigned char> data) {
  if (data.empty()) return crc;
  return crcupdate(crc, data.data(), data.size());
}

// Entry i is i put through eight shift-and-xor steps of the polynomial.
constexpr std::array<std::uint32_t, 256> buildcrcentries() {
  std::array<std::uint32_t, 256> t{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
    t[i] = c;
  }
  return t;
}

// The constant table in read-only data (the archiver's table); never null.
const std::uint32_t* crctable();

// The extractor's table, built at run time: 256 entries allocated with
// new (std::nothrow) and filled; null when memory is exhausted. The caller
// owns it and releases it with freecrctable.
std::uint32_t* makecrctable();
void freecrctable(std::uint32_t* table);

// One table step without the complements, as the cipher's key update uses.
inline std::uint32_t crcstep(const std::uint32_t* table, std::uint32_t c, unsigned char b) {
  return table[(c ^ b) & 0xFF] ^ (c >> 8);
}

// Multiplication of two polynomials modulo the CRC's polynomial, in the
// CRC's reflected form (the highest bit stands for x^0).
constexpr std::uint32_t crcmultiply(std::uint32_t a, std::uint32_t b) {
  std::uint32_t product = 0;
  for (std::uint32_t bit = 1u << 31; bit != 0; bit >>= 1) {
    if ((a & bit) != 0) product ^= b;
    b = (b & 1) != 0 ? (b >> 1) ^ 0xEDB88320u : b >> 1;
  }
  return product;
}

// Entry k is x^(2^k) modulo the polynomial, for every bit of a bit count
// made from a 64-bit byte count.
constexpr std::array<std::uint32_t, 67> buildcrcsquares() {
  std::array<std::uint32_t, 67> t{};
  t[0] = 1u << 30;  // x^1
  for (std::size_t k = 1; k < t.size(); ++k) t[k] = crcmultiply(t[k - 1], t[k - 1]);
  return t;
}

inline constexpr std::array<std::uint32_t, 67> crcsquares = buildcrcsquares();

// The CRC of A followed by B from the CRC of each and the length of B:
// A's CRC moved past B's bytes (multiplied by x^(8 lengthb)) and added to
// B's; the starting and final complements cancel out. Log-time in lengthb.
constexpr std::uint32_t crccombine(std::uint32_t crca, std::uint32_t crcb, std::uint64_t lengthb) {
  std::uint32_t shift = 1u << 31;  // x^0
  for (std::size_t k = 3; lengthb != 0; lengthb >>= 1, ++k)
    if ((lengthb & 1) != 0) shift = crcmultiply(crcsquares[k], shift);
  return crcmultiply(crca, shift) ^ crcb;
}
