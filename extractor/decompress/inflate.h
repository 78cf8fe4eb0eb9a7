#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "extractor/state.h"

namespace ravlin {

// 0 success, 1 invalid or truncated data, 2 reserved block type or
// over-subscribed code, 3 out of memory.
int inflate(ExtractorState& st);
// Releases the cached fixed tables; returns 0.
int releasefixed(ExtractorState& st);

}  // namespace ravlin
