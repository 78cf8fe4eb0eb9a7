// The advisory lock that keeps two runs off one archive: taken on the
// archive (or a lock file beside it while it does not exist) and on its
// successor.
#include "archiver/directory/lock.h"

#include "archiver/errors/messages.h"

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace arvik {

namespace {

enum LockResult { LOCKED, UNSUPPORTED };

// Takes the exclusive lock on fd, waiting when another run holds it.
LockResult waitforlock(ArchiverState& st, int fd, bool& told) {
  if (flock(fd, LOCK_EX | LOCK_NB) == 0) return LOCKED;
  if (errno != EWOULDBLOCK) return UNSUPPORTED;
  if (!told) {
    errorline("arvik: waiting for another run on %s to finish\n", st.options.archivename.c_str());
    told = true;
  }
  for (;;) {
    if (flock(fd, LOCK_EX) == 0) return LOCKED;
    if (errno != EINTR) return UNSUPPORTED;
  }
}

std::string directoryof(const std::string& name) {
  std::size_t slash = name.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : name.substr(0, slash);
}

// The file that stands for an archive not created yet, beside it: runs on
// other archives of the directory never wait for it. Empty when the name
// has no last element to put it beside.
constexpr std::string_view lockprefix = ".";
constexpr std::string_view locksuffix = ".arvik-lock";

std::string namelockname(const std::string& name) {
  std::size_t slash = name.rfind('/');
  std::size_t base = slash == std::string::npos ? 0 : slash + 1;
  if (base == name.size()) return {};
  std::string path = name.substr(0, base);
  path.append(lockprefix).append(name, base).append(locksuffix);
  return path;
}

bool samefile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

void closefd(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

// Whether fd is still the file path names.
bool stillnamed(int fd, const std::string& path) {
  struct stat held, named;
  return fstat(fd, &held) == 0 && stat(path.c_str(), &named) == 0 && samefile(held, named);
}

// Waits for the lock of the archive that does not exist yet: on its lock
// file, or where that cannot be made, on its directory. False when the
// run is to go on unlocked.
bool locknewname(ArchiverState& st, bool& told) {
  WriteState& w = st.write;
  const std::string& name = st.options.archivename;
  std::string path = namelockname(name);
  for (;;) {
    int fd = path.empty() ? -1 : open(path.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) break;
    if (waitforlock(st, fd, told) != LOCKED) {
      close(fd);
      return false;
    }
    // The run before may have removed the file while this one waited.
    if (stillnamed(fd, path)) {
      w.namelockfd = fd;
      w.namelockpath = std::move(path);
      return true;
    }
    close(fd);
  }
  int dir = open(directoryof(name).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return false;
  if (waitforlock(st, dir, told) != LOCKED) {
    close(dir);
    return false;
  }
  w.dirlockfd = dir;
  return true;
}

}  // namespace

int lockarchive(ArchiverState& st) {
  WriteState& w = st.write;
  const std::string& name = st.options.archivename;
  if (name.empty() || name == "-" || w.lockfd >= 0) return 0;
  bool told = false;
  for (;;) {
    int fd = open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
      if (errno != ENOENT || w.namelockfd >= 0 || w.dirlockfd >= 0) return 0;
      // Someone may create the archive meanwhile: once locked, look again.
      if (!locknewname(st, told)) return 0;
      continue;
    }
    struct stat held, named;
    if (fstat(fd, &held) != 0 || !S_ISREG(held.st_mode) || waitforlock(st, fd, told) != LOCKED) {
      close(fd);
      return 0;
    }
    // The run before may have put a new archive in the old one's place
    // while this one waited: then the lock is on a file nobody names.
    if (stat(name.c_str(), &named) == 0 && samefile(held, named)) {
      w.lockfd = fd;
      releasenamelock(w);
      closefd(w.dirlockfd);
      return 0;
    }
    close(fd);
  }
}

void dropnamelock(const WriteState& w) {
  if (w.namelockfd < 0) return;
  // Removed only while it is still the empty file this run locked, so that
  // a run waiting for it looks again and finds the archive.
  struct stat held;
  if (fstat(w.namelockfd, &held) == 0 && S_ISREG(held.st_mode) && held.st_size == 0 &&
      stillnamed(w.namelockfd, w.namelockpath))
    unlink(w.namelockpath.c_str());
}

void releasenamelock(WriteState& w) {
  if (w.namelockfd < 0) return;
  dropnamelock(w);
  closefd(w.namelockfd);
  w.namelockpath.clear();
}

bool isnamelock(const WriteState& w, const struct stat& file) {
  struct stat held;
  return w.namelockfd >= 0 && fstat(w.namelockfd, &held) == 0 && samefile(held, file);
}

void locknewarchive(ArchiverState& st, int fd) {
  int copy = dup(fd);
  if (copy < 0) return;
  // The file is new and nobody else's: the lock is granted at once.
  if (flock(copy, LOCK_EX | LOCK_NB) != 0) {
    close(copy);
    return;
  }
  (void)fcntl(copy, F_SETFD, FD_CLOEXEC);
  closefd(st.write.newlockfd);
  st.write.newlockfd = copy;
}

}  // namespace arvik
