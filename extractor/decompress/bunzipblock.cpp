// A bzip2 block up to its transformed bytes: the header fields, the map of
// byte values in use, the selectors, the code lengths of each table, then
// the coded symbols. Symbol 0 and 1 (RUNA, RUNB) spell, in bijective base
// 2, a run of the byte at the front of the move-to-front list; symbol k of
// the others moves the list's entry k - 1 to the front and puts that byte
// out; the last symbol ends the block. The table in use changes every
// GROUPRUN symbols, as the next selector says.
#include <cstring>

#include "extractor/decompress/bunzipblock.h"

namespace ravlin {

namespace {

constexpr unsigned GROUPRUN = 50;
constexpr unsigned MINGROUPS = 2;

// The 16 x 16 bitmap of byte values in use into st.used and st.symbols.
int readmap(BunzipState& st, BzBits& bits) {
  std::uint32_t ranges;
  if (!bits.get(16, ranges)) return BUNZIP_TRUNCATED;
  unsigned inuse = 0;
  for (unsigned r = 0; r < 16; ++r) {
    if ((ranges & (0x8000u >> r)) == 0) continue;
    std::uint32_t m;
    if (!bits.get(16, m)) return BUNZIP_TRUNCATED;
    for (unsigned b = 0; b < 16; ++b)
      if (m & (0x8000u >> b)) st.used[inuse++] = static_cast<unsigned char>(r * 16 + b);
  }
  if (inuse == 0) return BUNZIP_BADDATA;
  st.symbols = inuse + 2;
  return BUNZIP_OK;
}

// The table count and the selectors, each a move-to-front index in unary.
int readselectors(BunzipState& st, BzBits& bits) {
  std::uint32_t groups, count;
  if (!bits.get(3, groups) || !bits.get(15, count)) return BUNZIP_TRUNCATED;
  if (groups < MINGROUPS || groups > BUNZIP_MAXGROUPS || count == 0) return BUNZIP_BADDATA;
  st.groups = groups;
  st.selectorcount = count;
  unsigned char order[BUNZIP_MAXGROUPS] = {0, 1, 2, 3, 4, 5};
  for (unsigned i = 0; i < count; ++i) {
    unsigned j = 0;
    for (;;) {
      if (!bits.need(1)) return BUNZIP_TRUNCATED;
      if (bits.take(1) == 0) break;
      if (++j >= groups) return BUNZIP_BADDATA;
    }
    const unsigned char g = order[j];
    std::memmove(order + 1, order, j);
    order[0] = g;
    st.selectors[i] = g;
  }
  return BUNZIP_OK;
}

// Each table's code lengths: a 5-bit start, then per symbol steps of +1
// (bits 10) or -1 (bits 11) ended by a 0 bit, every length within 1-20.
int readlengths(BunzipState& st, BzBits& bits) {
  unsigned char lengths[BUNZIP_MAXSYMBOLS];
  for (unsigned g = 0; g < st.groups; ++g) {
    std::uint32_t length;
    if (!bits.get(5, length)) return BUNZIP_TRUNCATED;
    for (unsigned s = 0; s < st.symbols; ++s) {
      for (;;) {
        if (length < 1 || length > BUNZIP_MAXCODELENGTH) return BUNZIP_BADDATA;
        if (!bits.need(2)) {
          // The final 0 may be the last bit there is.
          if (!bits.need(1)) return BUNZIP_TRUNCATED;
          if (bits.take(1) == 0) break;
          return BUNZIP_TRUNCATED;
        }
        if ((bits.buf >> 63) == 0) {
          bits.take(1);
          break;
        }
        length += (bits.take(2) & 1) ? -1u : 1u;
      }
      lengths[s] = static_cast<unsigned char>(length);
    }
    if (!buildtable(st.tables[g], lengths, st.symbols)) return BUNZIP_BADDATA;
  }
  return BUNZIP_OK;
}

// A symbol of a code longer than the lookup reaches, or -1 for bits that
// begin no code, or -2 when the data end first.
int decodelong(const BunzipTable& t, BzBits& bits) {
  bits.need(BUNZIP_MAXCODELENGTH);
  const auto peek = static_cast<std::uint32_t>(bits.buf >> (64 - BUNZIP_MAXCODELENGTH));
  for (unsigned n = BUNZIP_LOOKUPBITS + 1; n <= t.maxlength; ++n) {
    const std::uint32_t code = peek >> (BUNZIP_MAXCODELENGTH - n);
    if (code >= t.last[n]) continue;
    if (n > bits.count) return -2;
    bits.take(n);
    return t.sorted[t.offset[n] + code - t.first[n]];
  }
  return -1;
}

// Puts run copies of byte at the end of the block.
int putrun(const BunzipState& st, std::uint32_t* block, std::uint32_t* counts, std::uint32_t& n,
           std::uint32_t run, unsigned char byte) {
  if (run > st.blockcap - n) return st.blockcap < st.blockmax ? BUNZIP_TOOMUCH : BUNZIP_BADDATA;
  counts[byte] += run;
  for (std::uint32_t i = 0; i < run; ++i) block[n + i] = byte;
  n += run;
  return BUNZIP_OK;
}

// The coded symbols up to the end of the block into forward[] and counts[].
// The bit state, the counts and the block's address are kept in locals:
// the block's words could otherwise be taken to alias them, and each
// store would reload them.
int decodesymbols(BunzipState& st, BzBits& in) {
  BzBits bits = in;
  std::uint32_t counts[256] = {};
  std::uint32_t* const block = st.forward.get();
  unsigned char mtf[256];
  std::memcpy(mtf, st.used, st.symbols - 2);
  const unsigned endofblock = st.symbols - 1;
  std::uint32_t n = 0, run = 0, weight = 1;
  unsigned selector = 0, left = 0;
  const BunzipTable* t = nullptr;
  int r = BUNZIP_OK;
  for (;;) {
    if (left == 0) {
      if (selector >= st.selectorcount) {
        r = BUNZIP_BADDATA;
        break;
      }
      t = &st.tables[st.selectors[selector++]];
      left = GROUPRUN;
    }
    --left;
    bits.need(BUNZIP_MAXCODELENGTH);
    const unsigned entry = t->fast[bits.buf >> (64 - BUNZIP_LOOKUPBITS)];
    int sym;
    if (entry != 0) {
      const unsigned length = entry & 31;
      if (length > bits.count) {
        r = BUNZIP_TRUNCATED;
        break;
      }
      bits.take(length);
      sym = static_cast<int>(entry >> 5);
    } else {
      sym = decodelong(*t, bits);
      if (sym < 0) {
        r = sym == -2 ? BUNZIP_TRUNCATED : BUNZIP_BADDATA;
        break;
      }
    }
    if (sym <= 1) {
      // A weight beyond the block makes any run too long for it.
      if (weight > BUNZIP_MAXBLOCK) {
        r = BUNZIP_BADDATA;
        break;
      }
      run += weight << sym;
      weight <<= 1;
      continue;
    }
    if (run != 0) {
      r = putrun(st, block, counts, n, run, mtf[0]);
      if (r != BUNZIP_OK) break;
      run = 0;
      weight = 1;
    }
    if (static_cast<unsigned>(sym) == endofblock) break;
    const unsigned i = static_cast<unsigned>(sym) - 1;
    const unsigned char byte = mtf[i];
    if (i < 16) {
      for (unsigned k = i; k > 0; --k) mtf[k] = mtf[k - 1];
    } else {
      std::memmove(mtf + 1, mtf, i);
    }
    mtf[0] = byte;
    if (n >= st.blockcap) {
      r = st.blockcap < st.blockmax ? BUNZIP_TOOMUCH : BUNZIP_BADDATA;
      break;
    }
    block[n++] = byte;
    ++counts[byte];
  }
  in.buf = bits.buf;
  in.count = bits.count;
  std::memcpy(st.counts, counts, sizeof counts);
  st.blocklength = n;
  return r;
}

}  // namespace

int readblock(BunzipState& st, BzBits& bits) {
  std::uint32_t randomised, origin;
  if (!bits.get(1, randomised) || !bits.get(24, origin)) return BUNZIP_TRUNCATED;
  if (randomised != 0) return BUNZIP_RANDOMISED;
  st.origin = origin;
  int r = readmap(st, bits);
  if (r == BUNZIP_OK) r = readselectors(st, bits);
  if (r == BUNZIP_OK) r = readlengths(st, bits);
  if (r == BUNZIP_OK) r = decodesymbols(st, bits);
  if (r != BUNZIP_OK) return r;
  if (st.origin >= st.blocklength) return BUNZIP_BADDATA;
  return BUNZIP_OK;
}

}  // namespace ravlin
