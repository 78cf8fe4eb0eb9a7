#include "extractor/reading/entrycounter.h"

#include <cstdint>

#include "common/records.h"
#include "extractor/reading/input.h"

namespace ravlin {

EntryCounter::EntryCounter(const ExtractorState& st) : limit_(st.driver.endrecord.totalentries) {}

bool EntryCounter::next(const ExtractorState& st) {
  if (number_ == limit_) {
    constexpr std::int64_t wrap = 65536;
    const DecodedEnd& e = st.driver.endrecord;
    std::int64_t left = static_cast<std::int64_t>(e.centraloffset) + e.centralsize -
                        archiveoffset(st);
    if (left < wrap * static_cast<std::int64_t>(CENTRAL_SIZE)) return false;
    limit_ += wrap;
  }
  ++number_;
  return true;
}

}  // namespace ravlin
