// -T: the archive itself gets the time of its newest entry.
#pragma once

#include <cstdint>

#include "extractor/state.h"

namespace ravlin {

// Gives the archive at path the access and modification time `time` (Unix
// time) for -T; the result of utime: 0, or -1 with errno set.
int stamparchive(ExtractorState& st, const char* path, std::int64_t time);

}  // namespace ravlin
