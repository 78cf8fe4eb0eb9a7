#pragma once

#include "archiver/state.h"

namespace arvik {

// Prints the error line, undoes what the run started on disk and exits with
// code. detail may be null.
[[noreturn]] void fatal(ArchiverState& st, int code, const char* detail);
// An internal inconsistency: fatal(AR_INTERNAL, detail).
[[noreturn]] void error(ArchiverState& st, const char* detail);
// "\tarvik warning: %s%s\n" on standard error unless quiet.
void warn(ArchiverState& st, const char* text, const char* detail);

}  // namespace arvik
