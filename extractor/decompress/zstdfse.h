// Zstandard's FSE tables: the distribution of a table as the data
// describe it, and the decoding table built from a distribution.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace ravlin {

// Most symbols of any FSE table (match length codes 0-52), and the
// largest accuracy of any.
inline constexpr unsigned FSE_MAX_SYMBOLS = 53;
inline constexpr unsigned FSE_MAX_LOG = 9;

// One state of a decoding table.
struct FseCell {
  std::uint16_t nextbase = 0;
  std::uint8_t bits = 0;
  std::uint8_t symbol = 0;
};

struct FseDistribution {
  unsigned log = 0;      // accuracy: the table has 2^log states
  unsigned symbols = 0;  // counts given, for symbols 0 to symbols - 1
  std::int16_t counts[FSE_MAX_SYMBOLS] = {};  // -1 for "less than one"
};

// Reads a distribution from the front of data, of accuracy up to maxlog
// and symbols up to maxsymbol; sets used to the bytes it took. False for
// an invalid or truncated description.
bool fsereaddistribution(std::span<const unsigned char> data, unsigned maxlog, unsigned maxsymbol,
                         FseDistribution& dist, std::size_t& used);

// Builds the 2^dist.log states of dist into cells; false if the counts do
// not fill the table exactly.
bool fsebuild(const FseDistribution& dist, FseCell* cells);

// The first half of fsebuild, for tables kept in a form of their own: the
// symbol of each of the 2^dist.log states; false as for fsebuild.
bool fsespread(const FseDistribution& dist, unsigned char* symbols);

// The second half: the counter each symbol's states take their transitions
// from, in the order of the states, starting at the symbol's count (1 for
// "less than one")...
inline void fsecounters(const FseDistribution& dist, std::uint16_t* next) {
  for (unsigned s = 0; s < dist.symbols; ++s)
    next[s] = static_cast<std::uint16_t>(dist.counts[s] == -1 ? 1 : dist.counts[s]);
}

// ...and the bits a state whose counter read x reads for the next state,
// which is then at (x << bits) - 2^log plus those bits.
inline unsigned fsestatebits(unsigned log, unsigned x) {
  return log - (31 - static_cast<unsigned>(__builtin_clz(x)));
}

}  // namespace ravlin
