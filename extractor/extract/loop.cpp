// The pass over one archive: central headers read a block at a time,
// entries selected, their local headers found and checked, output names and
// the replace question settled, each entry extracted or tested, deferred
// directory attributes set and the summary written.
#include "extractor/extract/loop.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/boundedsum.h"
#include "common/namelist.h"
#include "common/records.h"
#include "extractor/extract/answer.h"
#include "extractor/extract/aesdecrypt.h"
#include "extractor/extract/decrypt.h"
#include "extractor/extract/deferreddirs.h"
#include "extractor/extract/entrytimes.h"
#include "extractor/extract/freshnames.h"
#include "extractor/extract/mapname.h"
#include "extractor/extract/member.h"
#include "extractor/extract/outputfile.h"
#include "extractor/extract/overlap.h"
#include "extractor/extract/pathbuilder.h"
#include "extractor/extract/workers.h"
#include "extractor/messages/messages.h"
#include "extractor/messages/printable.h"
#include "extractor/reading/entrycounter.h"
#include "extractor/reading/headers.h"
#include "extractor/reading/input.h"
#include "extractor/reading/zip64end.h"

namespace ravlin {

namespace {

constexpr const char* advice =
    "  (please check that you have transferred or created the zipfile in the\n"
    "  appropriate BINARY mode and that you have compiled Ravlin properly)\n";

// Positions the input at file position pos the way seekarchive does (the
// block already in the buffer only moves the read pointer). false when the
// block cannot be read.
bool positionat(ExtractorState& st, std::int64_t pos) {
  return seekfile(st, pos, true) == ES_OK;
}

// Central and local passes share these; kept together so the helpers below
// read like the steps they are.
struct Pass {
  int status = ES_OK;
  unsigned visited = 0;
  unsigned unsupported = 0;
  unsigned badpassword = 0;
  DeferredDirs dirs;               // directories created, set at the end
  int* includemarks = nullptr;
  int* excludemarks = nullptr;
  NameList includelist, excludelist;
  std::int64_t oldextrabytes = 0;  // compensation put aside by a re-compensation
  DataRanges ranges;               // local header and data of each entry visited

