// Status messages and fatal: the error line, with the system's reason for
// the codes of failed input or output, then the clean-up and the exit.
#include "archiver/errors/fatal.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <iterator>

#include "common/tty.h"

namespace arvik {

namespace {

// Ends a failing run in a fixed order: hold off the interrupt handler, restore the terminal's
// echo, print the reason, run the installed clean-up, exit with the status code. Codes are indexes
// into the message table, so an entry's position matters and unused codes keep an empty string. A
// counter in the state catches a second entry made from the clean-up.
constexpr const char* messages[] = {
    "",                                            // 0
    "",                                            // 1
    "Unexpected end of zip file",                  // 2
    "Zip file structure invalid",                  // 3
    "Out of memory",                               // 4
    "Internal logic error",                        // 5
    "Entry too big to split",                      // 6
    "Invalid comment format",                      // 7
    "Zip file invalid or could not spawn ravlin",  // 8
    "Interrupted",                                 // 9
    "Temporary file failure",                      // 10
    "Input file read failure",                     // 11
    "Nothing to do!",                              // 12
    "Missing or empty zip file",                   // 13
    "Output file write failure",                   // 14
    "Could not create output file",                // 15
    "Invalid command arguments",                   // 16
    "",                                            // 17
    "File not found or no read permission",       // 18
};

bool isiocode(int code) {
  return code == AR_TEMPFILE || code == AR_READFAIL || code == AR_WRITEFAIL ||
         code == AR_CREATEFAIL || code == AR_CANTOPEN;
}

}  // namespace

const char* statusmessage(int code) {
  // With 19 strings, 18 yields the last one, while 19 or -1 yields an empty string, so the result
  // can be printed without a null check.
  if (code < 0 || code >= static_cast<int>(std::size(messages))) return "";
  return messages[code];
}

void fatal(ArchiverState& st, int code, const char* detail) {
  // While this is set, oninterrupt only records the signal and returns, so it cannot start a
  // second undo in the middle of the clean-up.
  st.write.undo.holding = 1;
  // fatal reached again while cleaning up: leave at once, still failing.
  if (st.errors.fatalentries != 0) std::_Exit(code != 0 ? code : AR_INTERNAL);
  st.errors.fatalentries = 1;
  int cause = errno;  // what the I/O line reports
  echoon(st.run.echoslot);

  if (detail != nullptr) {
    // The calls since the failure may have changed errno, and perror reads it.
    errno = cause;
    if (isiocode(code)) std::perror("arvik I/O error");
    // Flushed first so that pending messages appear ahead of the error line.
    if (st.run.messagestream != nullptr) std::fflush(st.run.messagestream);
    std::fprintf(stderr, "\narvik error: %s (%s)\n", statusmessage(code), detail);
  }
  if (st.errors.cleanup != nullptr) st.errors.cleanup(st);
  std::exit(code);
}

void error(ArchiverState& st, const char* detail) { fatal(st, AR_INTERNAL, detail); }

}  // namespace arvik
