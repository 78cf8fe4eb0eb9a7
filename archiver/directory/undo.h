// Undoing what a run started on disk, for fatal and for the interrupt
// handler: removing the temporary archive, or putting back the tail of an
// archive appended in place.
#pragma once

#include "archiver/state.h"

namespace arvik {

// Records st.write.tempfilename as the file to remove; false when the name
// does not fit the record (the file could not be created anyway).
bool armunlink(ArchiverState& st);
// Before an in-place append writes anything: reads everything from the old
// central directory to the end of the archive and keeps a descriptor of
// its own on the archive to write it back with. A status code.
int armrestore(ArchiverState& st);
// Nothing to undo any more: the new archive was kept on purpose (a failed
// replace names it) or has been put in place (committed).
void disarm(ArchiverState& st);
void commit(ArchiverState& st);

// Does what the record says; async-signal-safe, and harmless when called
// again. Errors are ignored: there is nothing left to fall back on.
void undo(const UndoRecord& record);

}  // namespace arvik
