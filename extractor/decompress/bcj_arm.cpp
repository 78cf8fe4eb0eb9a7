// ARM (32-bit instructions, little-endian): BL with condition "always"
// (top byte EB); its 24-bit word offset counts from the instruction's
// address plus 8.
#include "extractor/decompress/xzfilters.h"

namespace ravlin {

std::size_t unfilterarm(XzFilter& f, unsigned char* buf, std::size_t n) {
  std::size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    unsigned char* p = buf + i;
    if (p[3] != 0xEB) continue;
    const std::uint32_t target = (std::uint32_t(p[2]) << 16 | p[1] << 8 | p[0]) << 2;
    const std::uint32_t rel = (target - (f.position + static_cast<std::uint32_t>(i) + 8)) >> 2;
    p[0] = static_cast<unsigned char>(rel);
    p[1] = static_cast<unsigned char>(rel >> 8);
    p[2] = static_cast<unsigned char>(rel >> 16);
  }
  return i;
}

}  // namespace ravlin
