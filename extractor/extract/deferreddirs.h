// Directories the pass created, whose owner, times and permissions are set
// once the whole archive is done: deepest first, so that setting a
// parent's times is not undone by work inside it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "extractor/state.h"

namespace ravlin {

struct DeferredDir {
  std::string name;  // the created path
  // Bytes at the start of name that are the extraction directory (or the
  // directories the user typed): followed when reached, unlike the rest.
  std::size_t trusted = 0;
  std::int64_t accesstime = 0;
  std::int64_t modtime = 0;
  std::int64_t changetime = 0;  // kept for completeness; never applied
  unsigned mode = 0;
  int haveowner = 0;
  std::uint16_t uid = 0;
  std::uint16_t gid = 0;
};

// In the order the directories were created.
using DeferredDirs = std::vector<DeferredDir>;

// Keeps the directory just created for the current entry (its path in
// filename) with the entry's times, owner and mode; ES_OK, or ES_WARN
// when there was no memory for it (reported).
int deferdir(ExtractorState& st, DeferredDirs& dirs);

// Puts the directories in the order they are restored in: descending
// names, so that every directory comes before the directories that
// contain it, and of one name the one created last first.
void deepestfirst(DeferredDirs& dirs);

// Sets a deferred directory's owner, times and mode; 0, or 1 when any step
// failed (each one reported).
int restoredir(ExtractorState& st, const DeferredDir& dir);

// Sets owner, times and mode on every directory in deepestfirst's order
// and forgets them; ES_OK, or ES_WARN when any of them failed (each one
// reported).
int restoredirs(ExtractorState& st, DeferredDirs& dirs);

}  // namespace ravlin