  void raise(int s) { status = worse(status, s); }
  ~Pass() {
    std::free(includemarks);
    std::free(excludemarks);
  }
};

// Keeps the central header's name, from its Unicode path block when one
// applies, as the entry's.
void centralname(ExtractorState& st) {
  EntryInfo& e = *st.headers.current;
  useunicodepath(st);
  e.name = st.headers.filename;
  e.storedname.assign(st.headers.storedname, st.headers.storednamelength);
}

// The entry is written, tested and reported under the name the listing
// shows and the patterns selected: a local header whose stored name, or
// whose own Unicode path, says otherwise is warned about and overruled.
void localname(ExtractorState& st, Pass& pass) {
  EntryInfo& e = *st.headers.current;
  const std::string_view stored(st.headers.storedname, st.headers.storednamelength);
  const char* differing = nullptr;
  if (stored != e.storedname)
    differing = "name";
  else if (useunicodepath(st) && e.name != st.headers.filename)
    differing = "Unicode path";
  if (differing != nullptr) {
    char localshown[PRINTABLEWIDTH * MAX_NAME_LENGTH + 1];
    printablename(st.headers.filename, localshown);
    std::memcpy(st.headers.filename, e.name.c_str(), e.name.size() + 1);
    msgf(st.console, MSG_ERROR | MSG_ERRCLASS,
         "warning:  file #%u (%s):  its local %s (%s) differs; the central name is used\n",
         pass.visited, shown(st, st.headers.filename), differing, localshown);
    pass.raise(ES_WARN);
    return;
  }
  std::memcpy(st.headers.filename, e.name.c_str(), e.name.size() + 1);
}

// Reads name, extra field and comment of a central header (local: name
// and extra field). false when the entry's data cannot be trusted further.
bool readfields(ExtractorState& st, Pass& pass, bool central) {
  const char* where = central ? "central" : "local";
  unsigned namelen = central ? st.headers.centralheader.namelen : st.headers.localheader.namelen;
  unsigned extralen = central ? st.headers.centralheader.extralen : st.headers.localheader.extralen;
  int r = readfield(st, namelen, RF_NAME);
  if (r > ES_WARN) {
    pass.raise(r);
    msgf(st.console, MSG_ERROR | MSG_ERRCLASS,
         "%s:  bad filename length (%s)\n", shown(st, st.headers.filename), where);
    return false;
  }
  pass.raise(r);
  r = readfield(st, extralen, RF_EXTRA);
  if (r > ES_WARN) {
    pass.raise(r);
    msgf(st.console, MSG_ERROR | MSG_ERRCLASS,
         "%s:  bad extra field length (%s)\n", shown(st, st.headers.filename), where);
    return false;
  }
  pass.raise(r);
  if (!central) {
    localname(st, pass);
    return true;
  }
  centralname(st);
  r = readfield(st, st.headers.centralheader.commentlen, RF_SKIP);
  if (r > ES_WARN) {
    pass.raise(r);
    msgf(st.console, MSG_ERROR | MSG_FRESHLINE | MSG_ERRCLASS,
         "%s:  bad file comment length\n", shown(st, st.headers.filename));
    return false;
  }
  pass.raise(r);
  return true;
}

// The outcome of applying an entry's 0x0001 block: false (reported) when
// the block is too short for the sizes the header marks.
bool zip64fields(ExtractorState& st, Pass& pass, int applied, const char* where) {
  if (applied == ES_OK) return true;
  msgf(st.console, MSG_ERROR | MSG_ERRCLASS, "%s:  Zip64 extra field too short (%s)\n",
       shown(st, st.headers.filename), where);
  pass.raise(ES_ERR);
  return false;
}

bool selected(ExtractorState& st, Pass& pass) {
  if (st.options.selectall) return true;
  const char* name = st.headers.filename;
  if (st.options.includecount > 0) {
    std::size_t i = pass.includelist.firstmatch(name);
    if (i == NameList::nomatch) return false;
    if (pass.includemarks != nullptr) pass.includemarks[i] = 1;
  }
  std::size_t i = pass.excludelist.firstmatch(name);
  if (i == NameList::nomatch) return true;
  if (pass.excludemarks != nullptr) pass.excludemarks[i] = 1;
  return false;
}

// What the local pass does with one entry after finding its local header.
enum class Outcome { next, endpass };

// Finds the entry's local header; handles the re-compensation for bytes in
// front of the archive. true when the signature was found.
bool findlocal(ExtractorState& st, Pass& pass, Outcome& outcome) {
  auto& drv = st.driver;
  const EntryInfo& e = *st.headers.current;
  const unsigned number = pass.visited;
  outcome = Outcome::next;

  std::int64_t pos = fileposition(e.offset, drv.extrabytes);
  if (pos < 0) {
    msgf(st.console, MSG_ERROR | MSG_ERRCLASS,
         "error [%s]:  attempt to seek before beginning of zipfile\n%s",
         drv.archivefile, advice);
    if (!(pass.visited == 1 && drv.extrabytes != 0)) {
      pass.raise(ES_BADERR);
      return false;
    }
    pass.raise(ES_ERR);
    msgf(st.console, MSG_ERROR | MSG_ERRCLASS, "  (attempting to re-compensate)\n");
    pass.oldextrabytes = drv.extrabytes;
    drv.extrabytes = 0;
    pos = fileposition(e.offset, 0);
    if (pos < 0) {
      msgf(st.console, MSG_ERROR | MSG_ERRCLASS,
           "error [%s]:  attempt to seek before beginning of zipfile\n%s",
           drv.archivefile, advice);
      pass.raise(ES_BADERR);
      return false;
    }
  }
  unsigned char sig[4];
  if (!positionat(st, pos)) {
    msgf(st.console, MSG_ERROR | MSG_ERRCLASS,
         "file #%u:  bad zipfile offset (%s):  %" PRId64 "\n", number, "lseek",
         pos & ~static_cast<std::int64_t>(INPUT_BUFFER_SIZE - 1));
    pass.raise(ES_BADERR);
    return false;
  }
  if (readbytes(st, sig, 4) == 0) {
    msgf(st.console, MSG_ERROR | MSG_ERRCLASS,
         "file #%u:  bad zipfile offset (%s):  %" PRId64 "\n", number, "EOF", pos);
    pass.raise(ES_BADERR);
    return false;
  }
  if (le32(sig) == LOCAL_SIG) return true;

  msgf(st.console, MSG_ERROR | MSG_ERRCLASS, "file #%u:  bad zipfile offset (%s):  %" PRId64 "\n", number,
       "local header sig", pos);
  pass.raise(ES_ERR);
  const bool retry = (pass.visited == 1 && drv.extrabytes != 0) ||
                     (drv.extrabytes == 0 && pass.oldextrabytes != 0);
  if (!retry) return false;

  msgf(st.console, MSG_ERROR | MSG_ERRCLASS, "  (attempting to re-compensate)\n");
  if (drv.extrabytes != 0) {
    pass.oldextrabytes = drv.extrabytes;
    drv.extrabytes = 0;
  } else {
    drv.extrabytes = pass.oldextrabytes;
  }
  pos = fileposition(e.offset, drv.extrabytes);
  if (pos < 0) {
    msgf(st.console, MSG_ERROR, "error [%s]:  attempt to seek before beginning of zipfile\n%s",
         drv.archivefile, advice);
    pass.raise(ES_BADERR);
    outcome = Outcome::endpass;
    return false;
  }
  if (!positionat(st, pos)) {
    pass.raise(ES_TRUNCATED);
    outcome = Outcome::endpass;
    return false;
  }
  std::size_t got = readbytes(st, sig, 4);
  if (got == 0 || le32(sig) != LOCAL_SIG) {
    msgf(st.console, MSG_ERROR | MSG_ERRCLASS, "file #%u:  bad zipfile offset (%s):  %" PRId64 "\n", number,
         got == 0 ? "EOF" : "local header sig", pos);
    pass.raise(ES_BADERR);
    return false;
  }
  return true;
}

// Reads a line typed as a new name into filename; false at end of input.
bool readnewname(ExtractorState& st) {
  char* name = st.headers.filename;
  for (;;) {
    msgf(st.console, MSG_ERROR | MSG_QUESTION, "new name: ");
    if (!readanswer(name, static_cast<int>(NAMEMAX) + 1)) return false;
    std::size_t n = std::strlen(name);
    if (n > 0 && name[n - 1] == '\n') name[--n] = '\0';
    if (n > 0) return true;
  }
}

enum class Decision { extract, skip, rename };

// The replace question; the answers A and N change the options for the rest
// of the run.
Decision askreplace(ExtractorState& st, Pass& pass) {
  auto& opt = st.options;
  for (;;) {
    msgf(st.console, MSG_ERROR | MSG_QUESTION, "replace %s? [y]es, [n]o, [A]ll, [N]one, [r]ename: ",
         shown(st, st.headers.filename));
    char answer[10];
    if (!readanswer(answer, 9)) {
      msgf(st.console, MSG_ERROR, " NULL\n(assuming [N]one)\n");
      answer[0] = 'N';
      pass.raise(ES_WARN);
    }
    switch (answer[0]) {
      case 'y':
      case 'Y':
        return Decision::extract;
      case 'n':
        return Decision::skip;
      case 'A':
        opt.overwrite = 1;
        opt.neveroverwrite = 0;
        return Decision::extract;
      case 'N':
        opt.overwrite = 0;
        opt.neveroverwrite = 1;
        return Decision::skip;
      case 'r':
      case 'R':
        return Decision::rename;
      default:
        msgf(st.console, MSG_ERROR, "error:  invalid response [%c]\n", answer[0]);
        break;
    }
  }
}

// Settles the output name and the overwrite question. true to extract.
bool settlename(ExtractorState& st, Pass& pass) {
  auto& opt = st.options;
  st.extract.outputabsent = 0;
  const EntryInfo& e = *st.headers.current;
  int typed = 0;
  for (;;) {
    char* name = st.headers.filename;
    if (e.host == HOST_FAT && std::strchr(name, '/') == nullptr && std::strchr(name, '\\') != nullptr) {
      for (char* p = name; *p != '\0'; ++p)
        if (*p == '\\') *p = '/';
      if (!st.extract.backslashwarned) {
        st.extract.backslashwarned = 1;
        msgf(st.console, MSG_ERROR | MSG_FRESHLINE,
             "warning:  %s appears to use backslashes as path separators\n",
             st.driver.archivefile);
        pass.raise(ES_WARN);
      }
    }
    int r = mapname(st, typed);
    if (r == MN_CREATEDDIR) {
      pass.raise(deferdir(st, pass.dirs));
      return false;
    }
    if (r == MN_VOLUMELABEL) {
      msgf(st.console, MSG_ERROR, "   skipping: %-22s  %svolume label\n", shownfield(st, name), "");
      return false;
    }
    if (r == 2) return false;
    if (r > 2) {
      pass.raise(ES_ERR);
      return false;
    }

    // An earlier entry of the same name may still be with a worker: what
    // stands there is looked at once the file is made and has its times.
    waitforoutput(st, name);
    int existing = checkexisting(st, name);
    if (existing < 0) {
      if (opt.freshen && !typed) return false;
      st.extract.outputabsent = 1;
      return true;
    }
    if (opt.neveroverwrite) return false;
    if (existing == 1 && opt.update && !typed) return false;
    if (opt.overwrite) return true;
    switch (askreplace(st, pass)) {
      case Decision::extract:
        return true;
      case Decision::skip:
        return false;
      case Decision::rename:
        if (!readnewname(st)) {
          // End of input at the new-name prompt counts like end of input at
          // the question: none from now on.
          msgf(st.console, MSG_ERROR, " NULL\n(assuming [N]one)\n");
          opt.overwrite = 0;
          opt.neveroverwrite = 1;
          pass.raise(ES_WARN);
          return false;
        }
        typed = 1;
        break;
    }
  }
}

// Takes up the local header and data of the entry whose fields were just
// read; false (after a warning) when they overlap an entry's visited before.
bool claimdata(ExtractorState& st, Pass& pass) {
  const DecodedLocal& local = st.headers.localheader;
  const std::int64_t datastart = archiveoffset(st);
  const std::int64_t headerstart =
      datastart - static_cast<std::int64_t>(LOCAL_SIZE + local.namelen + local.extralen);
  const std::uint64_t start = headerstart > 0 ? static_cast<std::uint64_t>(headerstart) : 0;
  const std::uint64_t end = boundedsum(static_cast<std::uint64_t>(datastart), local.compsize);
  const DataRanges::Range* other = pass.ranges.claim(start, end, pass.visited, st.headers.filename);
  if (other == nullptr) return true;
  char othershown[PRINTABLEWIDTH * MAX_NAME_LENGTH + 1];
  msgf(st.console, MSG_ERROR | MSG_ERRCLASS,
       "warning:  skipping file #%u (%s):  its data overlap those of file #%u (%s)\n",
       pass.visited, shown(st, st.headers.filename), other->number,
       printablename(other->name.c_str(), othershown));
  pass.raise(ES_WARN);
  return false;
}

// One entry of the local pass.
Outcome visit(ExtractorState& st, Pass& pass) {
  const auto& opt = st.options;
  Outcome outcome;
  if (workerwritefailed(st)) {
    pass.raise(drainworkers(st));
    if (st.extract.workerended) return Outcome::endpass;
  }
  if (!findlocal(st, pass, outcome)) return outcome;

  int r = decodelocal(st);
  if (r != 0) {
    msgf(st.console, MSG_ERROR | MSG_FRESHLINE | MSG_ERRCLASS,
         "file #%u:  bad local header\n", pass.visited);
    pass.raise(r);
    return Outcome::next;
  }
  if (!readfields(st, pass, false)) return Outcome::next;
  if (!zip64fields(st, pass, applylocalzip64(st), "local")) return Outcome::next;
  if (!claimdata(st, pass)) return Outcome::next;

  if (st.headers.current->flags & EI_ENCRYPTED) {
    // Without a password given, one may be asked for: everything before
    // this entry is written first.
    if (opt.password == nullptr) {
      pass.raise(drainworkers(st));
      if (st.extract.workerended) return Outcome::endpass;
    }
    r = preparedecrypt(st, opt.password);
    if (r == 1) {
      if (!opt.quiet)
        msgf(st.console, MSG_ERROR | MSG_ERRCLASS,
             "   skipping: %-22s  incorrect password\n", shownfield(st, st.headers.filename));
      ++pass.badpassword;
      return Outcome::next;
    }
    if (r == DECRYPT_SHORTDATA) {
      msgf(st.console, MSG_ERROR | MSG_FRESHLINE | MSG_ERRCLASS, "  error:  invalid compressed data to %s %s\n",
           decodeverb(entrymethod(st)), shown(st, st.headers.filename));
      pass.raise(ES_ERR);
      return Outcome::next;
    }
    if (r != 0) {
      pass.raise(r);
      msgf(st.console, MSG_ERROR | MSG_ERRCLASS,
           "   skipping: %-22s  unable to get password\n", shownfield(st, st.headers.filename));
      return Outcome::next;
    }
  }

  if (!opt.testonly && !opt.tostdout) {
    // Nothing can be written under an empty name; its data may still be
    // tested or sent to standard output.
    if (st.headers.filename[0] == '\0') {
      msgf(st.console, MSG_ERROR | MSG_ERRCLASS,
           "warning:  file #%u has an empty filename--skipping.\n", pass.visited);
      pass.raise(ES_WARN);
      return Outcome::next;
    }
    if (!settlename(st, pass)) return Outcome::next;
    // Replacing a file cannot be taken back: it waits until every earlier
    // entry is reported, so that a write error answered by stopping leaves
    // the old file as a single-threaded run would.
    if (!st.extract.outputabsent && workeroutstanding(st)) {
      pass.raise(drainworkers(st));
      if (st.extract.workerended) return Outcome::endpass;
    }
  }

  st.extract.diskfull = 0;
  pass.raise(extractmember(st));
  if (st.extract.diskfull == 2) return Outcome::endpass;
  return Outcome::next;
}

void testsummary(ExtractorState& st, const Pass& pass) {
  const unsigned tested = pass.visited - pass.badpassword;
  const char* archive = st.driver.archivefile;
  if (pass.status != ES_OK)
    msgf(st.console, 0, "At least one %serror was detected in %s.\n",
         pass.status == ES_WARN ? "warning-" : "", archive);
  else if (tested == 0)
    msgf(st.console, 0, "Caution:  zero files tested in %s.\n", archive);
  else if (st.options.selectall && pass.unsupported + pass.badpassword == 0)
    msgf(st.console, 0, "No errors detected in compressed data of %s.\n", archive);
  else
    msgf(st.console, 0, "No errors detected in %s for the %u file%s tested.\n", archive, tested,
         tested == 1 ? "" : "s");
  if (pass.unsupported != 0)
    msgf(st.console, 0, "%u file%s skipped because of unsupported compression or encoding.\n",
         pass.unsupported, pass.unsupported == 1 ? "" : "s");
  if (pass.badpassword != 0)
    msgf(st.console, 0, "%u file%s skipped because of incorrect password.\n", pass.badpassword,
         pass.badpassword == 1 ? "" : "s");
}

}  // namespace

int checkexisting(ExtractorState& st, const char* name) {
  struct stat sb;
  struct stat lsb;
  // Looked up in the directory the output is made in, as createoutput
  // makes it, rather than along the whole path again.
  const int dir = outputdirectory(st);
  const std::size_t leafat = st.extract.leafoffset;
  if (knownfree(st, name, leafat)) return -1;
  const char* leaf = leafat <= std::strlen(name) ? name + leafat : name;
  // Without following first: for anything but a link it tells all that
  // following would, and a name that is free costs one call.
  const bool linkfound = ::fstatat(dir, leaf, &lsb, AT_SYMLINK_NOFOLLOW) == 0;
  if (!linkfound) return -1;
  const bool found = S_ISLNK(lsb.st_mode) ? ::fstatat(dir, leaf, &sb, 0) == 0 : (sb = lsb, true);
  const bool tell = !st.options.quiet && !st.options.overwrite;
  if (found && !S_ISLNK(lsb.st_mode)) {
    EntryTimes t = entrytimes(st);
    std::int64_t disktime = sb.st_mtime;
    std::int64_t archivetime = t.modtime;
    if (!t.havemodtime) {
      // DOS times have two-second steps: an odd disk time rounds up.
      if ((disktime & 1) && disktime < INT64_MAX) ++disktime;
      archivetime = static_cast<std::int64_t>(unixfromdos(st.headers.localheader.dostime));
    }
    return archivetime <= disktime ? 1 : 0;
  }
  if (found) {
    if (tell) msgf(st.console, 0, "%s exists and is a symbolic link%s.\n", shown(st, name), "");
    return 0;
  }
  if (tell) msgf(st.console, 0, "%s exists and is a symbolic link%s.\n", shown(st, name), " with no real file");
  return 0;
}

int extractentries(ExtractorState& st) {
  auto& opt = st.options;
  auto& hd = st.headers;
  Pass pass;

  hd.current = &hd.entries[0];
  EntryCounter counter(st);
  bool more = true;
  st.decrypt.newarchive = 1;
  st.extract.backslashwarned = 0;

  const bool nocase = opt.nocase != 0;
  if (opt.includecount > 0)
    pass.includelist = NameList({opt.includes, static_cast<std::size_t>(opt.includecount)}, nocase);
  if (opt.excludecount > 0)
    pass.excludelist = NameList({opt.excludes, static_cast<std::size_t>(opt.excludecount)}, nocase);
  if (opt.includecount > 0)
    pass.includemarks = static_cast<int*>(std::calloc(static_cast<std::size_t>(opt.includecount), sizeof(int)));
  if (opt.excludecount > 0)
    pass.excludemarks = static_cast<int*>(std::calloc(static_cast<std::size_t>(opt.excludecount), sizeof(int)));

  startworkers(st);
  bool reading = true;
  for (unsigned blocknumber = 0; reading && more; ++blocknumber) {
    unsigned count = 0;
    while (count < ENTRYBLOCK) {
      if (!(more = counter.next(st))) break;
      hd.current = &hd.entries[count];
      unsigned char sig[4];
      if (readbytes(st, sig, 4) == 0) {
        pass.raise(ES_TRUNCATED);
        reading = false;
        break;
      }
      if (le32(sig) != CENTRAL_SIG) {
        msgf(st.console, MSG_ERROR | MSG_ERRCLASS,
             "error:  expected central file header signature not found (file #%u).\n",
             64 * blocknumber + count + 1);
        msgf(st.console, MSG_ERROR | MSG_ERRCLASS, "%s", advice);
        pass.raise(ES_BADERR);
        reading = false;
        break;
      }
      int r = readcentral(st);
      if (r != 0) {
        pass.raise(r);
        reading = false;
        break;
      }
      if (!readfields(st, pass, true)) {
        reading = false;
        break;
      }
      if (!selected(st, pass)) continue;
      if (!zip64fields(st, pass, applycentralzip64(st), "central")) continue;
      if (checkentry(st))
        ++count;
      else
        ++pass.unsupported;
    }

    // The directory is resumed from here after the local headers.
    const std::int64_t savedstart = st.input.bufferstart;
    const std::ptrdiff_t savedoffset = st.input.inptr - st.input.inbuf;

    for (unsigned i = 0; i < count; ++i) {
      ++pass.visited;
      hd.current = &hd.entries[i];
      st.extract.lastentry = !more && i + 1 == count;
      if (visit(st, pass) == Outcome::endpass || st.extract.workerended) {
        pass.raise(stopworkers(st));
        return pass.status;
      }
    }

    // The block is read afresh: decryption may have changed it in place.
    if (count > 0 && seekfile(st, savedstart + savedoffset, false) != ES_OK) {
      pass.raise(ES_TRUNCATED);
      break;
    }
  }

  pass.raise(stopworkers(st));
  if (st.extract.workerended) return pass.status;
  pass.raise(restoredirs(st, pass.dirs));

  for (int i = 0; pass.includemarks != nullptr && i < opt.includecount; ++i) {
    if (pass.includemarks[i]) continue;
    msgf(st.console, MSG_ERROR, "caution: filename not matched:  %s\n", opt.includes[i]);
    if (pass.status <= ES_WARN) pass.status = ES_NOMATCH;
  }
  for (int i = 0; pass.excludemarks != nullptr && i < opt.excludecount; ++i) {
    if (!pass.excludemarks[i])
      msgf(st.console, MSG_ERROR, "caution: excluded filename not matched:  %s\n", opt.excludes[i]);
  }

  unsigned char sig[4];
  std::size_t got = readbytes(st, sig, 4);
  if (got == 0) {
    pass.raise(ES_TRUNCATED);
  } else if (got < 4 || !isdirectoryend(st, le32(sig))) {
    msgf(st.console, MSG_ERROR | MSG_ERRCLASS,
         "\nnote:  didn't find end-of-central-dir signature at end of central dir.\n");
    msgf(st.console, MSG_ERROR | MSG_ERRCLASS, "%s", advice);
    pass.raise(ES_WARN);
  }

  if (opt.testonly && opt.quiet < 2) testsummary(st, pass);

  int status = pass.status;
  if (pass.visited == 0 && status <= ES_WARN)
    status = pass.unsupported != 0 ? ES_UNSUPPORTED : ES_NOMATCH;
  else if (pass.visited == pass.badpassword && status <= ES_WARN)
    status = ES_BADPASSWORD;
  else if (pass.unsupported != 0 && status <= ES_WARN)
    status = ES_UNSUPPORTED;
  else if (pass.badpassword != 0 && status == ES_OK)
    status = ES_WARN;
  return status;
}

}  // namespace ravlin
