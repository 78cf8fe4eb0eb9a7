// One run at a time on an archive: an advisory lock (flock) on the archive
// for the whole run. A second run waits until the first has ended, then
// reads the archive the first one left.
#pragma once

#include <sys/stat.h>

#include "archiver/state.h"

namespace arvik {

// Locks the archive named by st.options.archivename before it is read,
// waiting for another run to finish (and saying so once on standard
// error). An archive that does not exist yet is waited for through a lock
// file beside it (its directory where none can be made), so that two runs
// creating it do not both start from nothing.
// Where locks are not supported the run goes on unlocked. Always 0.
int lockarchive(ArchiverState& st);
// Locks the new archive (fd) that is to be renamed into the archive's
// place, and keeps the lock until the program ends.
void locknewarchive(ArchiverState& st, int fd);
// Removes the lock file of an archive that did not exist (when it is still
// the one this run locked) and lets it go; at the run's end.
void releasenamelock(WriteState& w);
// The same from a signal handler before the process ends: only removes
// the file (async-signal-safe calls, nothing released).
void dropnamelock(const WriteState& w);
// Whether file is the lock file this run holds (never an input).
bool isnamelock(const WriteState& w, const struct stat& file);

}  // namespace arvik
