// PowerPC (big-endian): "bl", primary opcode 18 with AA clear and LK set;
// its 24-bit word displacement was made absolute.
#include "extractor/decompress/xzfilters.h"

namespace ravlin {

std::size_t unfilterpowerpc(XzFilter& f, unsigned char* buf, std::size_t n) {
  std::size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    unsigned char* p = buf + i;
    if ((p[0] >> 2) != 0x12 || (p[3] & 3) != 1) continue;
    const std::uint32_t target = std::uint32_t(p[0] & 3) << 24 | p[1] << 16 | p[2] << 8 | (p[3] & 0xFC);
    const std::uint32_t rel = target - (f.position + static_cast<std::uint32_t>(i));
    p[0] = static_cast<unsigned char>(0x48 | ((rel >> 24) & 3));
    p[1] = static_cast<unsigned char>(rel >> 16);
    p[2] = static_cast<unsigned char>(rel >> 8);
    p[3] = static_cast<unsigned char>((p[3] & 3) | (rel & 0xFC));
  }
  return i;
}

}  // namespace ravlin
