// Modes of what is made: the current entry's, from its host's attributes,
// and the permission bits set on a file or directory.
#pragma once

#include <sys/types.h>

#include "extractor/state.h"

namespace ravlin {

// Owner's read, write and search, kept on a directory while the archive is
// processed.
inline constexpr mode_t OWNERACCESS = 0700;

// Sets the current EntryInfo's mode from the central header just read; 0.
int modefromhost(ExtractorState& st);

// Permission bits of a mode; the set-user-ID and set-group-ID bits among
// them are kept only for an owner and group that were restored too.
mode_t permissions(unsigned mode, bool ownerrestored);

}  // namespace ravlin
