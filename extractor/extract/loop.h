// The pass over one archive that extracts, tests or writes its entries to
// standard output.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "extractor/state.h"

namespace ravlin {

// Selects, checks and extracts (or tests) the entries of the open archive;
// returns its status. The input stands at the first central header.
int extractentries(ExtractorState& st);

// Compares an existing file at name (the output path just built: looked up
// in the directory it was built in) with the current entry: -1 nothing
// there, 0 something to be treated as older, 1 as new as the entry or newer.
int checkexisting(ExtractorState& st, const char* name);

}  // namespace ravlin
