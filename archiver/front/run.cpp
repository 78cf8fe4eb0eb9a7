// The run from the old archive to the new one: choosing the entries,
// opening the output, writing old and new entries, the comments, the
// central directory, and testing the result with the extractor.
#include "archiver/front/run.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "archiver/directory/filetimes.h"
#include "archiver/collect/names.h"
#include "archiver/workers/aeskeysahead.h"
#include "archiver/compress/packentry.h"
#include "archiver/directory/lock.h"
#include "archiver/directory/records.h"
#include "archiver/directory/undo.h"
#include "archiver/front/beside.h"
#include "archiver/front/errors.h"
#include "archiver/workers/lookahead.h"
#include "common/printable.h"
#include "common/stopsignals.h"
#include "common/utf8.h"
#include "common/wildmatch.h"

namespace arvik {

namespace {

constexpr std::size_t outputbuffersize = 16384;
constexpr std::size_t commentline = 256;

std::FILE* messages(ArchiverState& st) { return st.run.messagestream ? st.run.messagestream : stdout; }

[[noreturn]] void fatalname(ArchiverState& st, int code, const char* format, const std::string& name) {
  char detail[1200];
  std::snprintf(detail, sizeof detail, format, name.c_str());
  fatal(st, code, detail);
}

bool oldhascontent(const ArchiverState& st) {
  return st.directory.entrycount > 0 || st.directory.preamblesize > 0;
}

bool withinlimits(const OptionsState& o, DosDateTime t) {
  if (t < o.datefrom) return false;
  if (o.datebefore != 0 && t >= o.datebefore) return false;
  return true;
}

// Step 1: which marked entries are really rewritten; the count.
std::size_t settlemarks(ArchiverState& st) {
  OptionsState& o = st.options;
  std::size_t tobewritten = 0;
  for (ArchiveEntry* e = st.directory.entrylist; e; e = e->next) {
    if (e->mark == 0) continue;
    if (o.runaction == RA_DELETE) {
      ++tobewritten;
      continue;
    }
    FileTimes times;
    DosDateTime t = filestamp(st, e->diskname.c_str(), nullptr, nullptr, &times);
    bool keep = t != 0 && withinlimits(o, t);
    if (keep && (o.runaction == RA_UPDATE || o.runaction == RA_FRESHEN)) {
      FileTimes entrytime;
      if (entrytimes(*e, &entrytime) & UT_MTIME) {
        keep = times.mtime > entrytime.mtime;
      } else {
        keep = t > e->dostime;
      }
    }
    if (keep) {
      ++tobewritten;
      continue;
    }
    e->mark = o.editentrycomments ? 2 : 0;
    e->deleteafter = t != 0 && withinlimits(o, t);
    if (o.verbosity > 0)
      std::fprintf(messages(st), "arvik diagnostic: %s %s\n", printable(e->displayname).c_str(),
                   e->deleteafter ? "up to date" : "missing or early");
  }
  return tobewritten;
}

// Step 2: drop candidates that are not to be added after all.
void prunecandidates(ArchiverState& st) {
  OptionsState& o = st.options;
  CandidateFile* c = st.collect.candidatelist;
  while (c) {
    bool drop = o.runaction == RA_DELETE || o.runaction == RA_FRESHEN;
    if (!drop) {
      // What collecting saw of the name stands: the file's turn looks again.
      DosDateTime t = c->found.known ? unixtodos(c->found.mtime)
                                     : filestamp(st, c->diskname.c_str(), nullptr, nullptr, nullptr);
      drop = t == 0 || !withinlimits(o, t) ||
             (o.archivename != "-" && c->displayname == o.archivename);
    }
    c = drop ? dropcandidate(st, c) : c->next;
  }
}

// Step 3, the last branch: "try: arvik <options> . -i <names>".
[[noreturn]] void suggestpatterns(ArchiverState& st) {
  std::string hint = "try: arvik";
  int first = st.run.firstnameindex;
  for (int i = 1; i < first && i < st.run.argc; ++i) hint += std::string(" ") + st.run.argv[i];
  hint += " . -i";
  for (int i = first; i < st.run.argc; ++i) hint += std::string(" ") + st.run.argv[i];
  if (hint.size() > 4000) hint.resize(4000);
  fatal(st, AR_NOTHING, hint.c_str());
}

// Only a regular file (or a name not yet taken) can become the archive: a
// FIFO, device or socket could block the run when opened, and putting the
// new archive in its place would remove the node.
void refusespecial(ArchiverState& st) {
  const std::string& name = st.options.archivename;
  struct stat sb;
  if (stat(name.c_str(), &sb) != 0 || S_ISREG(sb.st_mode)) return;
  errno = S_ISDIR(sb.st_mode) ? EISDIR : ENXIO;
  fatal(st, AR_CREATEFAIL, name.c_str());
}

// Step 6: the archive must be writable (or creatable) before anything is
// done. An existing file is opened without truncating it, and only a file
// this probe created is removed again, so the probe never harms what is
// there.
void probe(ArchiverState& st) {
  const std::string& name = st.options.archivename;
  struct stat sb;
  bool existed = lstat(name.c_str(), &sb) == 0;
  // Without blocking: a FIFO named as the archive would otherwise wait
  // here for a reader that never comes.
  int fd = existed ? open(name.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)
                   : open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) fatal(st, AR_CREATEFAIL, name.c_str());
  if (fstat(fd, &sb) != 0 || !S_ISREG(sb.st_mode)) {
    close(fd);
    errno = ENXIO;
    fatal(st, AR_CREATEFAIL, name.c_str());
  }
  close(fd);
  st.write.keepmode = getfilemode(name.c_str());
  if (!existed) unlink(name.c_str());
}

// Creates the temporary archive (owner-only until it is finished) and
// records it for removal; the file and the record come into being with
// signals held, so an interrupt never leaves one without the other. The
// new file is locked at once: once renamed, it is the archive, and a run
// waiting for the old one's lock must find it taken.
std::FILE* createtemp(ArchiverState& st) {
  WriteState& w = st.write;
  sigset_t stops, previous;
  sigemptyset(&stops);
  addstopsignals(stops);
  std::FILE* out = nullptr;
  for (int attempt = 0; attempt < 100 && !out; ++attempt) {
    char* name = maketempname(st, st.options.archivename.c_str());
    if (!name) fatal(st, AR_NOMEMORY, "allocating temp filename");
    w.tempfilename = name;
    std::free(name);
    sigprocmask(SIG_BLOCK, &stops, &previous);
    out = createexclusive(w.tempfilename.c_str());
    int saved = errno;
    if (out && !armunlink(st)) {
      std::fclose(out);
      unlink(w.tempfilename.c_str());
      out = nullptr;
      saved = ENAMETOOLONG;
    }
    sigprocmask(SIG_SETMASK, &previous, nullptr);
    errno = saved;
    if (!out && errno != EEXIST) break;
  }
  if (out) locknewarchive(st, fileno(out));
  return out;
}

void openoutput(ArchiverState& st) {
  OptionsState& o = st.options;
  WriteState& w = st.write;
  if (o.archivename == "-") {
    w.output = stdout;
    w.tempfilestream = stdout;
    w.tempfilename = "-";
    // Standard output may be a file that already holds data, or one opened
    // for appending: offsets count from where the archive starts, and
    // headers are only rewritten where a write lands where it is aimed.
    off_t here = ftello(stdout);
    w.outputbase = here > 0 ? here : 0;
    // Only a regular file holds what was written where it was aimed: a
    // device such as /dev/null accepts seeks and then reports positions
    // that have nothing to do with the data.
    int flags = fcntl(fileno(stdout), F_GETFL);
    struct stat sb;
    bool regular = fstat(fileno(stdout), &sb) == 0 && S_ISREG(sb.st_mode);
    w.norewrite = !regular || (flags >= 0 && (flags & O_APPEND));
  } else if (w.appendinplace) {
    int r = armrestore(st);
    if (r != AR_SUCCESS) fatal(st, r, o.archivename.c_str());
    w.output = std::fopen(o.archivename.c_str(), "r+");
    if (!w.output) fatal(st, AR_NOARCHIVE, o.archivename.c_str());
    w.tempfilename = o.archivename;
    w.tempfilestream = w.output;
    if (fseeko(w.output, static_cast<off_t>(st.directory.oldcentraloffset), SEEK_SET) != 0)
      fatal(st, std::ferror(w.output) ? AR_READFAIL : AR_TRUNCATED, o.archivename.c_str());
    w.outputoffset = st.directory.oldcentraloffset;
  } else {
    if (oldhascontent(st)) {
      w.instream = std::fopen(o.archivename.c_str(), "r");
      w.inposition.reset();
      if (!w.instream) fatal(st, AR_NOARCHIVE, o.archivename.c_str());
    }
    std::FILE* out = createtemp(st);
    if (!out) {
      std::string failed = w.tempfilename;
      w.tempfilename.clear();
      fatal(st, AR_TEMPFILE, failed.c_str());
    }
    w.output = out;
    w.tempfilestream = out;
  }
  w.outputbuffer.reset(new (std::nothrow) char[outputbuffersize]);
  if (!w.outputbuffer) fatal(st, AR_NOMEMORY, w.tempfilename.c_str());
  std::setvbuf(w.output, w.outputbuffer.get(), _IOFBF, outputbuffersize);
  if (w.tempfilename != "-" && !w.appendinplace && st.directory.preamblesize > 0) {
    int r = fcopy(w.instream, w.output, st.directory.preamblesize);
    if (r != AR_SUCCESS)
      fatal(st, r, r == AR_TEMPFILE ? w.tempfilename.c_str() : o.archivename.c_str());
    w.outputoffset = st.directory.preamblesize;
  }
}

void copyold(ArchiverState& st, ArchiveEntry& e) {
  int r = copyentry(st, e, st.write.instream, st.write.output);
  if (r != AR_SUCCESS) fatalname(st, r, "was copying %s", e.displayname);
}

// Whether a result of packentry ends the run; the others leave the file out.
bool packfatal(int r) {
  return r != AR_SUCCESS && r != AR_CANTOPEN && r != AR_SKIPPED && r != AR_INCOMPLETE;
}

// A file that packentry could not take: warnings, and the final status 18
// (11 when a file could not be read to its end).
void packfailed(ArchiverState& st, int r, const ArchiveEntry& e, const char* perrorprefix) {
  int saved = errno;
  if (r == AR_INCOMPLETE)
    st.run.readfailures = true;
  else
    st.run.openfailures = true;
  if (st.options.showprogress) std::fputc('\n', messages(st));
  std::fflush(messages(st));
  if (r == AR_INCOMPLETE) {
    warn(st, "not stored, could not be read to its end: ", e.displayname.c_str());
  } else if (r == AR_CANTOPEN) {
    errno = saved;
    std::perror(perrorprefix);
    warn(st, "could not open for reading: ", e.displayname.c_str());
  } else {
    warn(st, "file and directory with the same name: ", e.displayname.c_str());
  }
}

// Step 9.
void writeoldentries(ArchiverState& st, Lookahead& ahead) {
  OptionsState& o = st.options;
  DirectoryState& d = st.directory;
  ArchiveEntry** link = &d.entrylist;
  while (ArchiveEntry* e = *link) {
    if (e->mark == 1 && o.runaction != RA_DELETE) {
      if (o.showprogress) {
        std::fprintf(messages(st), "%s%s", o.runaction == RA_FRESHEN ? "freshening: " : "updating: ",
                     e->displayname.c_str());
        std::fflush(messages(st));
      }
      std::unique_ptr<PackedFile> ready = ahead.turn(e);
      int r = packentry(st, *e, st.write.output, ready.get());
      if (packfatal(r)) {
        if (o.showprogress) std::fputc('\n', messages(st));
        fatalname(st, r, "was zipping %s", e->diskname);
      }
      if (r != AR_SUCCESS) {
        packfailed(st, r, *e, e->displayname.c_str());
        warn(st, "will just copy entry over: ", e->displayname.c_str());
        copyold(st, *e);
        e->mark = 0;
      }
    } else if (e->mark == 1) {
      if (o.showprogress) {
        std::fprintf(messages(st), "deleting: %s\n", printable(e->displayname).c_str());
        std::fflush(messages(st));
      }
      removeentry(d, link);
      continue;
    } else if (!st.write.appendinplace) {
      copyold(st, *e);
    }
    link = &e->next;
  }
}

// Step 10.
void writenewfiles(ArchiverState& st, Lookahead& ahead) {
  OptionsState& o = st.options;
  CollectState& c = st.collect;
  while (CandidateFile* f = c.candidatelist) {
    ArchiveEntry* e = new (std::nothrow) ArchiveEntry;
    if (!e) fatal(st, AR_NOMEMORY, "was adding files to zip file");
    e->diskname = f->diskname;
    e->storedname = f->storedname;
    e->displayname = f->displayname;
    e->mark = 1;
    if (o.showprogress) {
      std::fprintf(messages(st), "  adding: %s", e->displayname.c_str());
      std::fflush(messages(st));
    }
    std::unique_ptr<PackedFile> ready = ahead.turn(f);
    int r = packentry(st, *e, st.write.output, ready.get());
    if (packfatal(r)) {
      if (o.showprogress) std::fputc('\n', messages(st));
      std::string name = e->displayname;
      delete e;
      fatalname(st, r, "was zipping %s", name);
    }
    if (r != AR_SUCCESS) {
      packfailed(st, r, *e, "arvik warning");
      delete e;
    } else {
      appendentry(st.directory, e);
    }
    dropcandidate(st, f);
  }
}

// The stream comments are read from: commentinput, or standard error's
// descriptor when standard input carries names or data.
std::FILE* commentstream(ArchiverState& st, std::FILE*& opened) {
  if (st.run.commentinput) return st.run.commentinput;
  if (!opened) {
    int fd = dup(2);
    opened = fd >= 0 ? fdopen(fd, "r") : nullptr;
    if (!opened && fd >= 0) close(fd);
  }
  return opened;
}

// Step 12.
void editentrycomments(ArchiverState& st, std::FILE* in) {
  char line[commentline + 1];
  for (ArchiveEntry* e = st.directory.entrylist; e; e = e->next) {
    if (e->mark == 0) continue;
    if (st.options.showprogress) {
      std::fprintf(messages(st), "Enter comment for %s:\n", e->displayname.c_str());
      std::fflush(messages(st));
    }
    if (!in || !std::fgets(line, sizeof line, in)) continue;
    std::size_t n = std::strlen(line);
    if (n > 0 && line[n - 1] == '\n') line[--n] = '\0';
    e->comment.assign(line, n);
    e->commentlen = static_cast<std::uint16_t>(n);
    // A UTF-8 comment marks the entry once its name does not forbid it;
    // the local header, written already, describes only the name.
    if (needsutf8flag(e->storedname, e->comment)) e->flags |= FLAG_UTF8;
  }
}

// Step 13.
void editarchivecomment(ArchiverState& st, std::FILE* in) {
  DirectoryState& d = st.directory;
  std::FILE* msg = messages(st);
  if (st.options.showprogress && d.archivecommentlength > 0) {
    std::fputs("current zip file comment is:\n", msg);
    std::string shown = printable(std::string_view(d.archivecomment).substr(0, d.archivecommentlength), true);
    std::fwrite(shown.data(), 1, shown.size(), msg);
    if (d.archivecomment[d.archivecommentlength - 1] != '\n') std::fputc('\n', msg);
  }
  std::string comment;
  if (st.options.showprogress) std::fputs("enter new zip file comment (end with .):\n", msg);
  std::fflush(msg);
  char line[commentline + 1];
  bool first = true;
  while (in && std::fgets(line, sizeof line, in)) {
    if (std::strcmp(line, ".\n") == 0 || std::strcmp(line, ".") == 0) break;
    std::size_t n = std::strlen(line);
    if (n > 0 && line[n - 1] == '\n') line[--n] = '\0';
    if (first) {
      comment = n == 0 ? std::string("\r\n") : std::string(line, n);
      first = false;
    } else {
      comment += "\r\n";
      comment.append(line, n);
    }
    if (comment.size() > 0xFFFF) fatal(st, AR_BADCOMMENT, "zip file comment longer than 65535 bytes");
  }
  // A reader finds the end record by its signature from the end of the
  // file backwards: inside the comment it would be found first.
  constexpr std::string_view endsignature("PK\x05\x06", 4);
  if (comment.find(endsignature) != std::string::npos)
    fatal(st, AR_BADCOMMENT, "zip file comment contains the end record signature");
  d.archivecomment = comment;
  d.archivecommentlength = comment.size();
}

// Step 14.
void writecentraldirectory(ArchiverState& st) {
  WriteState& w = st.write;
  std::uint64_t centralstart = w.outputoffset;
  std::uint64_t totalsize = 0, totalcomp = 0;
  std::size_t count = 0;
  for (ArchiveEntry* e = st.directory.entrylist; e; e = e->next) {
    int r = writecentral(st, *e, w.output);
    if (r != AR_SUCCESS) fatal(st, r, w.tempfilename.c_str());
    w.outputoffset += centrallength(*e);
    totalsize += e->size;
    totalcomp += e->compsize;
    ++count;
  }
  if (count == 0) warn(st, "zip file empty", "");
  if (st.options.verbosity > 0)
    std::fprintf(messages(st), "total bytes=%lu, compressed=%lu -> %d%% savings\n",
                 static_cast<unsigned long>(totalsize), static_cast<unsigned long>(totalcomp),
                 ratio(totalsize, totalcomp));
  int r = writeend(st, count, w.outputoffset - centralstart, centralstart, st.directory.archivecommentlength,
                   st.directory.archivecomment.data(), w.output);
  if (r != AR_SUCCESS) fatal(st, r, w.tempfilename.c_str());
}

// Step 15: everything reaches the disk while fatal can still undo it.
void closeoutput(ArchiverState& st) {
  WriteState& w = st.write;
  int code = w.appendinplace ? AR_WRITEFAIL : AR_TEMPFILE;
  bool isstdout = w.output == stdout;
  if (std::fflush(w.output) != 0 || std::ferror(w.output)) fatal(st, code, w.tempfilename.c_str());
  if (w.appendinplace) {
    off_t end = ftello(w.output);
    if (end < 0 || ftruncate(fileno(w.output), end) != 0) fatal(st, code, w.tempfilename.c_str());
  }
  // The finished temporary archive gets the old archive's permissions (a
  // new one those of any new file) before it takes the archive's place.
  if (!isstdout && !w.appendinplace)
    (void)fchmod(fileno(w.output), (w.keepmode ? w.keepmode : w.createmode) & 07777);
  if (!isstdout && fsync(fileno(w.output)) != 0 && errno != EINVAL)
    fatal(st, code, w.tempfilename.c_str());
  w.tempfilestream = nullptr;
  int closed = isstdout ? 0 : std::fclose(w.output);
  w.output = nullptr;
  if (closed != 0) fatal(st, code, w.tempfilename.c_str());
  if (w.instream) std::fclose(w.instream);
  w.instream = nullptr;
  w.inposition.reset();
}

}  // namespace

