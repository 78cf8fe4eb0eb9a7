// SPARC: "call" (op 01, 30-bit word displacement, big-endian). Only
// displacements within +-8 MiB words were converted (their top bits all
// equal); the result is sign-extended from bit 22 the same way.
#include "extractor/decompress/xzfilters.h"

namespace ravlin {

std::size_t unfiltersparc(XzFilter& f, unsigned char* buf, std::size_t n) {
  std::size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    unsigned char* p = buf + i;
    const bool near = (p[0] == 0x40 && (p[1] & 0xC0) == 0x00) || (p[0] == 0x7F && (p[1] & 0xC0) == 0xC0);
    if (!near) continue;
    const std::uint32_t target = (std::uint32_t(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3]) << 2;
    std::uint32_t rel = (target - (f.position + static_cast<std::uint32_t>(i))) >> 2;
    rel = (((0u - ((rel >> 22) & 1)) << 22) & 0x3FFFFFFF) | (rel & 0x3FFFFF) | 0x40000000;
    p[0] = static_cast<unsigned char>(rel >> 24);
    p[1] = static_cast<unsigned char>(rel >> 16);
    p[2] = static_cast<unsigned char>(rel >> 8);
    p[3] = static_cast<unsigned char>(rel);
  }
  return i;
}

}  // namespace ravlin
