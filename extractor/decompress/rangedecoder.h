// The range decoder's primitives: bits against adaptive probabilities,
// bit trees read from the top or from the bottom, and bits of even chance.
// The registers and the input view are one local record so that the
// compiler keeps them in registers through the inlined steps. Careful
// steps take bytes one by one from the source (refilling it, within the
// byte budget) and note an overrun; quick steps read the view unchecked
// and are used only while it holds more than a symbol can take.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/bytestreams.h"
#include "extractor/decompress/lzmastate.h"

namespace ravlin::rangecoding {

inline constexpr unsigned PROB_BITS = 11;
inline constexpr LzmaProb PROB_ONE = 1u << PROB_BITS;
inline constexpr LzmaProb PROB_HALF = PROB_ONE / 2;
inline constexpr unsigned ADAPT_SHIFT = 5;
inline constexpr std::uint32_t RANGE_TOP = 1u << 24;

struct Coder {
  std::uint32_t range;
  std::uint32_t code;
  const unsigned char* in;
  const unsigned char* end;  // the view, cut to the budget
  bool overrun;
  ByteSource* source;
  std::uint64_t* budget;
};

// Gives the bytes read back to the source and its budget.
inline void settle(Coder& c) {
  const std::size_t used = static_cast<std::size_t>(c.in - c.source->next);
  c.source->next = c.in;
  c.source->avail -= used;
  *c.budget -= used;
}

// Takes the source's view, cut to the budget.
inline void takeview(Coder& c) {
  c.in = c.source->next;
  const std::uint64_t n = c.source->avail < *c.budget ? c.source->avail : *c.budget;
  c.end = c.in + n;
}

// The careful path past the end of the view: the next byte, or 0 and an
// overrun at the end of the data or of the budget.
unsigned char refillbyte(Coder& c);

template <bool Careful>
[[gnu::always_inline]] inline unsigned nextbyte(Coder& c) {
  if (Careful && c.in == c.end) return refillbyte(c);
  return *c.in++;
}

template <bool Careful>
[[gnu::always_inline]] inline void normalize(Coder& c) {
  if (c.range < RANGE_TOP) {
    c.range <<= 8;
    c.code = (c.code << 8) | nextbyte<Careful>(c);
  }
}

template <bool Careful>
[[gnu::always_inline]] inline unsigned bit(Coder& c, LzmaProb& p) {
  const std::uint32_t bound = (c.range >> PROB_BITS) * p;
  unsigned b;
  if (c.code < bound) {
    c.range = bound;
    p = static_cast<LzmaProb>(p + ((PROB_ONE - p) >> ADAPT_SHIFT));
    b = 0;
  } else {
    c.range -= bound;
    c.code -= bound;
    p = static_cast<LzmaProb>(p - (p >> ADAPT_SHIFT));
    b = 1;
  }
  normalize<Careful>(c);
  return b;
}

// A tree of bits most significant first; probs[1] is the root.
template <bool Careful, unsigned Bits>
[[gnu::always_inline]] inline unsigned tree(Coder& c, LzmaProb* probs) {
  unsigned m = 1;
#pragma GCC unroll 8
  for (unsigned i = 0; i < Bits; ++i) m = (m << 1) | bit<Careful>(c, probs[m]);
  return m - (1u << Bits);
}

// A tree of bits least significant first.
template <bool Careful, unsigned Bits>
[[gnu::always_inline]] inline unsigned reversetree(Coder& c, LzmaProb* probs) {
  unsigned m = 1;
  unsigned symbol = 0;
#pragma GCC unroll 8
  for (unsigned i = 0; i < Bits; ++i) {
    const unsigned b = bit<Careful>(c, probs[m]);
    m = (m << 1) | b;
    symbol |= b << i;
  }
  return symbol;
}

// The same for 1 to 5 bits, the count known only at run time.
template <bool Careful>
[[gnu::always_inline]] inline unsigned shortreversetree(Coder& c, LzmaProb* probs, unsigned bits) {
  unsigned m = 1;
  unsigned symbol = 0;
  for (unsigned i = 0; i < bits; ++i) {
    const unsigned b = bit<Careful>(c, probs[m]);
    m = (m << 1) | b;
    symbol |= b << i;
  }
  return symbol;
}

// Bits of even chance, most significant first: the range halves and the
// code's comparison with it is the bit.
template <bool Careful>
[[gnu::always_inline]] inline std::uint32_t directbits(Coder& c, unsigned bits) {
  std::uint32_t value = 0;
  for (unsigned i = 0; i < bits; ++i) {
    c.range >>= 1;
    c.code -= c.range;
    const std::uint32_t borrow = 0u - (c.code >> 31);  // all ones when the bit is 0
    c.code += c.range & borrow;
    value = (value << 1) + (borrow + 1);
    normalize<Careful>(c);
  }
  return value;
}

}  // namespace ravlin::rangecoding
