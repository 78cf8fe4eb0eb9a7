// The archiver's main: locale, handlers, the command line and the run, and
// the exit status they end with.
#include "archiver/front/entry.h"

#include <clocale>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <unistd.h>

#include "archiver/collect/names.h"
#include "archiver/front/cmdline.h"
#include "archiver/front/errors.h"
#include "archiver/front/run.h"
#include "archiver/front/texts.h"
#include "archiver/state.h"
#include "common/envargs.h"
#include "common/stopsignals.h"

namespace arvik {

namespace {

// The handler works on the state, which goes away when the run returns: a
// signal from then on is held, and reported (the run did not end on its
// own terms) once the state is gone.
int leaverun(std::unique_ptr<ArchiverState>& state, int code) {
  sigset_t stops, pending;
  sigemptyset(&stops);
  addstopsignals(stops);
  sigprocmask(SIG_BLOCK, &stops, nullptr);
  std::string updated = state->write.undo.updatedmessage;
  interruptstate = nullptr;
  state.reset();
  if (sigpending(&pending) != 0 || !hasstopsignal(pending))
    return code;
  std::fputs(updated.empty() ? "\n\narvik error: Interrupted (aborting)\n" : updated.c_str(), stderr);
  return AR_INTERRUPTED;
}


// SOURCE_DATE_EPOCH as a count of seconds since 1970 (decimal digits only,
// within signed 64 bits); none when it is unset or anything else.
std::optional<std::int64_t> sourcedate() {
  const char* value = std::getenv("SOURCE_DATE_EPOCH");
  if (value == nullptr || *value == '\0') return std::nullopt;
  std::int64_t seconds = 0;
  for (const char* p = value; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') return std::nullopt;
    const int digit = *p - '0';
    if (seconds > (INT64_MAX - digit) / 10) return std::nullopt;
    seconds = seconds * 10 + digit;
  }
  return seconds;
}

}  // namespace

int archivermain(int argc, char** argv) {
  // Only the character set is taken from the environment: it decides how
  // names from an archive are shown.
  std::setlocale(LC_CTYPE, "");
  // The state holds the compressor's window and tables: too big for the
  // stack of every environment, so it lives on the heap for the whole run.
  std::unique_ptr<ArchiverState> state(new (std::nothrow) ArchiverState);
  if (!state) {
    std::fprintf(stderr, "\narvik error: %s (%s)\n", statusmessage(AR_NOMEMORY),
                 "was starting up");
    return AR_NOMEMORY;
  }
  ArchiverState& st = *state;
  interruptstate = &st;
  installfatalcleanup(st);
  st.run.messagestream = stdout;
  st.run.commentinput = stdin;
  st.options.sourcedate = sourcedate();
  // Every DOS time is local time.
  ::tzset();

  // The two words users type first, whatever the terminal.
  if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
    showhelp();
    return AR_SUCCESS;
  }
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    showversion();
    return AR_SUCCESS;
  }
  if (::isatty(STDOUT_FILENO)) {
    if (argc == 1) {
      showhelp();
      return AR_SUCCESS;
    }
    if (argc == 2 && std::strcmp(argv[1], "-v") == 0) {
      showversion();
      return AR_SUCCESS;
    }
  }

  if (envargs(argc, argv, "ARVIKOPT", "ARVIK") != ENVARGS_OK)
    fatal(st, AR_NOMEMORY, "Can't get memory for arguments");
  st.run.argc = argc;
  st.run.argv = argv;

  installhandlers();

  buildpatterns(st, argc, argv);
  walkarguments(st);
  checkarguments(st);
  int code = runarchive(st);
  return leaverun(state, code);
}

}  // namespace arvik
