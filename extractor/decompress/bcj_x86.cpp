// x86: CALL (E8) and JMP (E9) with a 32-bit displacement. The encoder
// turned displacements whose top byte is 00 or FF (near targets) into
// absolute addresses; an opcode byte inside a displacement it just
// converted, or shortly after unconverted opcode bytes, is skipped by both
// sides alike. mask keeps, per byte of the last few, whether it was an
// opcode the encoder passed over (bit 0 the latest); bit 4 marks one whose
// fifth byte looked like an address top.
#include "extractor/decompress/xzfilters.h"

namespace ravlin {

namespace {

constexpr std::size_t INSTRUCTION = 5;
// By the pattern of recent passed-over opcodes: whether a conversion is
// allowed, and which byte of the address to test again after undoing it.
constexpr bool ALLOWED[8] = {true, true, true, false, true, false, false, false};
constexpr unsigned RETEST_BYTE[8] = {0, 1, 2, 2, 3, 3, 3, 3};

constexpr bool addresstop(unsigned b) { return b == 0x00 || b == 0xFF; }

}  // namespace

std::size_t unfilterx86(XzFilter& f, unsigned char* buf, std::size_t n) {
  if (n < INSTRUCTION) return 0;
  std::uint32_t mask = f.mask;
  std::uint32_t last = f.lastopcode;
  if (f.position - last > INSTRUCTION) last = f.position - INSTRUCTION;
  std::size_t i = 0;
  while (i <= n - INSTRUCTION) {
    if (buf[i] != 0xE8 && buf[i] != 0xE9) {
      ++i;
      continue;
    }
    const std::uint32_t here = f.position + static_cast<std::uint32_t>(i);
    const std::uint32_t gap = here - last;
    last = here;
    if (gap > INSTRUCTION) {
      mask = 0;
    } else {
      for (std::uint32_t k = 0; k < gap; ++k) mask = (mask & 0x77) << 1;
    }
    unsigned char* field = buf + i + 1;
    if (!addresstop(field[3]) || !ALLOWED[(mask >> 1) & 7] || (mask >> 1) >= 0x10) {
      ++i;
      mask |= 1;
      if (addresstop(field[3])) mask |= 0x10;
      continue;
    }
    std::uint32_t value = field[0] | field[1] << 8 | field[2] << 16 | std::uint32_t(field[3]) << 24;
    std::uint32_t rel;
    while (true) {
      rel = value - (here + static_cast<std::uint32_t>(INSTRUCTION));
      if (mask == 0) break;
      const unsigned k = RETEST_BYTE[mask >> 1];
      if (!addresstop((rel >> (24 - 8 * k)) & 0xFF)) break;
      value = rel ^ ((1u << (32 - 8 * k)) - 1);
    }
    // The top byte follows bit 24, so the result is again a near address.
    rel = (rel & 0x01FFFFFF) | (0u - ((rel >> 24) & 1)) << 25;
    field[0] = static_cast<unsigned char>(rel);
    field[1] = static_cast<unsigned char>(rel >> 8);
    field[2] = static_cast<unsigned char>(rel >> 16);
    field[3] = static_cast<unsigned char>(rel >> 24);
    i += INSTRUCTION;
    mask = 0;
  }
  f.mask = mask;
  f.lastopcode = last;
  return i;
}

}  // namespace ravlin
