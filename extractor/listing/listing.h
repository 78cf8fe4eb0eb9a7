#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "extractor/state.h"

namespace ravlin {

// The -l / -v listing of the open archive; returns its status.
int listentries(ExtractorState& st);
// Newest entry time (Unix time, 0 when none) and number of entries considered.
int latesttime(ExtractorState& st, std::int64_t& newest, unsigned long& count);

}  // namespace ravlin
