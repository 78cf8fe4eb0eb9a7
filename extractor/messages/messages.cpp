// Message output with line tracking and paging.
#include "extractor/messages/messages.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <unistd.h>

#include "extractor/messages/pager.h"
#include "extractor/status.h"

namespace ravlin {

namespace {

constexpr const char* MOREPROMPT = "--More--(%lu)";

// Whether an error line of a test run goes to the terminal as well: the
// output is redirected but standard error is still a terminal.
bool echototerminal(const ConsoleState& con, unsigned flags) {
  return con.testing && (flags & MSG_ERROR) && !isatty(1) && isatty(2);
}

// Writes one run of text: pages at every page-full of newlines, then the
// rest with one write. 0, or 1 when a write fell short.
int writetext(ConsoleState& con, std::FILE* stream, const char* text, std::size_t length,
              unsigned flags) {
  int fd = fileno(stream);
  if (con.paging) {
    for (std::size_t i = 0; i < length; ++i) {
      if (text[i] != '\n') continue;
      if (++con.linecount % static_cast<unsigned long>(con.pagelength) != 0) continue;
      std::fflush(stream);
      if (!writeall(fd, text, i + 1)) return 1;
      if (echototerminal(con, flags)) writeall(2, text, i + 1);
      con.atlinestart = 1;
      con.pause(con, MOREPROMPT, 1);
      text += i + 1;
      length -= i + 1;
      i = static_cast<std::size_t>(-1);
    }
  }
  if (length == 0) return 0;
  std::fflush(stream);
  if (!writeall(fd, text, length)) return 1;
  if (echototerminal(con, flags)) writeall(2, text, length);
  con.atlinestart = text[length - 1] == '\n';
  return 0;
}

}  // namespace

void systemerror(ConsoleState& con, const char* prefix) {
  msgf(con, MSG_ERROR, "%s: %s\n", prefix, std::strerror(errno));
}

bool writeall(int fd, const char* text, std::size_t length) {
  while (length > 0) {
    ssize_t w = ::write(fd, text, length);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    text += w;
    length -= static_cast<std::size_t>(w);
  }
  return true;
}

int msgout(ConsoleState& con, const char* text, std::size_t length, unsigned flags) {
  meterstop(con.meter);
  std::FILE* stream = ((flags & MSG_ERROR) && !con.testing) ? stderr : stdout;
  bool addnewline = (flags & MSG_NEWLINE) &&
                    ((length == 0 && !con.atlinestart) || (length > 0 && text[length - 1] != '\n'));
  // Only the pager counts lines; asking the terminal its size costs a
  // system call per message, which long listings would feel.
  if (con.paging) {
    con.pagelength = screenlines() - 2;
    if (con.pagelength < 1) con.pagelength = 1;
  }

  if ((flags & MSG_FRESHLINE) && !con.atlinestart) {
    std::fflush(stream);
    if (!writeall(fileno(stream), "\n", 1) && stream == stdout) con.outputfailed = 1;
    if (echototerminal(con, flags)) writeall(2, "\n", 1);
    con.atlinestart = 1;
    if (con.paging &&
        ++con.linecount % static_cast<unsigned long>(con.pagelength) == 0)
      con.pause(con, MOREPROMPT, 1);
  }
  if (writetext(con, stream, text, length, flags) ||
      (addnewline && writetext(con, stream, "\n", 1, flags))) {
    if (stream == stdout) con.outputfailed = 1;
    return 1;
  }
  return 0;
}

int outputstatus(ConsoleState& con, int status) {
  if (!con.outputfailed) return status;
  static constexpr char report[] = "error:  write error on standard output (disk full?)\n";
  std::fflush(stderr);
  writeall(2, report, sizeof report - 1);
  return worse(status, ES_DISKFULL);
}

int msgf(ConsoleState& con, unsigned flags, const char* format, ...) {
  char* buf = con.msgbuf;
  va_list ap;
  va_start(ap, format);
  int n = std::vsnprintf(buf, MESSAGEROOM, format, ap);
  va_end(ap);
  if (n < 0) return 1;
  std::size_t len = static_cast<std::size_t>(n) < MESSAGEROOM ? static_cast<std::size_t>(n)
                                                            : MESSAGEROOM - 1;
  MessageRoutine out = con.message ? con.message : msgout;
  return out(con, buf, len, flags);
}

}  // namespace ravlin
