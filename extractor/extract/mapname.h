// Stored names mapped to output paths below the extraction directory.
#pragma once

#include "extractor/state.h"

namespace ravlin {

// Results of mapname beyond checkdir's.
inline constexpr int MN_CREATEDDIR = 77;  // a directory entry whose directory was created
inline constexpr int MN_VOLUMELABEL = 78;

// Turns the name in filename into the output path, in place. typed: the user
// typed this name at the replace question. 0 ready; 1 truncated; 2 skip
// silently; 3 conversion or directory failure; 4 path too long; 10 out of
// memory; 77 a directory was created; 78 a volume label.
int mapname(ExtractorState& st, int typed);

}  // namespace ravlin
