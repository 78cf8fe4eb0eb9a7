#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "extractor/state.h"

namespace ravlin {

// 0 success; 1 invalid code or incomplete code description; 2 over-subscribed;
// 3 out of memory; 4 malformed description; 5 compressed data not used up.
int explode(ExtractorState& st);

}  // namespace ravlin
