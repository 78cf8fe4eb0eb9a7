// The data ranges entries have taken up: a new range is refused when it
// overlaps one taken before.
#include "extractor/extract/overlap.h"

#include <iterator>

namespace ravlin {

const DataRanges::Range* DataRanges::claim(std::uint64_t start, std::uint64_t end,
                                           unsigned number, const char* name) {
  // The taken ranges are disjoint, so only the last one starting before end
  // can reach into [start, end): every earlier one ends before it begins.
  auto after = ranges_.lower_bound(end);
  if (after != ranges_.begin()) {
    auto before = std::prev(after);
    if (before->second.end > start) return &before->second;
  }
  ranges_.emplace_hint(after, start, Range{end, number, name});
  return nullptr;
}

}  // namespace ravlin
