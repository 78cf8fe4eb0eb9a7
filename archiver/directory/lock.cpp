// The advisory lock that keeps two runs off one archive: taken on the
// archive (or its directory while it does not exist) and on its successor.
#include "archiver/directory/lock.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <string>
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
    std::fprintf(stderr, "arvik: waiting for another run on %s to finish\n",
                 st.options.archivename.c_str());
    std::fflush(stderr);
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

bool samefile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

void closefd(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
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
      if (errno != ENOENT || w.dirlockfd >= 0) return 0;
      int dir = open(directoryof(name).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (dir < 0) return 0;
      if (waitforlock(st, dir, told) != LOCKED) {
        close(dir);
        return 0;
      }
      // Someone may have created the archive meanwhile: look again.
      w.dirlockfd = dir;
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
      closefd(w.dirlockfd);
      return 0;
    }
    close(fd);
  }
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
