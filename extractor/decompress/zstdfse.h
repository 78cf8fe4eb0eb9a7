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

}  // namespace ravlin
