// CRC-64's dispatch and its table path, slicing by eight: eight tables,
// each entry i the register after i and k further zero bytes went through
// the polynomial, so one 64-bit load folds eight input bytes with eight
// lookups.
#include "common/crc64.h"

#include "common/crc64_paths.h"

#include <array>
#include <bit>
#include <cstring>

namespace {

constexpr std::uint64_t POLY64 = 0xC96C5795D7870F42ull;

using SliceTables = std::array<std::array<std::uint64_t, 256>, 8>;

constexpr SliceTables buildslices() {
  SliceTables t{};
  for (std::uint64_t i = 0; i < 256; ++i) {
    std::uint64_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ POLY64 : c >> 1;
    t[0][i] = c;
  }
  for (int s = 1; s < 8; ++s)
    for (int i = 0; i < 256; ++i) t[s][i] = t[0][t[s - 1][i] & 0xFF] ^ (t[s - 1][i] >> 8);
  return t;
}

constexpr SliceTables slices = buildslices();

}  // namespace

std::uint64_t crc64update(std::uint64_t crc, const unsigned char* buf, std::size_t len) {
  if (len == 0) return crc;
  return ~(crc64clmulusable() ? crc64byclmul(~crc, buf, len) : crc64bytable(~crc, buf, len));
}

std::uint64_t crc64bytable(std::uint64_t reg, const unsigned char* buf, std::size_t len) {
  std::uint64_t c = reg;
  while (len >= 8) {
    std::uint64_t word;
    std::memcpy(&word, buf, 8);  // the bytes in order, as a little-endian machine loads them
    if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
    c ^= word;
    c = slices[7][c & 0xFF] ^ slices[6][(c >> 8) & 0xFF] ^ slices[5][(c >> 16) & 0xFF] ^
        slices[4][(c >> 24) & 0xFF] ^ slices[3][(c >> 32) & 0xFF] ^ slices[2][(c >> 40) & 0xFF] ^
        slices[1][(c >> 48) & 0xFF] ^ slices[0][c >> 56];
    buf += 8;
    len -= 8;
  }
  while (len-- > 0) c = slices[0][(c ^ *buf++) & 0xFF] ^ (c >> 8);
  return c;
}
