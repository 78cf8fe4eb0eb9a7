#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "archiver/state.h"

namespace arvik {

struct ArchiveEntry;

// Deflates the current input file (read through readinput) to output;
// returns the number of compressed bytes written. method may be changed
// from 8 to 0 when storing the whole entry is no larger and the output can
// seek.
std::uint64_t deflatefile(ArchiverState& st, ArchiveEntry& entry, std::FILE* output, int& method);

}  // namespace arvik
