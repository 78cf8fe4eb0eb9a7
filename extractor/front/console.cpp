// Message output with line tracking and paging, the pager prompt, and the
// signal handler.
#include "extractor/front/console.h"

#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <sys/ioctl.h>
#include <unistd.h>

#include "common/stopsignals.h"
#include "common/tty.h"
#include "common/utf8.h"
#include "extractor/extract/inprogress.h"

namespace ravlin {

ExtractorState* signalstate = nullptr;

namespace {

constexpr const char* MOREPROMPT = "--More--(%lu)";

bool writeall(int fd, const char* p, std::size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

// Whether an error line of a test run goes to the terminal as well: the
// output is redirected but standard error is still a terminal.
bool echototerminal(const ExtractorState& st, unsigned flags) {
  return st.options.testonly && (flags & MSG_ERROR) && !isatty(1) && isatty(2);
}

// Writes one run of text: pages at every page-full of newlines, then the
// rest with one write. 0, or 1 when a write fell short.
int writetext(ExtractorState& st, std::FILE* stream, const char* text, std::size_t length,
              unsigned flags) {
  ConsoleState& con = st.console;
  int fd = fileno(stream);
  if (st.options.pager) {
    for (std::size_t i = 0; i < length; ++i) {
      if (text[i] != '\n') continue;
      if (++con.linecount % static_cast<unsigned long>(con.pagelength) != 0) continue;
      std::fflush(stream);
      if (!writeall(fd, text, i + 1)) return 1;
      if (echototerminal(st, flags)) writeall(2, text, i + 1);
      con.atlinestart = 1;
      con.pause(st, MOREPROMPT, 1);
      text += i + 1;
      length -= i + 1;
      i = static_cast<std::size_t>(-1);
    }
  }
  if (length == 0) return 0;
  std::fflush(stream);
  if (!writeall(fd, text, length)) return 1;
  if (echototerminal(st, flags)) writeall(2, text, length);
  con.atlinestart = text[length - 1] == '\n';
  return 0;
}

}  // namespace

int screenlines() {
  struct winsize ws {};
  if (ioctl(1, TIOCGWINSZ, &ws) == 0 && ws.ws_row != 0) return ws.ws_row;
  return 24;
}

int msgout(ExtractorState& st, const char* text, std::size_t length, unsigned flags) {
  ConsoleState& con = st.console;
  meterstop(con.meter);
  std::FILE* stream = ((flags & MSG_ERROR) && !st.options.testonly) ? stderr : stdout;
  bool addnewline = (flags & MSG_NEWLINE) &&
                    ((length == 0 && !con.atlinestart) || (length > 0 && text[length - 1] != '\n'));
  // Only the pager counts lines; asking the terminal its size costs a
  // system call per message, which long listings would feel.
  if (st.options.pager) {
    con.pagelength = screenlines() - 2;
    if (con.pagelength < 1) con.pagelength = 1;
  }

  if ((flags & MSG_FRESHLINE) && !con.atlinestart) {
    std::fflush(stream);
    if (!writeall(fileno(stream), "\n", 1) && stream == stdout) con.outputfailed = 1;
    if (echototerminal(st, flags)) writeall(2, "\n", 1);
    con.atlinestart = 1;
    if (st.options.pager &&
        ++con.linecount % static_cast<unsigned long>(con.pagelength) == 0)
      con.pause(st, MOREPROMPT, 1);
  }
  if (writetext(st, stream, text, length, flags) ||
      (addnewline && writetext(st, stream, "\n", 1, flags))) {
    if (stream == stdout) con.outputfailed = 1;
    return 1;
  }
  return 0;
}

int outputstatus(ExtractorState& st, int status) {
  if (!st.console.outputfailed) return status;
  static constexpr char report[] = "error:  write error on standard output (disk full?)\n";
  std::fflush(stderr);
  writeall(2, report, sizeof report - 1);
  return worse(status, ES_DISKFULL);
}

int msgf(ExtractorState& st, unsigned flags, const char* format, ...) {
  char* buf = st.console.msgbuf;
  va_list ap;
  va_start(ap, format);
  int n = std::vsnprintf(buf, MESSAGEROOM, format, ap);
  va_end(ap);
  if (n < 0) return 1;
  std::size_t len = static_cast<std::size_t>(n) < MESSAGEROOM ? static_cast<std::size_t>(n)
                                                              : MESSAGEROOM - 1;
  MessageRoutine out = st.console.message ? st.console.message : msgout;
  return out(st, buf, len, flags);
}

void morepause(ExtractorState& st, const char* prompt, int flags) {
  ConsoleState& con = st.console;
  if (!con.atlinestart) writeall(2, "\n", 1);
  char shown[256];
  std::snprintf(shown, sizeof shown, prompt, con.linecount);
  std::fflush(stderr);
  writeall(2, shown, std::strlen(shown));
  int key;
  if (flags & 1) {
    // Only the paging keys count; a key that cannot be read (end of input)
    // continues, so the program never waits on a closed input.
    do {
      key = readkey(con.echo, 0);
    } while (key != -1 && key != '\r' && key != '\n' && key != ' ' && key != 'q' && key != 'Q');
  } else {
    key = readkey(con.echo, 0);
  }
  static constexpr char blank[] =
      "\r                                                         \r";
  writeall(2, blank, sizeof blank - 1);
  if (key == 'q' || key == 'Q') {
    std::exit(ES_OK);
  }
  con.atlinestart = 1;
}

char* printablename(const char* name, char* buffer) {
  const bool utf8 = localeisutf8();
  const auto* p = reinterpret_cast<const unsigned char*>(name);
  std::size_t left = std::strlen(name);
  char* out = buffer;
  while (left > 0) {
    std::size_t taken;
    out += printablechar(p, left, out, taken, utf8, EncodedC1::ascontrol);
    p += taken;
    left -= taken;
  }
  *out = 0;
  return buffer;
}

char* padname(char* buffer, std::size_t columns) {
  std::size_t length = std::strlen(buffer);
  std::size_t width = screenwidth(std::string_view(buffer, length), localeisutf8());
  while (width < columns) {
    buffer[length++] = ' ';
    ++width;
  }
  buffer[length] = 0;
  return buffer;
}

const char* shownname(ExtractorState& st) {
  return printablename(st.headers.filename, st.headers.printname);
}

void onsignal(int sig) {
  ExtractorState* st = signalstate;
  if (st) echoon(st->console.echo);
  if (sig == SIGBUS || sig == SIGSEGV) {
    // Only async-signal-safe calls from here on: the state may be corrupt.
    const char* what = sig == SIGBUS ? "bus error" : "segmentation violation";
    int fd = (st && st->options.testonly) ? 1 : 2;
    if (st && !st->console.atlinestart) writeall(fd, "\n", 1);
    writeall(fd, "error:  zipfile probably corrupt (", 34);
    writeall(fd, what, std::strlen(what));
    writeall(fd, ")\n", 2);
    _exit(ES_BADERR);
  }
  abandonoutputs();
  _exit(ES_INTERRUPT);
}

void installsignals(ExtractorState& st) {
  signalstate = &st;
  struct sigaction sa {};
  sa.sa_handler = onsignal;
  sigemptyset(&sa.sa_mask);
  for (int sig : STOP_SIGNALS) sigaction(sig, &sa, nullptr);
  for (int sig : {SIGBUS, SIGSEGV}) sigaction(sig, &sa, nullptr);
  // A write past the file-size limit then fails with EFBIG, as on a full
  // disk.
  std::signal(SIGXFSZ, SIG_IGN);
}

}  // namespace ravlin
