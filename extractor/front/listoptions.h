// The options of the list personality (ostrel, ravlin -Z).
#pragma once

#include "extractor/state.h"

namespace ravlin {

// Parses the list personality's options in front of the archive name, as
// parseoptions does the extractor's: count and arguments come in as argc
// and argv and are left at the archive name and the count behind it; after
// the usage screen count is -1 and the status that of showusage.
int listopts(ExtractorState& st, int& count, char**& arguments);

}  // namespace ravlin
