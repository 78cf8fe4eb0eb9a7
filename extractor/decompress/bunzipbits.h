// bzip2's bit input: most significant bit first, kept left-aligned in a
// 64-bit buffer. While eight bytes are in the source's view the buffer is
// topped up with one load; near the end of the view byte by byte, asking the
// source for more, so the end of the data shows exactly.
#pragma once

#include <cstdint>
#include <cstring>

#include "common/bytestreams.h"

namespace ravlin {

inline std::uint64_t load64be(const unsigned char* p) {
  std::uint64_t v;
  std::memcpy(&v, p, 8);
#if !defined(__BYTE_ORDER__) || __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  v = __builtin_bswap64(v);
#endif
  return v;
}

// A local copy of the bit state: routines load it from their state record
// and store it back when they finish.
struct BzBits {
  std::uint64_t buf;
  unsigned count;
  ByteSource& src;

  // At least n bits (n <= 56) in the buffer, or false at the end of the data.
  bool need(unsigned n) {
    if (count >= n) return true;
    if (src.avail >= 8) {
      // Whole bytes only; the bits of the partly taken byte below the new
      // count are its own, so taking it again later changes nothing.
      buf |= load64be(src.next) >> count;
      const unsigned taken = (63 - count) >> 3;
      src.next += taken;
      src.avail -= taken;
      count += taken * 8;
      return true;
    }
    while (count < n) {
      if (src.avail == 0 && !src.more()) return false;
      buf |= std::uint64_t{*src.next} << (56 - count);
      ++src.next;
      --src.avail;
      count += 8;
    }
    return true;
  }
  // The next n bits (1 <= n <= count) as a number.
  std::uint32_t take(unsigned n) {
    const auto v = static_cast<std::uint32_t>(buf >> (64 - n));
    buf <<= n;
    count -= n;
    return v;
  }
  // need and take together; false at the end of the data.
  bool get(unsigned n, std::uint32_t& v) {
    if (!need(n)) return false;
    v = take(n);
    return true;
  }
  // Drops the bits up to the next byte boundary.
  void align() {
    const unsigned pad = count & 7;
    buf <<= pad;
    count -= pad;
  }
};

}  // namespace ravlin
