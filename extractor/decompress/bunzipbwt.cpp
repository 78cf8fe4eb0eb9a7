// The inverse Burrows-Wheeler transform of a block. The block is the last
// column L of its sorted rotations; origin is the row of the original text.
// Counting sort gives, for every row k, the position i in L of the same
// occurrence of the row's first byte; following these links from the
// origin's reads the text forwards. The reverse links (i to k) read it
// backwards from the origin's row. Each step of either walk is one load
// from a random place in a table of megabytes, waiting on the one before;
// so both walks run at once, the first half of the text forwards and the
// second backwards, and two loads are in flight at a time. Each word
// packs its link in the upper 24 bits with the byte found there, so one
// load gives both.
#include "extractor/decompress/bunzipblock.h"

namespace ravlin {

void unsortblock(BunzipState& st) {
  const std::uint32_t n = st.blocklength;
  std::uint32_t* const forward = st.forward.get();
  std::uint32_t* const backward = st.backward.get();
  std::uint32_t next[256];
  std::uint32_t sum = 0;
  for (unsigned b = 0; b < 256; ++b) {
    next[b] = sum;
    sum += st.counts[b];
  }
  // forward[k] keeps L[k] in its low byte and gains the link to i above
  // it; backward[i] is the link to k with L[i].
  for (std::uint32_t i = 0; i < n; ++i) {
    const std::uint32_t b = forward[i] & 0xff;
    const std::uint32_t k = next[b]++;
    forward[k] |= i << 8;
    backward[i] = k << 8 | b;
  }

  unsigned char* const out = st.bytes.get();
  const std::uint32_t half = n / 2;
  std::uint32_t f = forward[st.origin] >> 8;  // the row L of which holds the text's first byte
  std::uint32_t r = st.origin;                // the row L of which holds its last
  std::uint32_t lo = 0, hi = n;
  while (lo < half) {
    const std::uint32_t a = forward[f];
    const std::uint32_t z = backward[r];
    out[lo++] = static_cast<unsigned char>(a);
    out[--hi] = static_cast<unsigned char>(z);
    f = a >> 8;
    r = z >> 8;
  }
  // An odd length leaves the middle byte.
  if (hi > lo) out[lo] = static_cast<unsigned char>(forward[f]);
}

}  // namespace ravlin
