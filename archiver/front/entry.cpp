#include "archiver/front/entry.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <new>
#include <unistd.h>

#include "archiver/collect/names.h"
#include "archiver/front/cmdline.h"
#include "archiver/front/errors.h"
#include "archiver/front/run.h"
#include "archiver/front/texts.h"
#include "archiver/state.h"
#include "common/envargs.h"

namespace arvik {

int archivermain(int argc, char** argv) {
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
  return runarchive(st);
}

}  // namespace arvik
