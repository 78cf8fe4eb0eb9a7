// The program's flow: personality, environment options, option parsing,
// the split of the arguments behind the archive name into include list,
// exclude list and extraction directory, then the archive driver.
#include "extractor/front/entry.h"

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <new>

#include "common/envargs.h"
#include "extractor/front/console.h"
#include "extractor/front/driver.h"
#include "extractor/front/listoptions.h"
#include "extractor/front/options.h"
#include "extractor/state.h"

namespace ravlin {

namespace {

constexpr const char* DEFAULTINCLUDES[] = {"*", nullptr};

}  // namespace

int splitarguments(ExtractorState& st, int count, char** args) {
  OptionsState& o = st.options;
  o.includecount = count;
  o.excludecount = 0;
  if (count <= 0) {
    o.selectall = 1;
    return ES_OK;
  }
  o.includes = args;
  int includestart = 0;  // index of the first include name
  bool includeopen = false;
  bool includeclosed = false;  // cut at a -d or -x: never reopened
  bool excludeopen = false;
  int excludestart = 0;
  for (int i = 0; i < count; ++i) {
    const char* a = args[i];
    if (!o.exdir && std::strncmp(a, "-d", 2) == 0) {
      const bool first = i == 0;
      o.exdir = a + 2;
      if (includeopen) {
        o.includecount = i - includestart;
        includeopen = false;
        includeclosed = true;
      } else if (excludeopen) {
        o.excludecount = i - excludestart;
      }
      if (*o.exdir == 0) {
        if (i + 1 >= count) {
          msgf(st.console, MSG_ERROR | MSG_ERRCLASS,
               "error:  must specify directory to which to extract with -d option\n");
          return ES_USAGE;
        }
        o.exdir = args[++i];
      }
      if (first) {
        if (i + 1 < count) {
          o.includes = args + i + 1;
          includestart = i + 1;
          o.includecount = count - (i + 1);
        } else {
          o.selectall = 1;
          o.includes = DEFAULTINCLUDES;
          o.includecount = 0;
          break;
        }
      }
    } else if (excludeopen) {
      continue;
    } else if (std::strcmp(a, "-x") == 0) {
      excludeopen = true;
      if (i == includestart) {
        o.includes = DEFAULTINCLUDES;
        o.includecount = 0;
      } else if (includeopen) {
        o.includecount = i - includestart;
        includeopen = false;
      }
      includeclosed = true;
      o.excludes = args + i + 1;
      excludestart = i + 1;
      o.excludecount = count - (i + 1);
    } else if (!includeclosed) {
      includeopen = true;
    }
  }
  return ES_OK;
}

namespace {

constexpr int NO_WORD = 0;
constexpr int HELP_WORD = 1;
constexpr int VERSION_WORD = 2;

// "--help" or "--version" as the only argument (after -Z for the list
// personality): the usage or version screen, whatever else the options
// would make of the dashes.
int wholeword(int argc, char** argv) {
  int at = 1;
  if (argc == 3 && std::strcmp(argv[1], "-Z") == 0) at = 2;
  if (at != argc - 1) return NO_WORD;
  if (std::strcmp(argv[at], "--help") == 0) return HELP_WORD;
  if (std::strcmp(argv[at], "--version") == 0) return VERSION_WORD;
  return NO_WORD;
}

}  // namespace

int extractorrun(ExtractorState& st, int argc, char** argv) {
  installsignals(st);
  OptionsState& o = st.options;
  o.noargs = argc == 1;
  // Started with an empty argument vector: as if started bare.
  if (argc < 1 || argv[0] == nullptr) {
    o.noargs = 1;
    return showusage(st, 0);
  }

  const char* base = std::strrchr(argv[0], '/');
  base = base ? base + 1 : argv[0];
  bool listpersonality = caselesscmp(base, "ostrel", 6) == 0 || caselesscmp(base, "qx", 2) == 0 ||
                         (argc > 1 && std::strncmp(argv[1], "-Z", 2) == 0);

  int count = argc;
  char** arguments = argv;
  int r;
  o.listmode = listpersonality ? 1 : 0;
  if (const int word = wholeword(argc, argv); word != NO_WORD) {
    if (word == HELP_WORD) return showusage(st, 0);
    showversion(st);
    return ES_OK;
  }
  int e = listpersonality ? envargs(count, arguments, "OSTREL", "OSTRELOPT")
                          : envargs(count, arguments, "RAVLIN", "RAVLINOPT");
  if (e != ENVARGS_OK) {
    int err = errno;
    std::fprintf(stderr, "envargs:  cannot get memory for arguments: %s\n", std::strerror(err));
    return ES_MEM;
  }
  o.argvector = arguments;
  r = listpersonality ? listopts(st, count, arguments) : parseoptions(st, count, arguments);
  if (r != ES_OK || count < 0) return r;

  o.archivearg = arguments[0];
  ++arguments;
  r = splitarguments(st, count, arguments);
  if (r != ES_OK) return r;

  if (o.exdir && !o.extracting) msgf(st.console, MSG_ERROR | MSG_ERRCLASS,
                                     "caution:  not extracting; -d ignored\n");
  return allarchives(st);
}

int extractormain(int argc, char** argv) {
  // Only the character set is taken from the environment: it decides how
  // names are shown and written.
  std::setlocale(LC_CTYPE, "");
  // The state lives until the process ends: the signal handler reaches it
  // at any moment, and it holds the argument vector the environment built.
  ExtractorState* st = new (std::nothrow) ExtractorState;
  if (!st) {
    std::fprintf(stderr, "error:  cannot allocate ravlin buffers\n");
    return ES_MEM;
  }
  initstate(*st);
  return extractorrun(*st, argc, argv);
}

}  // namespace ravlin
