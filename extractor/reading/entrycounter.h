// The count of entries a walk over the central directory expects.
#pragma once

#include "extractor/state.h"

namespace ravlin {

// Numbers the entries of a walk over the central directory. The end
// record's count has 16 bits, so a directory of 65536 entries or more has it
// wrapped; the walk then goes on past the count while the rest of the
// directory still has room for 65536 more headers. A Zip64 end record's
// count is exact.
class EntryCounter {
 public:
  explicit EntryCounter(const ExtractorState& st);
  // Whether another entry is to be read; advances number().
  bool next(const ExtractorState& st);
  unsigned long number() const { return number_; }

 private:
  unsigned long number_ = 0;
  unsigned long limit_;
  bool exact_;
};

}  // namespace ravlin
