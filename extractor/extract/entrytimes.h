// The times and owner an extracted file or directory receives, taken from
// the local extra field or, failing that, the local header's DOS time.
#pragma once

#include <cstdint>

#include "extractor/state.h"

namespace ravlin {

struct EntryTimes {
  std::int64_t accesstime = 0;
  std::int64_t modtime = 0;
  bool havemodtime = false;  // the extra field held a modification time
  bool haveowner = false;    // the extra field held a user and group
  std::uint16_t uid = 0;
  std::uint16_t gid = 0;
};

EntryTimes entrytimes(ExtractorState& st);

}  // namespace ravlin
