// Placeholder so the program links; replaced by the real routines.
#include "archiver/front/errors.h"

#include <cstdio>
#include <cstdlib>

namespace arvik {

void fatal(ArchiverState&, int code, const char* detail) {
  std::fprintf(stderr, "\narvik error: (%s)\n", detail ? detail : "");
  std::exit(code);
}

void error(ArchiverState& st, const char* detail) { fatal(st, AR_INTERNAL, detail); }

void warn(ArchiverState&, const char* text, const char* detail) {
  std::fprintf(stderr, "\tarvik warning: %s%s\n", text ? text : "", detail ? detail : "");
}

}  // namespace arvik
