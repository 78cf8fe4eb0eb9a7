// The lines the archiver's lower rooms write on standard error: warnings,
// notes, the system's reason for a failure, and the progress dots of -v.
#pragma once

#include "archiver/state.h"

namespace arvik {

// "\tarvik warning: %s%s\n" on standard error unless quiet.
void warn(ArchiverState& st, const char* text, const char* detail);
// A line formatted as by printf on standard error, flushed at once.
void errorline(const char* format, ...) __attribute__((format(printf, 1, 2)));
// "prefix: " and the text of errno on standard error.
void systemerror(const char* prefix);
// One '.' on standard error: a block of input read under -v.
void progressdot();

}  // namespace arvik
