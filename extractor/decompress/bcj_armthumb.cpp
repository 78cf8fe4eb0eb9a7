// ARM Thumb: the two-halfword BL (F000 then F800 patterns, little-endian)
// carries a 22-bit halfword offset from the address plus 4, split 11 and 11
// across the halves.
#include "extractor/decompress/xzfilters.h"

namespace ravlin {

std::size_t unfilterarmthumb(XzFilter& f, unsigned char* buf, std::size_t n) {
  std::size_t i = 0;
  for (; i + 4 <= n; i += 2) {
    unsigned char* p = buf + i;
    if ((p[1] & 0xF8) != 0xF0 || (p[3] & 0xF8) != 0xF8) continue;
    const std::uint32_t target =
        (std::uint32_t(p[1] & 7) << 19 | p[0] << 11 | (p[3] & 7) << 8 | p[2]) << 1;
    const std::uint32_t rel = (target - (f.position + static_cast<std::uint32_t>(i) + 4)) >> 1;
    p[1] = static_cast<unsigned char>(0xF0 | ((rel >> 19) & 7));
    p[0] = static_cast<unsigned char>(rel >> 11);
    p[3] = static_cast<unsigned char>(0xF8 | ((rel >> 8) & 7));
    p[2] = static_cast<unsigned char>(rel);
    i += 2;  // both halves taken
  }
  return i;
}

}  // namespace ravlin
