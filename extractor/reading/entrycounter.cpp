// Numbering the entries of a walk over the central directory past a
// 16-bit count that has wrapped.
#include "extractor/reading/entrycounter.h"

#include <cstdint>

#include "common/records.h"
#include "extractor/reading/input.h"

namespace ravlin {

EntryCounter::EntryCounter(const ExtractorState& st)
    : limit_(st.driver.endrecord.totalentries), exact_(st.driver.zip64.present) {}

bool EntryCounter::next(const ExtractorState& st) {
  if (number_ == limit_) {
    if (exact_) return false;
    constexpr std::int64_t wrap = 65536;
    const DecodedEnd& e = st.driver.endrecord;
    const std::int64_t end = fileposition(e.centralsize, fileposition(e.centraloffset, 0));
    const std::int64_t left = end - archiveoffset(st);
    if (left < wrap * static_cast<std::int64_t>(CENTRAL_SIZE)) return false;
    limit_ += wrap;
  }
  ++number_;
  return true;
}

}  // namespace ravlin
