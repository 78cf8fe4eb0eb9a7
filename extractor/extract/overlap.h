// The local data ranges of the entries one pass over an archive has taken
// up: an entry whose header and data overlap those of an entry taken before
// shares its bytes (as the entries of an overlapping zip bomb do) and is
// not processed a second time.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace ravlin {

class DataRanges {
 public:
  struct Range {
    std::uint64_t end;
    unsigned number;  // the entry's place in the pass, from 1
    std::string name;
  };
  // Takes up [start, end) for the entry number with that name. Returns null
  // when the range overlaps none taken before, else the range it overlaps
  // (the new range is then not taken).
  const Range* claim(std::uint64_t start, std::uint64_t end, unsigned number, const char* name);

 private:
  // By start; the ranges taken never overlap one another.
  std::map<std::uint64_t, Range> ranges_;
};

}  // namespace ravlin
