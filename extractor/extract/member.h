// One entry: the version and method gate while the central directory is
// read, and the extraction or test of its data with the CRC verdict.
#pragma once

#include "extractor/state.h"

namespace ravlin {

// Fills the current EntryInfo from the central header just read; true when
// the entry may be processed, false when its version or method is refused.
bool checkentry(ExtractorState& st);

// Extracts or tests the current entry (local header read, output path in
// filename, encryption header consumed); returns its status.
int extractmember(ExtractorState& st);

}  // namespace ravlin
