// The extractor's front door: initial state, option letters with their
// negation rules, the usage and version screens.
#include "extractor/front/options.h"

#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "common/builddate.h"
#include "common/version.h"
#include "extractor/extract/decrypt.h"
#include "extractor/front/console.h"
#include "extractor/front/streamarchive.h"

namespace ravlin {

namespace {

// Include list used when no include pattern is given.
constexpr const char* DEFAULTINCLUDES[] = {"*", nullptr};

// reconcileoptions prints this as data through a "%s" format, as takevalue does with the two
// messages below, so a percent sign added to one of these texts would not be read as a conversion.
constexpr const char* COMBINATIONERROR =
    "error:  -fn or any combination of -c, -l, -p, -t, -u and -v options invalid\n";
constexpr const char* NEEDEXDIR =
    "error:  must specify directory to which to extract with -d option\n";
constexpr const char* NEEDPASSWORD = "error:  must give decryption password with -P option\n";

// Folds A to Z by arithmetic rather than through the locale, because extractormain sets LC_CTYPE
// from the environment and matching must not vary with it; 'Q' (81) becomes 'q' (113), while bytes
// above 127 pass unchanged.
int lowered(int c) { return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c; }

// Count settings that a negation lowers, never below 0.
void countdown(int& value, int by) {
  // by is the number of dashes for a counter letter and PIPEQUIET for -p; a value of 1 lowered by
  // 2 ends at 0, so later truth tests on the setting still read it as off.
  value -= by;
  if (value < 0) value = 0;
}

void banner(ExtractorState& st, unsigned flags) {
  if (st.options.listmode)
    msgf(st.console, flags, "Ostrel %s of %s, by the ziptools developers.\n\n", ZIPTOOLS_VERSION,
         ZIPTOOLS_DATE);
  else
    msgf(st.console, flags,
         "Ravlin %s of %s, by the ziptools developers.\n"
         "Please report problems through the ziptools issue tracker.\n\n",
         ZIPTOOLS_VERSION, ZIPTOOLS_DATE);
}

}  // namespace

// Works as a prefix test when n is the length of the wanted word: extractorrun passes 6 with
// "ostrel", so a program called "Ostrel-static" also selects list mode. With n of 0 the result is
// 0.
int caselesscmp(const char* a, const char* b, std::size_t n) {
  for (; n > 0; --n, ++a, ++b) {
    // The cast keeps bytes above 127 positive, so they order after ASCII whether plain char is
    // signed or not.
    int ca = lowered(static_cast<unsigned char>(*a));
    int cb = lowered(static_cast<unsigned char>(*b));
    if (ca != cb) return ca < cb ? -1 : 1;
    // Both strings ended together. If just one had ended, the test above would have returned
    // already, so neither is read past its terminator.
    if (ca == 0) return 0;
  }
  return 0;
}

void mirrorconsole(ExtractorState& st) {
  st.console.testing = st.options.testonly;
  st.console.paging = st.options.pager;
}

void initstate(ExtractorState& st) {
  st.options = OptionsState{};
  st.options.listformat = -1;
  st.options.archivearg = "";
  // includecount stays 0 beside this list, which means every entry is selected; splitarguments
  // leaves the pointer alone when nothing follows the archive name, so the default set here
  // remains in force.
  st.options.includes = DEFAULTINCLUDES;
  st.options.excludes = nullptr;
  st.headers.current = &st.headers.entries[0];
  st.console.atlinestart = 1;
  // Descriptor 0 is a valid one, so -1 has to mark "none open" here and for archivefd below.
  st.console.echo.fd = -1;
  // The routines are reached through pointers held in the state, and these stay null until this
  // point, so initstate has to run before extractorrun.
  st.console.message = msgout;
  st.console.pause = morepause;
  st.decrypt.askpassword = promptpassword;
  st.driver.archivefd = -1;
  st.driver.archivefile = "";
}

int showusage(ExtractorState& st, int aserror) {
  unsigned flags = aserror ? MSG_ERROR : 0;
  banner(st, flags);
  if (st.options.listmode) {
    msgf(st.console, flags,
         "List name, date/time, attribute, size, compression method, etc., about files\n"
         "in list (excluding those in xlist) contained in the specified .zip archive(s).\n"
         "\"file[.zip]\" may be a wildcard name containing %s.\n\n"
         "   usage:  ostrel [-12smlvChMtTz] file[.zip] [list...] [-x xlist...]\n"
         "      or:  ravlin %s-Z%s [-12smlvChMtTz] file[.zip] [list...] [-x xlist...]\n",
         "*, ?, [] (e.g., \"[a-j]*.zip\")", "", "");
    msgf(st.console, flags,
         "\nmain listing-format options:             -s  short Unix \"ls -l\" format (def.)\n"
         "  -1  filenames ONLY, one per line       -m  medium Unix \"ls -l\" format\n"
         "  -2  just filenames but allow -h/-t/-z  -l  long Unix \"ls -l\" format\n"
         "                                         -v  verbose, multi-page format\n");
    msgf(st.console, flags,
         "miscellaneous options:\n"
         "  -h  print header line       -t  print totals for listed files or for all\n"
         "  -z  print zipfile comment  %c-T%c print file times in sortable decimal format\n"
         " %c-C%c be case-insensitive   %s  -x  exclude filenames that follow from listing\n",
         ' ', ' ', ' ', ' ', "  -M  page output through built-in \"more\"\n");
    return aserror ? ES_USAGE : ES_OK;
  }
  msgf(st.console, flags,
       "Usage: ravlin %s[-opts[modifiers]] file[.zip] [list] [-x xlist] [-d exdir]\n"
       "  Default action is to extract files in list, except those in xlist, to exdir;\n"
       "  file[.zip] may be a wildcard.  %s\n",
       "[-Z] ", "-Z => Ostrel mode (\"ravlin -Z\" for usage).");
  msgf(st.console, flags,
       "\n  -p  extract files to pipe, no messages     -l  list files (short format)\n"
       "  -f  freshen existing files, create none    -t  test compressed archive data\n"
       "  -u  update files, create if necessary      -z  display archive comment\n"
       "  -x  exclude files that follow (in xlist)   -d  extract files into exdir\n%s\n",
       "");
  msgf(st.console, flags,
       "modifiers:                                   -q  quiet mode (-qq => quieter)\n"
       "  -n  never overwrite existing files         -a  auto-convert any text files\n"
       "  -o  overwrite files WITHOUT prompting      -aa treat ALL files as text\n"
       "  -j  junk paths (do not make directories)   -v  be verbose/print version info\n"
       " %c-C%c match filenames case-insensitively    %c-L%c make (some) names lowercase\n"
       " %-42s %c-V%c retain VMS version numbers\n%s",
       ' ', ' ', ' ', ' ', " -X  restore UID/GID info", ' ', ' ',
       "                                             -M  pipe through \"more\" pager\n");
  msgf(st.console, flags,
       "Examples (see the ravlin manual page for more):\n"
       "  ravlin data1 -x joe   => extract all files except joe from zipfile data1.zip\n"
       "  ravlin -p foo | more  => send contents of foo.zip via pipe into program more\n"
       "  ravlin -fo foo %-6s => quietly replace existing %s if archive file newer\n",
       "ReadMe", "ReadMe");
  return aserror ? ES_USAGE : ES_OK;
}

void showversion(ExtractorState& st) {
  if (st.options.quiet >= 4) {
    msgf(st.console, 0, "%d\n", 100);
    return;
  }
  banner(st, 0);
  msgf(st.console, 0,
       "Ravlin and Ostrel are free software from the ziptools project; they come\n"
       "with no warranty.  See the project's licence for the terms of use.\n\n");
#if defined(__clang__)
  const char* compiler = "clang ";
  const char* compilerversion = __clang_version__;
#elif defined(__GNUC__)
  const char* compiler = "gcc ";
  const char* compilerversion = __VERSION__;
#else
  const char* compiler = "C++ compiler ";
  const char* compilerversion = "";
#endif
  msgf(st.console, 0, "Compiled with %s%s for %s%s%s%s.\n\n", compiler, compilerversion, "Unix",
       " (Linux ELF)", " on ", ZIPTOOLS_BUILD_DATE);
  msgf(st.console, 0, "Ravlin special compilation options:\n");
  static constexpr const char* BUILDOPTIONS[] = {
      "ASM_CRC",
      "NO_UNREDUCE (PKZIP 0.9x unreducing method not supported)",
      "LZW_CLEAN (PKZIP/Arvik 1.x unshrinking method not supported)",
      "SET_DIR_ATTRIB",
      "TIMESTAMP",
      "USE_EF_UT_TIME",
  };
  for (const char* option : BUILDOPTIONS) msgf(st.console, 0, "\t%s\n", option);
  msgf(st.console, 0, "\t[decryption, version %d.%d%s of %s]\n", 2, 9, "", ZIPTOOLS_DATE);
  msgf(st.console, 0, "\nRavlin and Ostrel environment options:\n");
  for (const char* name : {"RAVLIN", "RAVLINOPT", "OSTREL", "OSTRELOPT"}) {
    const char* value = std::getenv(name);
    msgf(st.console, 0, "%16s:  %s\n", name, (value && *value) ? value : "[none]");
  }
}

namespace {

// How a plain option letter changes its setting: a counter goes up by one
// and a negation counts it down; a switch is set, or cleared when negated.
enum class LetterKind { counter, setting };

// One row ties a letter to its setting through a pointer to member, so a letter that follows the
// plain rules needs a row and no code. The match is case-sensitive: c and C are different
// settings.
struct PlainLetter {
  char letter;
  LetterKind kind;
  int OptionsState::*field;
};

// parseletters tries this table before applyspecialletter, so a letter listed here would hide a
// case of the same letter there. d and P are taken out even earlier and must stay out of both.
constexpr PlainLetter PLAINLETTERS[] = {
    {'a', LetterKind::counter, &OptionsState::textconvert},
    {'c', LetterKind::setting, &OptionsState::tostdout},
    {'C', LetterKind::setting, &OptionsState::nocase},
    {'j', LetterKind::setting, &OptionsState::junkpaths},
    {'l', LetterKind::counter, &OptionsState::listlevel},
    {'L', LetterKind::setting, &OptionsState::lowercase},
    {'M', LetterKind::setting, &OptionsState::pager},
    {'n', LetterKind::setting, &OptionsState::neveroverwrite},
    {'o', LetterKind::counter, &OptionsState::overwrite},
    {'q', LetterKind::counter, &OptionsState::quiet},
    {'t', LetterKind::setting, &OptionsState::testonly},
    {'T', LetterKind::setting, &OptionsState::stampmode},
    {'u', LetterKind::setting, &OptionsState::update},
    {'V', LetterKind::setting, &OptionsState::keepversions},
    {'X', LetterKind::counter, &OptionsState::restoreowner},
    {'z', LetterKind::counter, &OptionsState::listcomment},
};

// -p adds this much quietness; its negation takes it away again.
constexpr int PIPEQUIET = 999;

// What a letter did to the parse of its argument.
enum class LetterOutcome {
  applied,      // the pending negation is used up
  keepnegation, // the pending negation stays for the next letter
  restused,     // the letter took the rest of the argument (or the next one)
  stop,         // parsing ends with the status given
};

// Applies a letter of the table; false when c is not one of them.
bool applyplainletter(OptionsState& o, char c, int negation) {
  for (const PlainLetter& rule : PLAINLETTERS) {
    if (rule.letter != c) continue;
    int& value = o.*rule.field;
    // For a switch any number of dashes clears it and two do not cancel out. A counter drops by
    // their number: with quiet at 3, "---q" has two dashes behind the leading one and leaves 1.
    if (rule.kind == LetterKind::setting)
      value = !negation;
    else if (negation)
      countdown(value, negation);
    else
      ++value;
    return true;
  }
  return false;
}

// -d and -P: the value follows the letter or is the next argument.
// Every stop here is a usage error.
LetterOutcome takevalue(ExtractorState& st, char c, int negation, const char* rest, int& count,
                        char**& arguments) {
  OptionsState& o = st.options;
  const bool isdir = c == 'd';
  const char* needmsg = isdir ? NEEDEXDIR : NEEDPASSWORD;
  if (negation) {
    msgf(st.console, MSG_ERROR | MSG_ERRCLASS, "%s", needmsg);
    return LetterOutcome::stop;
  }
  const char*& target = isdir ? o.exdir : o.password;
  if (target) {
    if (!isdir) return LetterOutcome::applied;  // a second -P is ignored
    msgf(st.console, MSG_ERROR | MSG_ERRCLASS,
         "error:  -d option used more than once (only one exdir allowed)\n");
    return LetterOutcome::stop;
  }
  if (*rest) {
    target = rest;
    return LetterOutcome::restused;
  }
  if (count < 2 || arguments[1][0] == '-') {
    msgf(st.console, MSG_ERROR | MSG_ERRCLASS, "%s", needmsg);
    return LetterOutcome::stop;
  }
  target = arguments[1];
  ++arguments;
  --count;
  return LetterOutcome::restused;
}

// The letters with rules of their own; an unknown letter is a usage error.
LetterOutcome applyspecialletter(ExtractorState& st, char c, int negation, int& count,
                                 bool& usageerror) {
  OptionsState& o = st.options;
  switch (c) {
    case 'b':
      if (!negation) o.textconvert = 0;
      return LetterOutcome::applied;
    case 'e':
    case 'x':
      return LetterOutcome::keepnegation;
    case 'f':
      o.freshen = o.update = !negation;
      return LetterOutcome::applied;
    case 'p':
      o.tostdout = negation ? 0 : 1;
      if (negation) countdown(o.quiet, PIPEQUIET); else o.quiet += PIPEQUIET;
      return LetterOutcome::applied;
    case 'U':
      o.lowercase = negation ? 1 : 0;
      return LetterOutcome::applied;
    case 'v':
      if (negation) countdown(o.listlevel, negation);
      else if (o.listlevel == 0) o.listlevel = 2;
      else ++o.listlevel;
      return LetterOutcome::applied;
    case 'h':
      showusage(st, 0);
      count = -1;
      return LetterOutcome::stop;
    case 'Z':
      msgf(st.console, MSG_ERROR | MSG_ERRCLASS,
           "error:  -Z must be first option for Ostrel mode (check RAVLIN variable?)\n");
      break;
    default:
      break;
  }
  usageerror = true;
  return LetterOutcome::keepnegation;
}

// The letters of one option argument; negation carries over between
// arguments. Returns true when parsing ends here, with its status.
bool parseletters(ExtractorState& st, int& negative, int& count, char**& arguments,
                  bool& usageerror, int& status) {
  const char* s = arguments[0] + 1;
  while (*s) {
    const char c = *s++;
    if (c == '-') {
      ++negative;
      continue;
    }
    LetterOutcome outcome = LetterOutcome::applied;
    if (c == 'd' || c == 'P') {
      outcome = takevalue(st, c, negative, s, count, arguments);
      if (outcome == LetterOutcome::stop) status = ES_USAGE;
    } else if (!applyplainletter(st.options, c, negative)) {
      outcome = applyspecialletter(st, c, negative, count, usageerror);
    }
    mirrorconsole(st);
    if (outcome == LetterOutcome::stop) return true;
    if (outcome == LetterOutcome::keepnegation) continue;
    negative = 0;
    if (outcome == LetterOutcome::restused) break;
  }
  return false;
}

// Options that exclude each other, and the ones that cancel others.
void reconcileoptions(ExtractorState& st, bool& usageerror) {
  OptionsState& o = st.options;
  if ((o.tostdout && (o.testonly || o.update)) || (o.testonly && o.update) ||
      (o.freshen && o.neveroverwrite)) {
    msgf(st.console, MSG_ERROR | MSG_ERRCLASS, "%s", COMBINATIONERROR);
    usageerror = true;
  }
  if (o.textconvert > 2) o.textconvert = 2;
  if (o.overwrite && o.neveroverwrite) {
    msgf(st.console, MSG_ERROR | MSG_ERRCLASS, "caution:  both -n and -o specified; ignoring -o\n");
    o.overwrite = 0;
  }
  if (o.pager && !isatty(1)) o.pager = 0;
  mirrorconsole(st);
}

// No archive named, or a bad option: the version screen (-v alone) or the
// usage screen.
int showscreen(ExtractorState& st, int& count, bool usageerror) {
  // With no archive name count drops from 0 to -1, the value that makes extractorrun stop. For a
  // bad option with a name present it stays at 0 or more, and the ES_USAGE result ends the run
  // instead.
  --count;
  if (count == -1 && st.options.listlevel > 1) {
    showversion(st);
    return ES_OK;
  }
  // Missing the archive name is an error unless the program was started bare; noargs was taken
  // before the environment's options were added, so those do not turn a bare start into an error.
  if (!usageerror && !st.options.noargs) usageerror = true;
  return showusage(st, usageerror);
}

}  // namespace

int parseoptions(ExtractorState& st, int& count, char**& arguments) {
  OptionsState& o = st.options;
  int negative = 0;
  bool usageerror = false;

  bool lonedash = false;  // stands for standard input when no archive follows

  --count;
  ++arguments;
  while (count > 0 && arguments[0][0] == '-') {
    int status = ES_OK;
    if (isstdinname(arguments[0])) lonedash = true;
    if (parseletters(st, negative, count, arguments, usageerror, status)) return status;
    --count;
    ++arguments;
  }
  if (count == 0 && lonedash) takestdinname(count, arguments);

  reconcileoptions(st, usageerror);
  if (count == 0 || usageerror) return showscreen(st, count, usageerror);
  o.extracting = !(o.tostdout || o.testonly || o.listlevel || o.listcomment || o.stampmode);
  --count;
  return ES_OK;
}

}  // namespace ravlin
