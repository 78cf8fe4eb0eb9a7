// The run from the old archive to the new one, and its test by the
// extractor.
#pragma once

#include "archiver/state.h"

namespace arvik {

// The run, from the old archive to the new one: the tail of main. Returns
// the exit status (through finishrun) or ends through fatal.
int runarchive(ArchiverState& st);
// Tests the archive file name with the extractor (ravlin -t).
int testarchive(ArchiverState& st, const char* name);

}  // namespace arvik
