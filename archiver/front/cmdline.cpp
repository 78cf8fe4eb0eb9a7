// The archiver's command line: options, names, passwords, and the checks
// that the options fit together.
#include "archiver/front/cmdline.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "archiver/directory/filetimes.h"
#include "archiver/collect/names.h"
#include "archiver/directory/readarchive.h"
#include "archiver/front/errors.h"
#include "archiver/front/texts.h"
#include "common/tty.h"

namespace arvik {

namespace {

// Turns the argument words into options, an archive name and collected names. The walk is a state
// machine: argstate says what the next plain word means, and option letters change it when they
// expect an argument. Work happens during the walk, since the old archive is read as soon as it is
// named and each name is collected when met, so the order of words matters. The checks run
// afterwards, because only then is the full set of options known; they refuse conflicts, drop
// options that do not apply and fill in defaults. Refusals leave through fatal and do not return.
constexpr std::size_t passwordbuffer = 81;  // 80 characters and the end

[[noreturn]] void refuse(ArchiverState& st, const char* detail) { fatal(st, AR_BADARGS, detail); }

// The screens of -h and -L end the program before anything is written.
[[noreturn]] void endafterscreen(ArchiverState& st) {
  std::fflush(stdout);
  releaseall(st);
  std::exit(AR_SUCCESS);
}

// One name of the command line (or of standard input) to collect; word is
// what messages name.
void takename(ArchiverState& st, const char* name, const char* word) {
  // A result of -1 means nothing matched and only warns, so the remaining names are still taken;
  // any other nonzero result is a status code and ends the run.
  int r = collectname(st, name);
  if (r == -1)
    warn(st, "name not matched: ", word);
  else if (r != 0)
    fatal(st, r, word);
}

// Every line of standard input is a name (-@).
void takestdinnames(ArchiverState& st) {
  char line[namebuffersize];
  while (readname(line, stdin) != nullptr) takename(st, line, line);
  // Later plain words still count as names. No argv position exists for these, so firstnameindex
  // stays as it was and stdinnamesread is what tells checkarguments that names were given.
  st.run.argstate = AS_NAME;
  st.run.stdinnamesread = true;
}

void askencryption(ArchiverState& st) {
  char first[passwordbuffer], second[passwordbuffer];
  // The result needs no test: when no password can be read, askpassword ends in fatal.
  askpassword(st, false, first, sizeof first);
  if (first[0] == '\0') refuse(st, "zero length password not allowed");
  askpassword(st, true, second, sizeof second);
  if (std::strcmp(first, second) != 0) refuse(st, "password verification failed");
  st.options.password = std::string(first);
  // Nothing of the typed text stays behind on the stack.
  std::memset(first, 0, sizeof first);
  std::memset(second, 0, sizeof second);
}

// -t / -tt argument: yyyy-mm-dd or mmddyyyy.
void takedate(ArchiverState& st, const char* word, bool before) {
  int year = 0, month = 0, day = 0;
  // For 01022020 the first pattern reads 0102, finds no dash and fails; the second then gives
  // month 1, day 2, year 2020. If both fail, month is forced to 0, because a partial match may
  // have left a plausible value there.
  if (std::sscanf(word, "%4d-%2d-%2d", &year, &month, &day) != 3 &&
      std::sscanf(word, "%2d%2d%4d", &month, &day, &year) != 3)
    month = 0;
  if (month < 1 || month > 12 || day < 1 || day > 31)
    refuse(st, before ? "invalid date entered for -tt option" : "invalid date entered for -t option");
  DosDateTime d = makedostime(year, month, day, 0, 0, 0);
  (before ? st.options.datebefore : st.options.datefrom) = d;
}

void setaction(ArchiverState& st, int action) {
  // RA_ADD stands for no action chosen yet, so a second action letter is refused even when it
  // repeats the first, as in -d -d.
  if (st.options.runaction != RA_ADD) refuse(st, "specify just one action");
  st.options.runaction = action;
}

// The letters of one option word; datebefore tells the date argument
// still to come whether -t or -tt asked for it.
void takeoptions(ArchiverState& st, const char* word, bool& datebefore) {
  OptionsState& o = st.options;
  RunState& r = st.run;
  // Letters take effect from left to right, and one that expects an argument only sets argstate:
  // the argument is the next word, not the rest of this one.
  for (const char* p = word + 1; *p != '\0'; ++p) {
    switch (*p) {
      case '0':
        o.methodchoice = 0;
        o.deflatelevel = 0;
        break;
      case '1': case '2': case '3': case '4': case '5': case '6': case '7': case '8': case '9':
        o.deflatelevel = *p - '0';
        break;
      case '@':
        // Standard input now supplies names, so comments can no longer be read from it.
        st.run.commentinput = nullptr;
        // Before the archive is known the names cannot be collected yet; takearchive reads them
        // once the old archive is loaded.
        if (r.argstate <= AS_DATE) {
          r.stdinnamespending = true;
        } else {
          if (o.archivename == "-") refuse(st, "can't use - and -@ together");
          takestdinnames(st);
        }
        break;
      case 'A': o.adjustoffsets = true; break;
      case 'b':
        o.tempdirgiven = true;
        if (r.argstate != AS_ARCHIVE) refuse(st, "use -b before zip file name");
        r.argstate = AS_TEMPDIR;
        break;
      case 'c': o.editentrycomments = true; break;
      case 'd': setaction(st, RA_DELETE); break;
      case 'D': o.adddirentries = false; break;
      case 'e':
        if (o.aes) refuse(st, "do not specify both -e and -E");
        o.traditionalasked = true;
        // A password already given with -P is used without asking.
        if (!o.password) askencryption(st);
        break;
      case 'E':
        if (o.traditionalasked) refuse(st, "do not specify both -e and -E");
        o.aes = true;
        if (!o.password) askencryption(st);
        break;
      case 'f': setaction(st, RA_FRESHEN); break;
      case 'F': ++o.repairlevel; break;
      case 'g': r.growrequested = true; break;
      case 'h': case 'H': case '?':
        // No break is needed, as endafterscreen does not return.
        showhelp();
        endafterscreen(st);
      case 'i': case 'x':
        // In -i@list the rest of the word is a file name, so its characters must not be read as
        // option letters.
        if (p[1] == '@' && p[2] != '\0') return;  // a pattern file, read already
        if (o.archivename.empty()) refuse(st, "use -x or -i after name of zipfile");
        r.argstate = AS_PATTERNS;
        break;
      case 'j': o.keeppaths = false; break;
      case 'J': o.droppreamble = true; break;
      case 'k': o.msdosnames = true; break;
      case 'l': ++o.lineconversion; break;
      case 'L':
        showlicence();
        endafterscreen(st);
      case 'm': o.movefiles = true; break;
      // Emptying the optional makes walkarguments take the next plain word as the suffix list,
      // whatever argstate says.
      case 'n': o.nocompresssuffixes.reset(); break;
      case 'o': o.stampwithlatest = true; break;
      case 'p': break;
      case 'P':
        if (r.argstate != AS_ARCHIVE) refuse(st, "use -P before zip file name");
        if (o.password) refuse(st, "can only have one -P");
        r.argstate = AS_PASSWORD;
        break;
      case 'q':
        o.showprogress = false;
        // Stops at 0, so extra -q letters do not cancel a later -v.
        if (o.verbosity > 0) --o.verbosity;
        break;
      case 'r':
        if (o.recursemode == RECURSE_PATTERNS) refuse(st, "do not specify both -r and -R");
        o.recursemode = RECURSE_DIRS;
        break;
      case 'R':
        if (o.recursemode == RECURSE_DIRS) refuse(st, "do not specify both -r and -R");
        o.recursemode = RECURSE_PATTERNS;
        break;
      case 't':
        // The flag belongs to walkarguments and outlives this word, so that the date in the next
        // word reaches the right field. For -tt the second letter is skipped here, or it would
        // count as another -t.
        datebefore = p[1] == 't';
        if (datebefore) ++p;
        // A date field of 0 means not given yet.
        if ((datebefore ? o.datebefore : o.datefrom) != 0)
          refuse(st, datebefore ? "can only have one -tt" : "can only have one -t");
        r.argstate = AS_DATE;
        break;
      case 'T': o.testwhendone = true; break;
      case 'u': setaction(st, RA_UPDATE); break;
      case 'v':
        o.showprogress = true;
        ++o.verbosity;
        break;
      case 'X': o.writeextras = false; break;
      case 'y': o.storesymlinks = true; break;
      case 'z': o.editarchivecomment = true; break;
      default: {
        // The text needs 18 bytes with its letter and terminator, so 32 are enough.
        char detail[32];
        std::snprintf(detail, sizeof detail, "no such option: %c", *p);
        refuse(st, detail);
      }
    }
  }
}

// The archive name: read the old archive at once, then the names pending
// from -@.
void takearchive(ArchiverState& st, const char* word) {
  std::optional<std::string> name = defaultsuffix(st, word);
  if (!name) fatal(st, AR_NOMEMORY, "was processing arguments");
  // Stored before readarchive, which receives nothing but the state.
  st.options.archivename = std::move(*name);
  int r = readarchive(st);
  if (r != 0) fatal(st, r, st.options.archivename.c_str());
  st.run.argstate = AS_FIRSTNAME;
  if (st.run.stdinnamespending) {
    takestdinnames(st);
    st.run.stdinnamespending = false;
  }
  // Comes last because takestdinnames leaves AS_NAME behind; with -R the next plain word must be
  // met in AS_RECURSE.
  if (st.options.recursemode == RECURSE_PATTERNS) st.run.argstate = AS_RECURSE;
}

}  // namespace

int askpassword(ArchiverState& st, bool verify, char* buffer, std::size_t size) {
  const char* prompt = verify ? "Verify password: " : "Enter password: ";
  if (readpassword(st.run.echoslot, prompt, buffer, size) != nullptr) return 0;
  // No answer: either there is no terminal at all, or the input ended at
  // the question (Ctrl-D), which gave no password, or none to verify with.
  int tty = ::open("/dev/tty", O_RDONLY | O_NOCTTY | O_CLOEXEC);
  if (tty < 0) fatal(st, AR_BADARGS, "stderr is not a tty");
  ::close(tty);
  fatal(st, AR_BADARGS, verify ? "password verification failed" : "zero length password not allowed");
}

std::optional<std::string> defaultsuffix(const ArchiverState& st, const char* name) {
  std::string result(name);
  // Tested when the archive name is met, so -A has an effect here only if it comes earlier on the
  // line.
  if (st.options.adjustoffsets) return result;
  std::size_t slash = result.rfind('/');
  // Only the last component counts: in dir.v1/data the search starts at index 7, finds no dot and
  // gives dir.v1/data.zip, while data.tar stays as it is.
  std::size_t last = slash == std::string::npos ? 0 : slash + 1;
  if (result.find('.', last) == std::string::npos) result += ".zip";
  return result;
}

void archivetostdout(ArchiverState& st) {
  // Standard output will carry the archive, so messages must go elsewhere before anything more is
  // printed.
  st.run.messagestream = stderr;
  if (::isatty(STDOUT_FILENO)) refuse(st, "cannot write zip file to terminal");
  st.options.archivename.assign(1, '-');
  int r = readarchive(st);
  if (r != 0) fatal(st, r, st.options.archivename.c_str());
}

void walkarguments(ArchiverState& st) {
  OptionsState& o = st.options;
  RunState& r = st.run;
  bool datebefore = false;
  for (int i = 1; i < r.argc; ++i) {
    const char* word = r.argv[i];
    // A lone dash is the archive on standard output when an archive name is due, and standard
    // input as data when a name is due.
    if (word[0] == '-' && word[1] == '\0') {
      switch (r.argstate) {
        case AS_ARCHIVE:
          archivetostdout(st);
          r.argstate = AS_FIRSTNAME;
          if (r.stdinnamespending) refuse(st, "can't use - and -@ together");
          break;
        case AS_TEMPDIR: refuse(st, "invalid path");
        case AS_DATE: refuse(st, "invalid time");
        case AS_FIRSTNAME:
        case AS_NAME:
          r.commentinput = nullptr;
          takename(st, word, word);
          if (r.argstate == AS_FIRSTNAME) {
            // The walk starts at index 1, so 0 can mean that no name was given on the command
            // line.
            r.firstnameindex = i;
            r.argstate = AS_NAME;
          }
          break;
        default: break;
      }
      continue;
    }
    if (word[0] == '-') {
      takeoptions(st, word, datebefore);
      continue;
    }

    // Tested ahead of argstate: in -n .gz out.zip the first plain word becomes the suffix list and
    // out.zip is still taken as the archive.
    if (!o.nocompresssuffixes) {
      o.nocompresssuffixes = std::string(word);
      continue;
    }
    if (r.argstate == AS_PATTERNS) return;
    if (r.argstate == AS_RECURSE) {
      // With -R the words are patterns, so the current directory is collected in their place and
      // the walk stops at the first of them.
      takename(st, ".", word);
      if (r.firstnameindex == 0) r.firstnameindex = i;
      return;
    }
    // Cases that continue have settled argstate themselves; those that break consumed an option's
    // argument and need it restored below. For -b /tmp out.zip a.txt, /tmp is stored, the state
    // returns to AS_ARCHIVE, out.zip moves it to AS_FIRSTNAME, and a.txt sets firstnameindex to 4.
    switch (r.argstate) {
      case AS_ARCHIVE:
        takearchive(st, word);
        continue;
      case AS_TEMPDIR: o.tempdirectory = std::string(word); break;
      case AS_DATE: takedate(st, word, datebefore); break;
      case AS_FIRSTNAME:
      case AS_NAME:
        takename(st, word, word);
        if (r.argstate == AS_FIRSTNAME) {
          r.firstnameindex = i;
          r.argstate = AS_NAME;
        }
        continue;
      case AS_PASSWORD: o.password = std::string(word); break;
      default: continue;
    }
    // After an option's argument the walk goes on where it was.
    r.argstate = o.archivename.empty() ? AS_ARCHIVE : r.firstnameindex != 0 ? AS_NAME : AS_FIRSTNAME;
  }
}

void checkarguments(ArchiverState& st) {
  OptionsState& o = st.options;
  RunState& r = st.run;
  DirectoryState& d = st.directory;
  bool patterns = st.collect.patterncount != 0;

  // The walk ended while one of these options was still waiting for its word.
  if (r.argstate == AS_PASSWORD || r.argstate == AS_TEMPDIR)
    refuse(st, "missing argument for -b or -P");
  // Names read with -@ have no position on the command line; they are
  // names to select from all the same.
  bool namesgiven = r.firstnameindex != 0 || r.stdinnamesread;
  if (patterns && !namesgiven &&
      (o.archivename.empty() || (o.runaction != RA_UPDATE && o.runaction != RA_FRESHEN)))
    refuse(st, "nothing to select from");
  if (o.archivename.empty()) {
    // Without an archive name the program acts as a filter, from standard input to standard
    // output. This sets archivename to a dash, which the later checks on standard output rely on.
    archivetostdout(st);
    r.commentinput = nullptr;
    takename(st, "-", "-");
    r.argstate = AS_NAME;
    if (r.stdinnamespending) refuse(st, "can't use - and -@ together");
  }
  // Update and freshen without any name work on every old entry.
  if ((o.runaction == RA_UPDATE || o.runaction == RA_FRESHEN) && r.argstate != AS_NAME &&
      !namesgiven) {
    // With patterns only the matching entries are marked; without them, all are.
    for (ArchiveEntry* e = d.entrylist; e != nullptr; e = e->next)
      e->mark = patterns ? (selectname(st, e->displayname.c_str()) ? 1 : 0) : 1;
  }
  int dup = checkduplicates(st);
  if (dup == AR_BADARGS) refuse(st, "cannot repeat names in zip file");
  if (dup != 0) fatal(st, dup, "was processing list of files");
  delete[] d.sortedentries;
  // Must be null, because releaseall deletes this array again.
  d.sortedentries = nullptr;
  st.collect.entryindex.reset();

  // Must precede the next step: here an empty optional still means that -n got no argument,
  // whereas below the list is emptied on purpose.
  if (!o.nocompresssuffixes) refuse(st, "missing suffix list");
  if (o.deflatelevel == 9 || *o.nocompresssuffixes == ";" || *o.nocompresssuffixes == ":")
    o.nocompresssuffixes.reset();

  if (o.runaction == RA_DELETE &&
      (o.methodchoice == 0 || o.movefiles || o.recursemode != RECURSE_NONE || o.password ||
       o.editentrycomments || o.editarchivecomment)) {
    warn(st, "invalid option(s) used with -d; ignored.", "");
    // Undoes -0 only, so a level chosen with another digit is left alone.
    if (o.methodchoice == 0) {
      o.methodchoice = -1;
      o.deflatelevel = 6;
    }
    o.movefiles = false;
    o.recursemode = RECURSE_NONE;
    o.password.reset();
    o.editentrycomments = false;
    o.editarchivecomment = false;
  }
  if (o.storesymlinks && o.msdosnames) {
    warn(st, "can't use -y with -k, -y ignored", "");
    o.storesymlinks = false;
  }
  if (o.repairlevel != 0 && o.adjustoffsets) warn(st, "can't use -F with -A, -F ignored", "");
  if (o.testwhendone && o.archivename == "-") {
    warn(st, "can't use -T on stdout, -T ignored", "");
    o.testwhendone = false;
  }
  if (o.archivename == "-" && (o.runaction != RA_ADD || r.growrequested))
    refuse(st, "can't use -d,-f,-u or -g on stdout\n");
  // Only a warning, with the archive name as its text; the run goes on.
  if (d.entrycount == 0 && (o.runaction != RA_ADD || r.growrequested))
    warn(st, o.archivename.c_str(), " not found or empty");
  if (!o.tempdirgiven) {
    // Without -b, backup/old.zip gives backup as the temporary directory; a name with no slash
    // leaves it unset.
    std::size_t slash = o.archivename.rfind('/');
    if (slash != std::string::npos) o.tempdirectory = o.archivename.substr(0, slash);
  }
}

}  // namespace arvik
