// A small imploding encoder for tests: valid method-6 streams in all four
// variants, so explode can be round-tripped on any data.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace decomptest {

struct ImplodeOptions {
  bool literalcode = true;  // flag bit 2: literals coded (else 8 raw bits)
  bool bigdict = true;      // flag bit 1: 8K dictionary (else 4K)
  bool skewed = false;      // uneven code lengths (long codes, sub-tables)
  // Matches may reach before the start of the data, where the decoder
  // reads zero bytes.
  bool zerohistory = true;
  std::uint32_t seed = 1;   // code assignment and match choices
};

// General-purpose flag bits for the options.
inline std::uint16_t implodeflags(const ImplodeOptions& o) {
  return static_cast<std::uint16_t>((o.bigdict ? 0x02 : 0) | (o.literalcode ? 0x04 : 0));
}

std::string implode(std::string_view data, const ImplodeOptions& options);

// A code description for the given lengths (one per symbol, 1-16).
std::string describe(const std::vector<unsigned>& lengths);

}  // namespace decomptest
