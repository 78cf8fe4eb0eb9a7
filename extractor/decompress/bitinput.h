// Bit input shared by the decompressors: the constant masks and the fast
// refill that takes several bytes at once straight from the input buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace ravlin {

// 2^n - 1 for n = 0 to 16.
inline constexpr std::uint16_t bitmask[17] = {0x0000, 0x0001, 0x0003, 0x0007, 0x000f, 0x001f,
                                              0x003f, 0x007f, 0x00ff, 0x01ff, 0x03ff, 0x07ff,
                                              0x0fff, 0x1fff, 0x3fff, 0x7fff, 0xffff};

inline std::uint64_t load64le(const unsigned char* p) {
  std::uint64_t v;
  std::memcpy(&v, p, 8);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  v = __builtin_bswap64(v);
#endif
  return v;
}

// Tops a 64-bit bit buffer up to at least 56 bits from at least 8 readable
// bytes at in, taking only whole bytes. The bits of the partly taken byte
// land above the new count; they are the stream's coming bits, so ORing
// the byte in again later changes nothing. Only the low byte of count is
// read, so a caller may subtract whole table words, whose low byte is the
// code length, instead of taking that byte out first.
inline void refill64(std::uint64_t& buf, unsigned& count, const unsigned char*& in) {
  const unsigned held = count & 0xff;
  buf |= load64le(in) << held;
  in += (63 - held) >> 3;
  count = held | 56;
}

inline void copy8(unsigned char* dst, const unsigned char* src) { std::memcpy(dst, src, 8); }
inline void copy4(unsigned char* dst, const unsigned char* src) { std::memcpy(dst, src, 4); }

// Copies n bytes between areas that do not overlap, in words, never
// writing past dst + n.
inline void copyapart(unsigned char* dst, const unsigned char* src, std::size_t n) {
  if (n >= 8) {
    std::size_t i = 0;
    for (; i + 8 < n; i += 8) copy8(dst + i, src + i);
    copy8(dst + n - 8, src + n - 8);
  } else if (n >= 4) {
    copy4(dst, src);
    copy4(dst + n - 4, src + n - 4);
  } else {
    for (std::size_t i = 0; i < n; ++i) dst[i] = src[i];
  }
}

// Copies a match of len bytes from dist bytes back in
// increasing order, so overlapping copies repeat the recent bytes; never
// writes past dst + len.
inline void copyback(unsigned char* dst, std::size_t dist, std::size_t len) {
  const unsigned char* src = dst - dist;
  if (dist >= 8) {
    unsigned char* const end = dst + len;
    if (len >= 8) {
      if (dist >= 16) {
        while (end - dst > 16) {
          std::memcpy(dst, src, 16);
          dst += 16;
          src += 16;
        }
      }
      while (end - dst > 8) {
        std::memcpy(dst, src, 8);
        dst += 8;
        src += 8;
      }
      // The last eight bytes, ending exactly at the end; bytes it rewrites
      // get the same values again.
      std::memcpy(end - 8, end - 8 - dist, 8);
    } else if (len >= 4) {
      std::memcpy(dst, src, 4);
      std::memcpy(end - 4, end - 4 - dist, 4);
    } else {
      while (len-- > 0) *dst++ = *src++;
    }
    return;
  }
  // A distance of the whole window puts every byte onto itself.
  if (dist == 0) return;
  if (dist == 1) {
    std::memset(dst, dst[-1], len);
    return;
  }
  // A short period: lay down enough bytes one by one that a multiple of it
  // reaches eight bytes back, then copy words from that far back.
  std::size_t period = dist;
  while (period < 8) period += dist;
  std::size_t head = period - dist;
  if (head > len) head = len;
  for (std::size_t i = 0; i < head; ++i) dst[i] = src[i];
  std::size_t i = head;
  for (; i + 8 <= len; i += 8) std::memcpy(dst + i, dst + i - period, 8);
  for (; i < len; ++i) dst[i] = dst[i - dist];
}

}  // namespace ravlin
