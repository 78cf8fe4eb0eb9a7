// Eight bytes per step through eight tables: table k holds the effect of a
// byte followed by k zero bytes, so the eight lookups of one step are
// independent of each other and only their xor waits on the register.
#include "extractor/decompress/bzcrc.h"

namespace ravlin {

namespace {

using CrcTables = std::array<std::array<std::uint32_t, 256>, 8>;

constexpr CrcTables buildtables() {
  CrcTables t{};
  t[0] = buildbzcrcentries();
  for (unsigned k = 1; k < 8; ++k)
    for (unsigned i = 0; i < 256; ++i) t[k][i] = (t[k - 1][i] << 8) ^ t[0][t[k - 1][i] >> 24];
  return t;
}

constexpr CrcTables tables = buildtables();

std::uint32_t load32be(const unsigned char* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

}  // namespace

std::uint32_t bzcrcupdate(std::uint32_t crc, std::span<const unsigned char> data) {
  std::uint32_t c = ~crc;
  const unsigned char* p = data.data();
  std::size_t n = data.size();
  for (; n >= 8; n -= 8, p += 8) {
    const std::uint32_t a = c ^ load32be(p);
    c = tables[7][a >> 24] ^ tables[6][(a >> 16) & 0xff] ^ tables[5][(a >> 8) & 0xff] ^
        tables[4][a & 0xff] ^ tables[3][p[4]] ^ tables[2][p[5]] ^ tables[1][p[6]] ^
        tables[0][p[7]];
  }
  for (; n > 0; --n, ++p) c = (c << 8) ^ tables[0][(c >> 24) ^ *p];
  return ~c;
}

}  // namespace ravlin
