// IA-64: 16-byte bundles of a 5-bit template and three 41-bit slots. For
// the templates with branch slots, a slot holding an IP-relative branch
// (opcode 5, btype 0) has its 21-bit bundle offset (20 bits and a sign
// bit) made absolute.
#include "extractor/decompress/xzfilters.h"

namespace ravlin {

namespace {

constexpr std::size_t BUNDLE = 16;
// Per template, which slots (bits 0-2) are branch slots.
constexpr unsigned char BRANCH_SLOTS[32] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                            4, 4, 6, 6, 0, 0, 7, 7, 4, 4, 0, 0, 4, 4, 0, 0};

void unfilterslot(unsigned char* bundle, unsigned slot, std::uint32_t here) {
  const unsigned bitpos = 5 + 41 * slot;
  const unsigned bytepos = bitpos >> 3;
  const unsigned shift = bitpos & 7;
  std::uint64_t raw = 0;
  for (unsigned j = 0; j < 6; ++j) raw |= std::uint64_t(bundle[bytepos + j]) << (8 * j);
  std::uint64_t insn = raw >> shift;
  if (((insn >> 37) & 0xF) != 0x5 || ((insn >> 9) & 0x7) != 0) return;
  std::uint32_t target = static_cast<std::uint32_t>((insn >> 13) & 0xFFFFF);
  target |= static_cast<std::uint32_t>((insn >> 36) & 1) << 20;
  target <<= 4;
  const std::uint32_t rel = (target - here) >> 4;
  insn &= ~(std::uint64_t{0x8FFFFF} << 13);
  insn |= std::uint64_t(rel & 0xFFFFF) << 13;
  insn |= std::uint64_t(rel & 0x100000) << (36 - 20);
  raw &= (std::uint64_t{1} << shift) - 1;
  raw |= insn << shift;
  for (unsigned j = 0; j < 6; ++j) bundle[bytepos + j] = static_cast<unsigned char>(raw >> (8 * j));
}

}  // namespace

std::size_t unfilteria64(XzFilter& f, unsigned char* buf, std::size_t n) {
  std::size_t i = 0;
  for (; i + BUNDLE <= n; i += BUNDLE) {
    const unsigned slots = BRANCH_SLOTS[buf[i] & 0x1F];
    for (unsigned slot = 0; slot < 3; ++slot)
      if ((slots >> slot) & 1) unfilterslot(buf + i, slot, f.position + static_cast<std::uint32_t>(i));
  }
  return i;
}

}  // namespace ravlin
