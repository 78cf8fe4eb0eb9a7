// The range decoder under the PPMd model: a carry-less coder that keeps the
// low end of its interval beside the code, and renormalises a byte at a
// time whenever the top byte of the interval is settled or the interval
// has become narrower than 15 bits.
#pragma once

#include <cstdint>

#include "common/bytestreams.h"

namespace ravlin {

inline constexpr std::uint32_t RANGE_TOP = 1u << 24;
inline constexpr std::uint32_t RANGE_BOTTOM = 1u << 15;

struct RangeDecoder {
  std::uint32_t low = 0;
  std::uint32_t range = 0;
  std::uint32_t code = 0;
  // Set once a byte was wanted beyond the end of the source; the bytes so
  // supplied are zeros.
  bool overrun = false;
  ByteSource* source = nullptr;

  unsigned nextbyte() {
    if (source->avail == 0 && !source->more()) {
      overrun = true;
      return 0;
    }
    --source->avail;
    return *source->next++;
  }

  // Takes the first four bytes of the data into the code.
  void start(ByteSource& src) {
    source = &src;
    overrun = false;
    low = 0;
    range = 0xFFFFFFFFu;
    code = 0;
    for (int i = 0; i < 4; ++i) code = code << 8 | nextbyte();
  }

  void normalize() {
    for (;;) {
      if ((low ^ (low + range)) >= RANGE_TOP) {
        if (range >= RANGE_BOTTOM) return;
        range = (0u - low) & (RANGE_BOTTOM - 1);
      }
      code = code << 8 | nextbyte();
      range <<= 8;
      low <<= 8;
    }
  }

  // The count within [0, total) that the code points at, the interval
  // scaled down by total. A total wider than the interval gives total
  // itself, which no caller accepts.
  std::uint32_t threshold(std::uint32_t total) {
    if (total > range) return total;
    range /= total;
    return (code - low) / range;
  }

  // The count within a total of 2^bits; the interval shrinks accordingly.
  std::uint32_t shiftthreshold(unsigned bits) {
    range >>= bits;
    return (code - low) / range;
  }

  // Narrows the interval to [start, start + size) of the last threshold.
  void take(std::uint32_t start, std::uint32_t size) {
    low += start * range;
    range *= size;
    normalize();
  }
};

}  // namespace ravlin
