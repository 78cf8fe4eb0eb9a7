// What fatal and the interrupt handler undo on disk: the temporary archive
// removed, or the tail of an archive appended in place put back.
#include "archiver/directory/undo.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <unistd.h>

#include "archiver/directory/lock.h"

namespace arvik {

namespace {

// The prepared data must be in memory before the handler can see the
// action that uses it.
void setaction(UndoRecord& u, int action) {
  // These fences restrain only the compiler, which is enough for a handler that runs on the same
  // thread. The second keeps writes that follow a switch to UNDO_NOTHING from moving ahead of it.
  std::atomic_signal_fence(std::memory_order_seq_cst);
  u.action = action;
  std::atomic_signal_fence(std::memory_order_seq_cst);
}

// Input that ends before n bytes counts as failure, so a partly filled buffer is never taken for
// the tail.
bool readall(int fd, char* buffer, std::size_t n, off_t at) {
  while (n > 0) {
    ssize_t got = pread(fd, buffer, n, at);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    buffer += got;
    n -= static_cast<std::size_t>(got);
    at += got;
  }
  return true;
}

void writeall(int fd, const char* data, std::size_t n, off_t at) {
  while (n > 0) {
    ssize_t done = pwrite(fd, data, n, at);
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) return;
    data += done;
    n -= static_cast<std::size_t>(done);
    at += done;
  }
}

}  // namespace

WriteState::~WriteState() {
  releasenamelock(*this);
  for (int fd : {lockfd, dirlockfd, newlockfd, undo.restorefd})
    if (fd >= 0) close(fd);
}

bool armunlink(ArchiverState& st) {
  UndoRecord& u = st.write.undo;
  const std::string& name = st.write.tempfilename;
  // The >= leaves room for the terminating null. On false the previous action stays in force.
  if (name.size() >= sizeof u.path) return false;
  // While path is being overwritten the action is off, so an interrupt cannot unlink a half-copied
  // name.
  setaction(u, UNDO_NOTHING);
  std::memcpy(u.path, name.c_str(), name.size() + 1);
  setaction(u, UNDO_UNLINK);
  return true;
}

int armrestore(ArchiverState& st) {
  UndoRecord& u = st.write.undo;
  setaction(u, UNDO_NOTHING);
  const std::string& name = st.options.archivename;
  int fd = open(name.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return AR_NOARCHIVE;
  off_t end = lseek(fd, 0, SEEK_END);
  off_t start = static_cast<off_t>(st.directory.oldcentraloffset);
  // Equal offsets are accepted: the tail is then empty, and undoing only truncates.
  if (end < start) {
    close(fd);
    return AR_TRUNCATED;
  }
  std::string tail;
  tail.resize(static_cast<std::size_t>(end - start));
  if (!readall(fd, tail.data(), tail.size(), start)) {
    close(fd);
    return AR_READFAIL;
  }
  // The record now owns fd; it is closed by the next successful arming or by the WriteState
  // destructor.
  if (u.restorefd >= 0) close(u.restorefd);
  u.restorefd = fd;
  u.tailoffset = start;
  u.tail = std::move(tail);
  // Built now because a signal handler must not allocate memory.
  u.restoremessage = "attempting to restore " + name + " to its previous state\n";
  setaction(u, UNDO_RESTORE);
  return AR_SUCCESS;
}

void disarm(ArchiverState& st) { setaction(st.write.undo, UNDO_NOTHING); }

void commit(ArchiverState& st) {
  UndoRecord& u = st.write.undo;
  setaction(u, UNDO_NOTHING);
  u.updatedmessage = "\n\narvik error: Interrupted (" + st.options.archivename + " was updated)\n";
  setaction(u, UNDO_COMMITTED);
}

void undo(const UndoRecord& u) {
  if (u.action == UNDO_UNLINK) {
    unlink(u.path);
  } else if (u.action == UNDO_RESTORE && u.restorefd >= 0) {
    // Positions are absolute, so repeating this gives the same result. With tailoffset 1000 and a
    // 22-byte tail, bytes 1000 to 1021 are rewritten and the file is cut to 1022.
    writeall(u.restorefd, u.tail.data(), u.tail.size(), u.tailoffset);
    // Nothing more can be tried from a leaving handler if this fails.
    const int truncated = ftruncate(u.restorefd, u.tailoffset + static_cast<off_t>(u.tail.size()));
    (void)truncated;
    (void)fsync(u.restorefd);
  }
}

}  // namespace arvik
