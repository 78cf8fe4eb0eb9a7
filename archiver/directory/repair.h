// Rebuilding the entry list of a damaged archive (-F, -FF) from its local
// headers instead of its central directory.
#pragma once

#include <cstdio>

#include "archiver/state.h"

namespace arvik {

// Walks stream from its start, one local header after another, and appends
// an ArchiveEntry for each to st.directory.entrylist. With repairlevel 1
// the local compressed sizes are trusted; with 2 each entry's end is found
// by the record that follows it (where the size puts the end, or the next
// signature; stored data checked by their CRC), and an entry left out or
// kept with a bad CRC sets repairlosses. Sets preamblesize and oldcentraloffset. Returns 0,
// AR_BADSTRUCT, AR_TRUNCATED, AR_READFAIL or AR_NOMEMORY; an archive cut
// short under -F (without -q) ends the program through fatal.
int repairscan(ArchiverState& st, std::FILE* stream);

}  // namespace arvik
