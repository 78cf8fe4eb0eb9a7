// The list personality (ostrel, ravlin -Z): the archive header and trailer
// it prints, and its walk over the entries.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "extractor/state.h"

namespace ravlin {

// The list personality: archive header and the entry walk.
int listhead(ExtractorState& st);
int listwalk(ExtractorState& st);

}  // namespace ravlin
