// ARM64 (little-endian): BL with its 26-bit word offset, and ADRP with its
// 21-bit page offset, the latter converted only within +-512 MiB (the
// offset's top bits all equal) so that other ADRPs pass unchanged.
#include "extractor/decompress/xzfilters.h"

namespace ravlin {

namespace {

constexpr std::uint32_t BL_MASK = 0xFC000000, BL_OPCODE = 0x94000000;
constexpr std::uint32_t ADRP_MASK = 0x9F000000, ADRP_OPCODE = 0x90000000;

}  // namespace

std::size_t unfilterarm64(XzFilter& f, unsigned char* buf, std::size_t n) {
  std::size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    unsigned char* p = buf + i;
    std::uint32_t insn = p[0] | p[1] << 8 | p[2] << 16 | std::uint32_t(p[3]) << 24;
    const std::uint32_t here = f.position + static_cast<std::uint32_t>(i);
    if ((insn & BL_MASK) == BL_OPCODE) {
      insn = BL_OPCODE | ((insn - (here >> 2)) & 0x03FFFFFF);
    } else if ((insn & ADRP_MASK) == ADRP_OPCODE) {
      const std::uint32_t page = ((insn >> 29) & 3) | ((insn >> 3) & 0x001FFFFC);
      if (((page + 0x00020000) & 0x001C0000) != 0) continue;
      const std::uint32_t rel = page - (here >> 12);
      insn &= 0x9000001F;
      insn |= (rel & 3) << 29;
      insn |= (rel & 0x0003FFFC) << 3;
      insn |= (0u - (rel & 0x00020000)) & 0x00E00000;
    } else {
      continue;
    }
    p[0] = static_cast<unsigned char>(insn);
    p[1] = static_cast<unsigned char>(insn >> 8);
    p[2] = static_cast<unsigned char>(insn >> 16);
    p[3] = static_cast<unsigned char>(insn >> 24);
  }
  return i;
}

}  // namespace ravlin
