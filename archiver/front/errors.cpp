// fatal's undoing, the interrupt handler, and the end of a run (archive
// time, moved files, release of memory).
#include "archiver/front/errors.h"

#include "archiver/directory/filetimes.h"
#include "archiver/directory/lock.h"
#include "archiver/directory/readarchive.h"
#include "archiver/directory/records.h"
#include "archiver/directory/undo.h"
#include "archiver/workers/packahead.h"
#include "common/printable.h"
#include "common/stopsignals.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <unistd.h>

namespace arvik {

ArchiverState* interruptstate = nullptr;

namespace {

bool endsinslash(const std::string& s) { return !s.empty() && s.back() == '/'; }

// Undoes what the run started on disk. A signal meanwhile is held off (the
// handler only records it), so the old archive is always whole again.
void undoall(ArchiverState& st) {
  WriteState& w = st.write;
  UndoRecord& u = w.undo;
  if (u.action == UNDO_RESTORE) {
    std::fprintf(stderr, "%s", u.restoremessage.c_str());
    undo(u);
    // Whatever the stream still buffers must not land behind the restored
    // end record when the program exits.
    int null = w.tempfilestream ? open("/dev/null", O_WRONLY | O_CLOEXEC) : -1;
    if (null >= 0) {
      dup2(null, fileno(w.tempfilestream));
      close(null);
    }
  } else if (u.action == UNDO_UNLINK) {
    if (w.tempfilestream != nullptr && w.tempfilestream != stdout) std::fclose(w.tempfilestream);
    if (w.output == w.tempfilestream) w.output = nullptr;
    undo(u);
  }
  w.tempfilestream = nullptr;
  w.tempfilename.clear();
  u.action = UNDO_NOTHING;
}

}  // namespace

void cleanupafterfatal(ArchiverState& st) {
  undoall(st);
  releasenamelock(st.write);
  if (st.workers.ahead != nullptr) st.workers.ahead->stop();
  if (st.workers.pieces != nullptr) st.workers.pieces->stop();

  st.options.password.reset();
  st.options.tempdirectory.reset();
  st.options.archivename.clear();
  st.directory.archivecomment.clear();
  st.directory.archivecommentlength = 0;
  releaseall(st);
}

void installfatalcleanup(ArchiverState& st) { st.errors.cleanup = cleanupafterfatal; }

namespace {

void say(const char* text, std::size_t length) {
  while (length > 0) {
    ssize_t n = ::write(STDERR_FILENO, text, length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text += n;
    length -= static_cast<std::size_t>(n);
  }
}

void say(const std::string& text) { say(text.data(), text.size()); }

constexpr char abortmessage[] = "\n\narvik error: Interrupted (aborting)\n";

}  // namespace

// Only system calls on data prepared beforehand: the signal may arrive in
// the middle of anything, a memory allocation or a stdio call included.
void oninterrupt(int signal) {
  int saved = errno;
  UndoRecord& u = interruptstate->write.undo;
  if (u.holding) {
    u.pending = signal;
    errno = saved;
    return;
  }
  echoon(interruptstate->run.echoslot);
  switch (u.action) {
    case UNDO_COMMITTED:
      say(u.updatedmessage);
      break;
    case UNDO_RESTORE:
      say(abortmessage, sizeof abortmessage - 1);
      say(u.restoremessage);
      undo(u);
      break;
    default:
      say(abortmessage, sizeof abortmessage - 1);
      undo(u);
      break;
  }
  // The lock file of an archive that did not exist goes with the run.
  dropnamelock(interruptstate->write);
  _exit(AR_INTERRUPTED);
}

void installhandlers() {
  struct sigaction action {};
  action.sa_handler = oninterrupt;
  sigemptyset(&action.sa_mask);
  // While the handler undoes, a second signal waits: the process ends
  // before it is delivered.
  addstopsignals(action.sa_mask);
  action.sa_flags = 0;
  for (int sig : STOP_SIGNALS) sigaction(sig, &action, nullptr);
  // A write past the file-size limit then fails with EFBIG and takes the
  // path of any other write error, temporary file removed.
  std::signal(SIGXFSZ, SIG_IGN);
}

int finishrun(ArchiverState& st, int code) {
  const std::string& archive = st.options.archivename;
  if (st.options.stampwithlatest && !archive.empty() && archive != "-") {
    if (st.directory.entrylist == nullptr) {
      warn(st, "zip file is empty, can't make it as old as latest entry", "");
    } else {
      std::uint32_t latest = 0;
      for (const ArchiveEntry* e = st.directory.entrylist; e != nullptr; e = e->next) {
        if (endsinslash(e->storedname)) continue;
        FileTimes times;
        std::uint32_t t = (entrytimes(*e, &times) & UT_MTIME)
                              ? unixtodos(static_cast<std::time_t>(times.mtime))
                              : e->dostime;
        latest = std::max(latest, t);
      }
      if (latest != 0)
        setfiletime(archive.c_str(), latest);
      else
        warn(st, "zip file has only directories, can't make it as old as latest entry", "");
    }
  }
  st.options.tempdirectory.reset();
  st.directory.archivecomment.clear();
  st.directory.archivecommentlength = 0;
  if (st.options.movefiles) {
    int r = removemoved(st);
    if (r != 0) fatal(st, r, "was deleting moved files and directories");
  }
  st.options.archivename.clear();
  releaseall(st);
  return code;
}

int removefile(const char* path) { return ::unlink(path); }

void removedir(const char* path) { ::rmdir(path); }

int removemoved(ArchiverState& st) {
  std::size_t dircount = 0;
  for (ArchiveEntry* e = st.directory.entrylist; e != nullptr; e = e->next) {
    if (e->mark != 1 && !e->deleteafter) continue;
    e->mark = 1;
    if (endsinslash(e->storedname)) {
      ++dircount;
      continue;
    }
    // Data read from standard input has no file to delete; a file that
    // happens to be called "-" was never archived.
    if (e->diskname == "-") continue;
    if (st.options.verbosity > 0)
      std::fprintf(st.run.messagestream, "arvik diagnostic: deleting file %s\n",
                   printable(e->diskname).c_str());
    if (removefile(e->diskname.c_str()) != 0) warn(st, "error deleting ", e->diskname.c_str());
    if (!st.options.adddirentries) {
      // Without directory entries the archive does not name the parent, so
      // the entry stands in for it: the parent goes once it is empty.
      auto cut = [](std::string& s) {
        std::size_t slash = s.rfind('/');
        s.erase(slash == std::string::npos ? 0 : slash);
      };
      cut(e->diskname);
      cut(e->storedname);
      if (!e->storedname.empty()) {
        e->storedname += '/';
        e->namelen = static_cast<std::uint16_t>(e->storedname.size());
        ++dircount;
      }
    }
  }
  if (dircount == 0) return 0;

  std::unique_ptr<ArchiveEntry*[]> dirs(new (std::nothrow) ArchiveEntry*[dircount]);
  if (!dirs) return AR_NOMEMORY;
  std::size_t n = 0;
  for (ArchiveEntry* e = st.directory.entrylist; e != nullptr && n < dircount; e = e->next) {
    if (e->mark == 0 || e->namelen == 0 || !endsinslash(e->storedname)) continue;
    if (n > 0 && dirs[n - 1]->diskname == e->diskname) continue;
    dirs[n++] = e;
  }
  // Deepest first: a directory sorts after the directories that contain it.
  std::sort(dirs.get(), dirs.get() + n, [](const ArchiveEntry* a, const ArchiveEntry* b) {
    return namecompare(a->storedname.c_str(), b->storedname.c_str()) > 0;
  });
  for (std::size_t i = 0; i < n; ++i) {
    std::string& name = dirs[i]->diskname;
    if (name.empty()) continue;
    if (name.back() == '/') name.pop_back();
    if (i > 0 && dirs[i - 1]->diskname == name) continue;
    if (st.options.verbosity > 0)
      std::fprintf(st.run.messagestream,
                   "deleting directory %s (if empty)                \n", printable(name).c_str());
    removedir(name.c_str());
  }
  return 0;
}

void releaseall(ArchiverState& st) {
  CollectState& c = st.collect;
  for (CandidateFile* f = c.candidatelist; f != nullptr;) {
    CandidateFile* next = f->next;
    delete f;
    f = next;
  }
  c.candidatelist = nullptr;
  c.candidatetail = &c.candidatelist;
  c.candidatecount = 0;

  DirectoryState& d = st.directory;
  delete[] d.sortedentries;
  d.sortedentries = nullptr;
  while (d.entrylist != nullptr) removeentry(d, &d.entrylist);

  c.entryindex.reset();
  c.patternindex = PatternIndex();
  delete[] c.patternlist;
  c.patternlist = nullptr;
  c.patterncount = 0;
  c.includecount = 0;
}

}  // namespace arvik
