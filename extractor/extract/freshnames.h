// Names known to be free without asking the file system: those in a
// directory this run made, on a file system that tells names apart byte
// for byte, that no entry of the run has used yet. Looking up a name that
// is not there costs a search of the whole directory, and in a directory
// of thousands of new files it is most of what the coordinator does.
#pragma once

#include <cstddef>

#include "extractor/state.h"

namespace ravlin {

// Notes that the run has just made the directory at path (open as fd): the
// names in it are free until used, when its file system compares them byte
// for byte. The directory's own name is used in the one above it.
void notefreshdirectory(ExtractorState& st, const char* path, int fd);

// Whether the output path name, whose last component begins at leafat, is
// known to be free; the name counts as used from now on, so that the next
// entry of that name is looked up.
bool knownfree(ExtractorState& st, const char* name, std::size_t leafat);

}  // namespace ravlin