namespace {

// Whether the run has nothing to write: no entry to pack or copy anew and
// no option that rewrites the old archive.
bool nothingtowrite(const ArchiverState& st, std::size_t tobewritten) {
  const OptionsState& o = st.options;
  return tobewritten == 0 && st.collect.candidatecount == 0 &&
         (st.directory.entrycount == 0 ||
          !(o.stampwithlatest || o.repairlevel || o.adjustoffsets || o.droppreamble ||
            o.editentrycomments || o.editarchivecomment));
}

// The end of a run with nothing to write: the test of -T, or the status
// (through fatal where there is nothing to do at all).
int endwithoutwriting(ArchiverState& st) {
  const OptionsState& o = st.options;
  if (o.testwhendone && oldhascontent(st)) {
    testarchive(st, o.archivename.c_str());
    return finishrun(st, AR_SUCCESS);
  }
  if (o.runaction == RA_UPDATE || o.runaction == RA_FRESHEN) return finishrun(st, AR_NOTHING);
  if (st.directory.entrycount == 0 &&
      (o.stampwithlatest || o.repairlevel || o.adjustoffsets || o.droppreamble))
    fatal(st, AR_NOARCHIVE, o.archivename.c_str());
  if (o.recursemode != RECURSE_NONE && st.collect.patterncount == 0 && st.run.firstnameindex != 0)
    suggestpatterns(st);
  fatal(st, AR_NOTHING, o.archivename.c_str());
}

// How the new archive will be written: in place or into a temporary file
// whose mode and directory are probed first.
void planoutput(ArchiverState& st, std::size_t tobewritten) {
  const OptionsState& o = st.options;
  DirectoryState& d = st.directory;
  WriteState& w = st.write;
  // Writing in place keeps whatever stands before the old central
  // directory as it is: a preamble that -J drops, and the local headers
  // that -FF writes afresh from what the scan measured, need the whole
  // archive rewritten.
  w.appendinplace = st.run.growrequested && tobewritten == 0 && oldhascontent(st) &&
                    !(o.droppreamble && d.preamblesize > 0) && o.repairlevel < 2;
  d.oldentrycount = d.entrycount;

  if (o.archivename != "-") refusespecial(st);
  if (o.archivename != "-" && !(o.tempdirgiven && !oldhascontent(st))) {
    probe(st);
  } else {
    w.keepmode = 0;
  }
  if (o.droppreamble) d.preamblesize = 0;
  w.outputoffset = 0;
}

// The new archive from its first entry to its end record.
void writearchive(ArchiverState& st) {
  OptionsState& o = st.options;
  openoutput(st);
  {
    Lookahead ahead(st);
    AesKeysAhead aeskeys(st);
    writeoldentries(st, ahead);
    writenewfiles(st, ahead);
  }
  o.password.reset();

  std::FILE* opened = nullptr;
  if (o.editentrycomments) editentrycomments(st, commentstream(st, opened));
  if (o.editarchivecomment) editarchivecomment(st, commentstream(st, opened));
  if (opened) std::fclose(opened);

  writecentraldirectory(st);
  closeoutput(st);
}

// Puts the new archive in the old one's place. This is not interrupted:
// the clean-up of an interrupt removes the temporary archive, which in the
// middle of a copy into a file of several names is the one complete copy
// left. A signal that arrives meanwhile takes effect once the archive is
// in place, and then says so.
void putinplace(ArchiverState& st) {
  const OptionsState& o = st.options;
  WriteState& w = st.write;
  sigset_t stops, previous;
  sigemptyset(&stops);
  addstopsignals(stops);
  sigprocmask(SIG_BLOCK, &stops, &previous);
  bool tostdout = w.tempfilename == "-";
  if (!tostdout && !w.appendinplace) {
    std::string temp = w.tempfilename;
    int r = replace(st, o.archivename.c_str(), temp.c_str());
    if (r != AR_SUCCESS) {
      // replace names the one complete copy it kept in tempfilename.
      disarm(st);
      warn(st, "new zip file left as: ", w.tempfilename.c_str());
      w.tempfilename.clear();
      fatal(st, r, "was replacing the original zip file");
    }
  }
  w.tempfilename.clear();
  if (!tostdout) commit(st);
  sigprocmask(SIG_SETMASK, &previous, nullptr);
}

}  // namespace

