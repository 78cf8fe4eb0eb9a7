// The local data ranges of the entries one pass over an archive has taken
// up: an entry whose header and data overlap those of an entry taken before
// shares its bytes (as the entries of an overlapping zip bomb do) and is
// not processed a second time.
#pragma once

#include <cstdint>
#include <string>

#include "common/claimedranges.h"

namespace ravlin {

// The entry a range of local data belongs to.
struct DataOwner {
  unsigned number = 0;  // the entry's place in the pass, from 1
  std::string name;
};

class DataRanges {
 public:
  using Range = ClaimedRanges<DataOwner>::Range;
  // Takes up [start, end) for the entry number with that name. Returns null
  // when the range overlaps none taken before, else the range it overlaps
  // (the new range is then not taken).
  const Range* claim(std::uint64_t start, std::uint64_t end, unsigned number, const char* name) {
    return ranges_.claim(start, end, DataOwner{number, name});
  }

 private:
  ClaimedRanges<DataOwner> ranges_;
};

}  // namespace ravlin
