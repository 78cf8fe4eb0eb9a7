// What fatal undoes, the interrupt handler, and the end of a successful run
// (archive time for -o, deleting moved files, releasing).
#pragma once

#include "archiver/errors/fatal.h"
#include "archiver/errors/messages.h"
#include "archiver/state.h"

namespace arvik {

// fatal's clean-up: undoes what the run started on disk (the temporary
// archive, an append in place), drops the lock, stops the workers and
// releases the run's memory.
void cleanupafterfatal(ArchiverState& st);
// Makes cleanupafterfatal the clean-up fatal runs on st.
void installfatalcleanup(ArchiverState& st);

// The state the interrupt handler works on; set by main before the handler
// is installed. The program's only global besides constant tables.
extern ArchiverState* interruptstate;
// Handler of SIGINT, SIGTERM and SIGHUP: echo back on, undo what the run
// started on disk (or only record the signal while fatal is undoing),
// report, and end with AR_INTERRUPTED.
void oninterrupt(int signal);
// Installs oninterrupt for SIGINT, SIGTERM and SIGHUP, and ignores SIGXFSZ.
void installhandlers();

// End of a run that reached its end: -o, -m, releasing. Returns code.
int finishrun(ArchiverState& st, int code);
// Deletes the files of the entries just archived (-m), then the directories
// that became empty; 0 or AR_NOMEMORY.
int removemoved(ArchiverState& st);
// unlink's result.
int removefile(const char* path);
// Removes path if it is an empty directory; failures are silent.
void removedir(const char* path);
// Releases the candidates, the entries and the pattern list.
void releaseall(ArchiverState& st);

}  // namespace arvik
