// Placeholder so the program links; replaced by the real routines.
#include "extractor/front/console.h"

#include <cstdarg>
#include <cstdio>
#include <unistd.h>

namespace ravlin {

int msgout(ExtractorState&, const char* text, std::size_t length, unsigned flags) {
  int fd = (flags & MSG_ERROR) ? 2 : 1;
  return ::write(fd, text, length) == static_cast<ssize_t>(length) ? 0 : 1;
}

int msgf(ExtractorState& st, unsigned flags, const char* format, ...) {
  char buf[4096];
  va_list ap;
  va_start(ap, format);
  int n = std::vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  if (n < 0) return 1;
  std::size_t len = static_cast<std::size_t>(n) < sizeof buf ? static_cast<std::size_t>(n) : sizeof buf - 1;
  return msgout(st, buf, len, flags);
}

}  // namespace ravlin
