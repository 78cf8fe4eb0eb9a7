// The archiver's main: locale, handlers, the command line and the run, and
// the exit status they end with.
#include "archiver/front/entry.h"

#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <new>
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
  st.run.messagestream = stdout;
  st.run.commentinput = stdin;
  // Every DOS time is local time.
  ::tzset();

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
