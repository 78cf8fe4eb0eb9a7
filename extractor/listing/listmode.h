// The list personality (ostrel, ravlin -Z): its options, the archive
// header and trailer it prints, and its walk over the entries.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "extractor/state.h"

namespace ravlin {

// The list personality: options, archive header and the entry walk.
int listopts(ExtractorState& st, int& count, char**& arguments);
int listhead(ExtractorState& st);
int listwalk(ExtractorState& st);

}  // namespace ravlin