int runarchive(ArchiverState& st) {
  const OptionsState& o = st.options;
  WriteState& w = st.write;

  std::size_t tobewritten = settlemarks(st);
  prunecandidates(st);
  mode_t mask = umask(0);
  umask(mask);
  w.createmode = 0666 & ~mask;
  if (nothingtowrite(st, tobewritten)) return endwithoutwriting(st);

  planoutput(st, tobewritten);
  writearchive(st);
  if (o.testwhendone) testarchive(st, w.tempfilename.c_str());
  putinplace(st);
  if (w.keepmode && o.archivename != "-") setfilemode(o.archivename.c_str(), w.keepmode);
  w.outputbuffer.reset();
  return finishrun(st, st.run.readfailures        ? AR_READFAIL
                       : st.run.openfailures       ? AR_CANTOPEN
                       : st.directory.repairlosses ? AR_BADSTRUCT
                                                   : AR_SUCCESS);
}

namespace {

// The extractor reads an archive name that starts with "-" as options, and
// expands one with wildcards against its directory: such a name is made
// into one that names exactly this file. A "*", "?", "[" or "\" of the last
// component becomes a set of that one byte; the directory part is opened
// as it stands.
std::string extractorname(const char* name) {
  std::string argument = name[0] == '-' ? std::string("./") + name : std::string(name);
  if (!haswild(argument.c_str())) return argument;
  std::size_t slash = argument.rfind('/');
  std::size_t start = slash == std::string::npos ? 0 : slash + 1;
  std::string result = argument.substr(0, start);
  for (std::size_t i = start; i < argument.size(); ++i) {
    char c = argument[i];
    if (c == '*' || c == '?' || c == '[') {
      result += '[';
      result += c;
      result += ']';
    } else if (c == '\\') {
      result += "[\\\\]";
    } else {
      result += c;
    }
  }
  return result;
}

}  // namespace

