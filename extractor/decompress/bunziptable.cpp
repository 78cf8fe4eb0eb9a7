// Canonical Huffman tables of bzip2 blocks: codes assigned in order of
// length and, within a length, of symbol, most significant bit first. A
// code may be incomplete (its unused values are bad data when met) but
// never over-subscribed.
#include <algorithm>

#include "extractor/decompress/bunzipblock.h"

namespace ravlin {

bool buildtable(BunzipTable& t, const unsigned char* lengths, unsigned symbols) {
  unsigned count[BUNZIP_MAXCODELENGTH + 1] = {};
  for (unsigned s = 0; s < symbols; ++s) ++count[lengths[s]];
  // Kraft's sum in units of the longest code's weight.
  std::uint32_t space = 0;
  for (unsigned n = 1; n <= BUNZIP_MAXCODELENGTH; ++n)
    space += count[n] << (BUNZIP_MAXCODELENGTH - n);
  if (space > (1u << BUNZIP_MAXCODELENGTH)) return false;

  std::uint32_t code = 0;
  unsigned at = 0;
  t.maxlength = 0;
  t.offset[0] = 0;
  for (unsigned n = 1; n <= BUNZIP_MAXCODELENGTH; ++n) {
    t.first[n] = code;
    t.offset[n] = static_cast<std::uint16_t>(at);
    code += count[n];
    t.last[n] = code;
    at += count[n];
    code <<= 1;
    if (count[n] != 0) t.maxlength = n;
  }
  unsigned next[BUNZIP_MAXCODELENGTH + 1];
  std::copy(std::begin(t.offset), std::end(t.offset), next);
  for (unsigned s = 0; s < symbols; ++s) t.sorted[next[lengths[s]]++] = static_cast<std::uint16_t>(s);

  std::fill(std::begin(t.fast), std::end(t.fast), std::uint16_t{0});
  for (unsigned n = 1; n <= BUNZIP_LOOKUPBITS; ++n) {
    const unsigned span = 1u << (BUNZIP_LOOKUPBITS - n);
    for (unsigned i = 0; i < count[n]; ++i) {
      const unsigned s = t.sorted[t.offset[n] + i];
      const auto entry = static_cast<std::uint16_t>(s << 5 | n);
      const unsigned from = (t.first[n] + i) * span;
      std::fill(t.fast + from, t.fast + from + span, entry);
    }
  }
  return true;
}

}  // namespace ravlin
