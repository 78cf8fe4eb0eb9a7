// The bit writer: codes are packed least significant bit first into a
// buffer that is handed to the deflate sink whenever it fills (and on every
// byte alignment when flushing is on).
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "archiver/deflate/deflatestate.h"

namespace arvik {

// Starts writing into buffer, which must have BITWRITERSLACK bytes of room
// beyond size. With flushflag clear the whole stream has to fit in the
// buffer (the in-memory mode).
void startbits(DeflateState& st, unsigned char* buffer, std::size_t size, bool flushflag);
// Writes the pending bits as whole bytes (the last one padded with zeros)
// and, when flushing is on, hands the buffer to the sink.
void alignbits(DeflateState& st);
// Aligns, then writes count bytes as they are, after LEN and NLEN when
// withheader is set.
void putstored(DeflateState& st, const unsigned char* bytes, std::size_t count, bool withheader);
// Hands the filled part of the buffer to the sink.
void emptybits(DeflateState& st);

// The low n bits of value in reverse order.
constexpr unsigned reversebits(unsigned value, unsigned n) {
  unsigned result = 0;
  for (unsigned i = 0; i < n; ++i) {
    result = (result << 1) | (value & 1);
    value >>= 1;
  }
  return result;
}

// Stores the accumulator as one little-endian word at p.
inline void storeword(unsigned char* p, std::uint64_t value) {
  if constexpr (std::endian::native == std::endian::big) value = __builtin_bswap64(value);
  std::memcpy(p, &value, sizeof value);
}

// Appends the low n bits of value (n <= 56). Whole bytes leave the
// accumulator at once: the word is stored and the fill point advances by
// the bytes it completed, so at most 7 bits stay pending.
inline void putbits(DeflateState& st, std::uint64_t value, unsigned n) {
  BitWriter& b = st.bits;
  std::uint64_t acc = b.bitacc | (value << b.bitsin);
  unsigned bitsin = b.bitsin + n;
  storeword(b.outbuf + b.outcount, acc);
  unsigned whole = bitsin >> 3;
  b.outcount += whole;
  b.bitacc = acc >> (whole * 8);
  b.bitsin = bitsin & 7;
  if (b.outcount >= b.outsize) emptybits(st);
}

}  // namespace arvik
