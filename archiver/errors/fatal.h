// The one way out on error: the status messages, fatal and its internal
// inconsistency form. What fatal undoes is the front's clean-up routine.
#pragma once

#include "archiver/state.h"

namespace arvik {

// The message fatal prints for a status code ("" for codes never raised).
const char* statusmessage(int code);

// Prints the error line, runs the installed clean-up and exits with code.
// detail may be null (then no error line is printed).
[[noreturn]] void fatal(ArchiverState& st, int code, const char* detail);
// An internal inconsistency: fatal(AR_INTERNAL, detail).
[[noreturn]] void error(ArchiverState& st, const char* detail);

}  // namespace arvik
