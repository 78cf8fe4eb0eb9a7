// Warnings, notes and progress dots on standard error.
#include "archiver/errors/messages.h"

#include <cstdarg>
#include <cstdio>

namespace arvik {

// Formats diagnostics for standard error; of these functions only warn looks at the options and
// falls silent without showprogress. A null text or detail prints as nothing, so callers may pass
// either.
void warn(ArchiverState& st, const char* text, const char* detail) {
  if (!st.options.showprogress) return;
  std::fprintf(stderr, "\tarvik warning: %s%s\n", text ? text : "", detail ? detail : "");
}

void errorline(const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  std::vfprintf(stderr, format, args);
  va_end(args);
  std::fflush(stderr);
}

void systemerror(const char* prefix) { std::perror(prefix); }

void progressdot() { std::fputc('.', stderr); }

}  // namespace arvik