int testarchive(ArchiverState& st, const char* name) {
  if (std::strlen(name) > 1024) error(st, "zip filename too long");
  std::string argument = extractorname(name);
  char program[] = "ravlin";
  char test[] = "-t";
  char quiet[] = "-qq";
  char* argv[5];
  int n = 0;
  argv[n++] = program;
  argv[n++] = test;
  if (st.options.verbosity == 0) argv[n++] = quiet;
  argv[n++] = argument.data();
  argv[n] = nullptr;

  // The extractor installed beside this program comes first, so a build
  // tree or an installation tests with its own ravlin; else the one on PATH.
  std::string sibling = besideself(program);

  std::fflush(stdout);
  std::fflush(stderr);
  if (st.run.messagestream) std::fflush(st.run.messagestream);
  // The extractor is started directly with its arguments, never through a
  // command interpreter, so no character of the name means anything to a
  // shell.
  int status = -1;
  pid_t child = fork();
  if (child == 0) {
    if (!sibling.empty()) execv(sibling.c_str(), argv);
    execvp(program, argv);
    _exit(127);
  }
  if (child > 0) {
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
  }
  bool ok = child > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  if (!ok) {
    std::fprintf(messages(st), "test of %s FAILED\n", st.options.archivename.c_str());
    // fatal removes the temporary archive, or puts back the old central
    // directory of an archive appended in place.
    fatal(st, AR_TESTFAILED, "original files unmodified");
  }
  if (st.options.showprogress) {
    std::fprintf(messages(st), "test of %s OK\n", st.options.archivename.c_str());
    std::fflush(messages(st));
  }
  return AR_SUCCESS;
}

}  // namespace arvik
