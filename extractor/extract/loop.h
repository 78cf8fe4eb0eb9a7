#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "extractor/state.h"

namespace ravlin {

// Selects, checks and extracts (or tests) the entries of the open archive;
// returns its status. The input stands at the first central header.
int extractentries(ExtractorState& st);

}  // namespace ravlin
