// The output file of an entry: made in the directory its path was built in
// (never by the path), then closed with its owner, times and mode, or turned
// into a symbolic link.
#include "extractor/extract/outputfile.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <string>
#include <string_view>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/stopsignals.h"
#include "extractor/extract/answer.h"
#include "extractor/extract/inprogress.h"
#include "extractor/extract/modes.h"
#include "extractor/extract/pathbuilder.h"
#include "extractor/extract/workers.h"
#include "extractor/messages/messages.h"

namespace ravlin {

int makeoutput(int dir, const char* leaf, bool absent) {
  struct stat sb;
  if (!absent && ::fstatat(dir, leaf, &sb, AT_SYMLINK_NOFOLLOW) == 0 && ::unlinkat(dir, leaf, 0) != 0)
    return OUTPUT_UNDELETABLE;
  // Exclusive creation without following: whatever appears at the path
  // after the removal is neither followed nor truncated.
  // Read access too: a link entry's target is read back through it.
  const int fd = ::openat(dir, leaf, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  return fd >= 0 ? fd : OUTPUT_UNCREATABLE;
}

void outputfailed(ExtractorState& st, const char* path, int made) {
  if (made == OUTPUT_UNDELETABLE)
    msgf(st.console, MSG_ERROR | MSG_ERRCLASS, "error:  cannot delete old %s\n", shown(st, path));
  else
    msgf(st.console, MSG_ERROR | MSG_ERRCLASS, "error:  cannot create %s\n", shown(st, path));
}

bool takeabsent(ExtractorState& st) {
  const bool absent = st.extract.outputabsent;
  st.extract.outputabsent = 0;
  return absent;
}

int createoutput(ExtractorState& st) {
  // The entries before it are reported first, unless the disk has room for
  // all they may write; when one of them ends the pass, nothing is made.
  if (!writesfit(st, outputdirectory(st)) && !settleworkers(st)) return 1;
  const char* path = st.headers.filename;
  const bool absent = takeabsent(st);
  // Made and recorded with the stop signals held, so that an interrupt
  // finds every file it leaves unfinished.
  int fd;
  {
    const StopSignalsHeld held;
    fd = makeoutput(outputdirectory(st), outputleaf(st), absent);
    if (fd >= 0) recordoutput(COORDINATOR_SLOT, fd);
  }
  std::FILE* f = fd >= 0 ? ::fdopen(fd, "wb") : nullptr;
  if (f == nullptr) {
    recordoutput(COORDINATOR_SLOT, -1);
    if (fd >= 0) ::close(fd);
    outputfailed(st, path, fd >= 0 ? OUTPUT_UNCREATABLE : fd);
    return 1;
  }
  st.extract.outfile = f;
  st.extract.outfd = fd;
  return 0;
}

namespace {

void closeoutput(ExtractorState& st) {
  recordoutput(COORDINATOR_SLOT, -1);
  if (st.extract.outfile != nullptr) std::fclose(st.extract.outfile);
  st.extract.outfile = nullptr;
  st.extract.outfd = -1;
}

// Tries at most this many free names for a link made beside its file.
constexpr unsigned LINKNAMETRIES = 100;

// Makes the link under a free name in the directory held for the output
// and renames it over the regular file leaf there, so that the file holding
// the target stays when the link cannot be made. target ends in a
// terminator. 0, or -1 with errno telling why.
int replacebylink(std::string_view target, int dir, const char* leaf) {
  const std::string stem = ".ravlin-link-" + std::to_string(::getpid()) + "-";
  for (unsigned attempt = 0; attempt < LINKNAMETRIES; ++attempt) {
    const std::string spare = stem + std::to_string(attempt);
    if (::symlinkat(target.data(), dir, spare.c_str()) != 0) {
      if (errno == EEXIST) continue;
      return -1;
    }
    if (::renameat(dir, spare.c_str(), dir, leaf) == 0) return 0;
    const int reason = errno;
    ::unlinkat(dir, spare.c_str(), 0);
    errno = reason;
    return -1;
  }
  errno = EEXIST;
  return -1;
}

int finishlink(ExtractorState& st) {
  const char* path = st.headers.filename;
  const std::size_t size = st.headers.localheader.size;
  // The target is read back through the descriptor the data went out on,
  // so nothing put at the path meanwhile is read instead. Longer targets
  // were refused before the data were written.
  char target[LINKTARGETMAX + 1];
  bool ok = size <= LINKTARGETMAX;
  std::size_t got = 0;
  while (ok && got < size) {
    ssize_t n = ::pread(st.extract.outfd, target + got, size - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) ok = false;
    else got += static_cast<std::size_t>(n);
  }
  if (!ok) {
    msgf(st.console, MSG_ERROR | MSG_WARNING, "warning:  symbolic link (%s) failed\n", shown(st, path));
    closeoutput(st);
    return ES_WARN;
  }
  closeoutput(st);
  target[size] = '\0';
  if (!st.options.quiet) msgf(st.console, 0, "-> %s ", PathShown().of(target));
  if (replacebylink(std::string_view(target, size), outputdirectory(st), outputleaf(st)) != 0) {
    systemerror(st.console, "symlink error");
    msgf(st.console, MSG_ERROR | MSG_WARNING, "warning:  symbolic link (%s) failed\n", shown(st, path));
    return ES_WARN;
  }
  return ES_OK;
}

}  // namespace

FinishPlan finishplan(ExtractorState& st) {
  FinishPlan plan;
  plan.times = entrytimes(st);
  plan.restoreowner = st.options.restoreowner && plan.times.haveowner;
  plan.mode = st.headers.current->mode;
  return plan;
}

FinishResult applyfinish(int fd, const FinishPlan& plan, bool complete) {
  // Owner, times and mode go onto the open file, in that order (a change of
  // owner clears the set-user-ID bits, so the mode comes last).
  FinishResult result;
  bool ownerrestored = false;
  if (plan.restoreowner) {
    ownerrestored = ::fchown(fd, plan.times.uid, plan.times.gid) == 0;
    result.ownerfailed = !ownerrestored;
  }
  struct timespec times[2];
  times[0].tv_sec = complete ? plan.times.accesstime : FAILEDOUTPUTTIME;
  times[0].tv_nsec = 0;
  times[1].tv_sec = complete ? plan.times.modtime : FAILEDOUTPUTTIME;
  times[1].tv_nsec = 0;
  result.timesfailed = ::futimens(fd, times) != 0;
  if (::fchmod(fd, permissions(plan.mode, ownerrestored)) != 0) result.modeerror = errno;
  return result;
}

void reportfinish(ExtractorState& st, const FinishPlan& plan, const FinishResult& result) {
  const char* path = st.headers.filename;
  const bool quiet = st.options.quiet != 0;
  const EntryTimes& t = plan.times;
  if (result.ownerfailed) {
    if (quiet)
      msgf(st.console, MSG_ERROR | MSG_WARNING, "warning:  cannot set UID %d and/or GID %d for %s\n", t.uid,
           t.gid, shown(st, path));
    else
      msgf(st.console, MSG_ERROR | MSG_WARNING, " (warning) cannot set UID %d and/or GID %d", t.uid, t.gid);
  }
  if (result.timesfailed) {
    if (quiet)
      msgf(st.console, MSG_ERROR | MSG_WARNING, "warning:  cannot set times for %s\n", shown(st, path));
    else
      msgf(st.console, MSG_ERROR | MSG_WARNING, " (warning) cannot set times");
  }
  if (result.modeerror != 0) {
    errno = result.modeerror;
    systemerror(st.console, "chmod (file attributes) error");
  }
}

int finishoutput(ExtractorState& st, bool complete) {
  if (st.extract.makelink) return finishlink(st);
  const FinishPlan plan = finishplan(st);
  reportfinish(st, plan, applyfinish(st.extract.outfd, plan, complete));
  closeoutput(st);
  return ES_OK;
}

}  // namespace ravlin
