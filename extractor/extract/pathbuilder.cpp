// Output paths built below the extraction directory a directory descriptor
// at a time without following links, the directory reached kept for the
// output made in it, and directories opened the same way to change them.
#include "extractor/extract/pathbuilder.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "extractor/extract/answer.h"
#include "extractor/extract/workers.h"
#include "extractor/messages/messages.h"

namespace ravlin {

namespace {

// Longest path once a directory component is appended, and once the file
// name is appended (terminator not counted).
constexpr std::size_t DIRPATHMAX = 4092;
constexpr std::size_t NAMEPATHMAX = 4094;

// Intermediate directories are only searched through.
#if defined(O_SEARCH)
constexpr int SEARCHONLY = O_SEARCH;
#elif defined(O_PATH)
constexpr int SEARCHONLY = O_PATH;
#else
constexpr int SEARCHONLY = O_RDONLY;
#endif
constexpr int BELOWFLAGS = O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// The next component of path at or after *at (its length in *length),
// skipping slashes; null when none is left.
const char* nextcomponent(const char* path, std::size_t& at, std::size_t& length) {
  while (path[at] == '/') ++at;
  if (path[at] == '\0') return nullptr;
  length = std::strcspn(path + at, "/");
  const char* component = path + at;
  at += length;
  return component;
}

// --- descriptors on the way to the output path

// Directories on the way are opened to search them and to create in them.
constexpr int WAYFLAGS = O_DIRECTORY | O_CLOEXEC | SEARCHONLY;
// Mode asked for a new directory (the umask narrows it).
constexpr mode_t NEWDIRMODE = 0777;

// The directory a build path starts from: the file-system root for a name
// the user typed from it (held in parentfd from the start, so none here),
// the extraction directory, or without one the current directory.
int basefd(const ExtractState& ex) {
  if (ex.typedabsolute) return -1;
  return ex.rootlength > 0 ? ex.rootfd : AT_FDCWD;
}

// The directory the build path so far leads to.
int heldparent(const ExtractState& ex) { return ex.parentfd >= 0 ? ex.parentfd : basefd(ex); }

void releaseparent(ExtractState& ex) {
  if (ex.parentfd >= 0 && ex.parentfd != ex.verifiedfd) ::close(ex.parentfd);
  ex.parentfd = -1;
}

// Forgets every descriptor below the root, and the root's too.
void releaseway(ExtractState& ex) {
  releaseparent(ex);
  if (ex.verifiedfd >= 0) ::close(ex.verifiedfd);
  ex.verifiedfd = -1;
  ex.verifiedlength = 0;
  if (ex.rootfd >= 0) ::close(ex.rootfd);
  ex.rootfd = -1;
}

void holdparent(ExtractState& ex, int fd, std::size_t length) {
  releaseparent(ex);
  ex.parentfd = fd;
  ex.parentlength = length;
}

int notdirectory(ExtractorState& st) {
  msgf(st.console, MSG_ERROR,
       "checkdir error:  %s exists but is not directory\n"
       "                 unable to process %s.\n",
       PathShown().of(st.extract.buildpath), shown(st, st.headers.filename));
  dropbuildpath(st);
  return 3;
}

int cannotcreate(ExtractorState& st) {
  msgf(st.console, MSG_ERROR,
       "checkdir error:  cannot create %s\n"
       "                 unable to process %s.\n",
       PathShown().of(st.extract.buildpath), shown(st, st.headers.filename));
  dropbuildpath(st);
  return 3;
}

int pathtoolong(ExtractorState& st) {
  msgf(st.console, MSG_ERROR, "checkdir error:  path too long: %s\n", shown(st, st.extract.buildpath));
  dropbuildpath(st);
  return 4;
}

// Opens the directory component in the one held, creating it when it is
// missing and that is allowed, and holds it instead; the build path ends
// with component. Below the extraction directory a symbolic link is never
// followed: one standing where a directory is wanted (made by an earlier
// entry, or swapped in while the archive is extracted) could lead
// anywhere. A path the user typed from the root is the user's own and is
// followed. 0, or checkdir's 2, 3 and 4.
int descend(ExtractorState& st, const char* component, bool toolong) {
  auto& ex = st.extract;
  const int flags = WAYFLAGS | (ex.typedabsolute ? 0 : O_NOFOLLOW);
  const int from = heldparent(ex);
  int fd = ::openat(from, component, flags);
  if (fd < 0 && errno == ENOENT && outputinflight(st, ex.buildpath)) {
    // An earlier entry's file of this name is still to be made by a worker.
    waitforoutput(st, ex.buildpath);
    fd = ::openat(from, component, flags);
  }
  if (fd < 0 && (errno == ENOTDIR || (errno == ELOOP && !ex.typedabsolute))) return notdirectory(st);
  if (fd >= 0 && toolong) {
    ::close(fd);
    return pathtoolong(st);
  }
  if (fd < 0) {
    if (!ex.createdirs) {
      dropbuildpath(st);
      return 2;
    }
    if (toolong) return pathtoolong(st);
    if (::mkdirat(from, component, NEWDIRMODE) != 0) return cannotcreate(st);
    ex.createddir = 1;
    fd = ::openat(from, component, flags);
    if (fd < 0) return cannotcreate(st);
    notemade(st, ex.buildpath, fd, true);
  }
  holdparent(ex, fd, static_cast<std::size_t>(ex.buildend - ex.buildpath) + 1);
  return 0;
}

// Reaches the directories of the build path's first end bytes (a
// directory part, ending in "/") that were appended without being opened
// because the previous entry's path went through them: the previous
// entry's own directory is held already; others are opened again from the
// nearest one held. 0, or descend's codes.
int reachpending(ExtractorState& st, std::size_t end) {
  auto& ex = st.extract;
  if (ex.parentlength >= end) return 0;
  if (end == ex.verifiedlength) {
    releaseparent(ex);
    ex.parentfd = ex.verifiedfd;
    ex.parentlength = end;
    return 0;
  }
  char* const saved = ex.buildend;
  while (ex.parentlength < end) {
    char* component = ex.buildpath + ex.parentlength;
    char* slash = static_cast<char*>(std::memchr(component, '/', end - ex.parentlength));
    // For the messages the build path ends with the component reached.
    *slash = '\0';
    ex.buildend = slash;
    const int r = descend(st, component, false);
    if (r != 0) return r;
    *slash = '/';
  }
  ex.buildend = saved;
  return 0;
}

// The previous entry's directory (its path and descriptor) for the next.
void rememberparent(ExtractState& ex, std::size_t used) {
  if (used >= sizeof ex.verifieddir) return;
  if (ex.verifiedfd != ex.parentfd) {
    if (ex.verifiedfd >= 0) ::close(ex.verifiedfd);
    ex.verifiedfd = ex.parentfd;
  }
  std::memcpy(ex.verifieddir, ex.buildpath, used);
  ex.verifiedlength = used;
}

// The build path so far (and the component just appended) lies on the
// previous entry's directory part.
bool onverifiedway(const ExtractState& ex, std::size_t built) {
  return !ex.typedabsolute && built > 0 && built < ex.verifiedlength &&
         ex.verifieddir[built] == '/' && std::memcmp(ex.verifieddir, ex.buildpath, built) == 0;
}

}  // namespace

void dropbuildpath(ExtractorState& st) {
  std::free(st.extract.buildpath);
  st.extract.buildpath = nullptr;
  st.extract.buildend = nullptr;
}

int outputdirectory(ExtractorState& st) { return heldparent(st.extract); }

// The output path's last component, made in the directory held for it.
const char* outputleaf(ExtractorState& st) {
  const char* path = st.headers.filename;
  const std::size_t at = st.extract.leafoffset;
  return at <= std::strlen(path) ? path + at : path;
}

std::size_t trustedprefix(const ExtractorState& st, const char* path) {
  if (!st.extract.typedabsolute) return static_cast<std::size_t>(st.extract.rootlength);
  std::size_t end = std::strlen(path);
  while (end > 0 && path[end - 1] == '/') --end;
  while (end > 0 && path[end - 1] != '/') --end;
  return end;
}

int opendirectory(const char* path, std::size_t trusted) {
  char component[PATHMAX];
  if (trusted >= sizeof component) {
    errno = ENAMETOOLONG;
    return -1;
  }
  // With nothing trusted the walk starts at the root or the current
  // directory.
  const char* start = path[0] == '/' ? "/" : ".";
  if (trusted > 0) {
    std::memcpy(component, path, trusted);
    component[trusted] = '\0';
    start = component;
  }
  std::size_t at = trusted;
  std::size_t length = 0;
  const char* next = nextcomponent(path, at, length);
  int fd = ::open(start, O_DIRECTORY | O_CLOEXEC | (next ? SEARCHONLY : O_RDONLY));
  while (fd >= 0 && next != nullptr) {
    std::memcpy(component, next, length);
    component[length] = '\0';
    next = nextcomponent(path, at, length);
    const int below = ::openat(fd, component, BELOWFLAGS | (next ? SEARCHONLY : O_RDONLY));
    const int saved = errno;
    ::close(fd);
    errno = saved;
    fd = below;
  }
  return fd;
}

namespace {

// Forgets the extraction directory and the descriptors held below it.
void droproot(ExtractState& ex) {
  releaseway(ex);
  std::free(ex.rootpath);
  ex.rootpath = nullptr;
  ex.rootlength = 0;
}

// Ends the path being built with a directory separator.
void enddirectory(ExtractState& ex) {
  *ex.buildend++ = '/';
  *ex.buildend = '\0';
}

int setroot(ExtractorState& st, const char* path) {
  auto& ex = st.extract;
  droproot(ex);
  if (path == nullptr) return 0;
  std::size_t length = std::strlen(path);
  // "/" stays the file-system root rather than becoming no root at all.
  if (length > 1 && path[length - 1] == '/') --length;
  if (length == 0) return 0;
  char* root = static_cast<char*>(std::malloc(length + 2));
  if (root == nullptr) return 10;
  std::memcpy(root, path, length);
  root[length] = '\0';
  // The extraction directory itself may be a symbolic link: it is the
  // user's choice, so it is followed.
  struct stat sb;
  int result = 0;
  if (::stat(root, &sb) != 0 || !S_ISDIR(sb.st_mode)) {
    // Not to be created (freshening): the root is kept all the same, so
    // that nothing is looked for, and replaced, in the current directory
    // instead; every path below it is simply missing.
    if (!ex.createdirs) result = 2;
    else if (::mkdir(root, NEWDIRMODE) != 0) {
      msgf(st.console, MSG_ERROR, "checkdir:  cannot create extraction directory: %s\n", root);
      std::free(root);
      return 3;
    }
  }
  if (result == 0) ex.rootfd = ::open(root, WAYFLAGS);
  if (root[length - 1] != '/') root[length++] = '/';
  root[length] = '\0';
  ex.rootpath = root;
  ex.rootlength = static_cast<int>(length);
  return result;
}

int startpath(ExtractorState& st) {
  auto& ex = st.extract;
  dropbuildpath(st);
  releaseparent(ex);
  ex.parentlength = 0;
  std::size_t size = std::strlen(st.headers.filename) + static_cast<std::size_t>(ex.rootlength) + 2;
  ex.buildpath = static_cast<char*>(std::malloc(size));
  if (ex.buildpath == nullptr) return 10;
  ex.buildend = ex.buildpath;
  ex.buildtoolong = 0;
  if (ex.rootlength > 0 && !ex.typedabsolute) {
    std::memcpy(ex.buildpath, ex.rootpath, static_cast<std::size_t>(ex.rootlength));
    ex.buildend += ex.rootlength;
  } else if (ex.typedabsolute) {
    // A name the user typed beginning with "/" is taken from the
    // file-system root; its first (empty) component is that root.
    *ex.buildend++ = '/';
    ex.parentfd = ::open("/", WAYFLAGS);
  }
  *ex.buildend = '\0';
  ex.parentlength = static_cast<std::size_t>(ex.buildend - ex.buildpath);
  return 0;
}

int appenddir(ExtractorState& st, const char* path) {
  auto& ex = st.extract;
  if (ex.buildpath == nullptr) return 10;
  // An empty component adds nothing to a path already begun (a stored name
  // "/x" below the root continues inside it); at the very start, without a
  // root, it names no directory and fails below.
  if (path[0] == '\0' && ex.buildend != ex.buildpath) return 0;
  const std::size_t before = static_cast<std::size_t>(ex.buildend - ex.buildpath);
  std::size_t length = std::strlen(path);
  std::memcpy(ex.buildend, path, length);
  ex.buildend += length;
  *ex.buildend = '\0';
  const std::size_t built = static_cast<std::size_t>(ex.buildend - ex.buildpath);
  ex.buildtoolong = built > DIRPATHMAX;
  if (!ex.buildtoolong && onverifiedway(ex, built)) {
    enddirectory(ex);
    return 0;
  }
  int r = reachpending(st, before);
  if (r == 0) r = descend(st, ex.buildpath + before, ex.buildtoolong != 0);
  if (r != 0) return r;
  enddirectory(ex);
  return 0;
}

int appendname(ExtractorState& st, const char* path) {
  auto& ex = st.extract;
  if (ex.buildpath == nullptr) return 10;
  std::size_t used = static_cast<std::size_t>(ex.buildend - ex.buildpath);
  if (!ex.typedabsolute) {
    const int r = reachpending(st, used);
    if (r != 0) return r;
    rememberparent(ex, used);
  }
  ex.leafoffset = used;
  std::size_t length = std::strlen(path);
  if (used + length > NAMEPATHMAX) {
    std::size_t keep = used < NAMEPATHMAX ? NAMEPATHMAX - used : 0;
    std::memcpy(ex.buildend, path, keep);
    ex.buildend += keep;
    *ex.buildend = '\0';
    msgf(st.console, MSG_ERROR | MSG_WARNING,
         "checkdir warning:  path too long; truncating\n"
         "                   %s\n"
         "                -> %s\n",
         shown(st, st.headers.filename), PathShown().of(ex.buildpath));
    return 1;
  }
  std::memcpy(ex.buildend, path, length);
  ex.buildend += length;
  *ex.buildend = '\0';
  return 0;
}

// Copies the finished path (cut to PATHMAX - 1 bytes) into out and lets
// the one being built go.
int getpath(ExtractorState& st, char* out) {
  auto& ex = st.extract;
  if (ex.buildpath == nullptr) return 10;
  std::size_t length = static_cast<std::size_t>(ex.buildend - ex.buildpath);
  if (length > PATHMAX - 1) length = PATHMAX - 1;
  std::memmove(out, ex.buildpath, length);
  out[length] = '\0';
  dropbuildpath(st);
  return 0;
}

}  // namespace

int checkdir(ExtractorState& st, const char* path, int function) {
  switch (function) {
    case CD_SETROOT:
      return setroot(st, path);
    case CD_START:
      return startpath(st);
    case CD_APPENDDIR:
      return appenddir(st, path);
    case CD_APPENDNAME:
      return appendname(st, path);
    case CD_GETPATH:
      return getpath(st, const_cast<char*>(path));
    case CD_END:
      droproot(st.extract);
      dropbuildpath(st);
      return 0;
    default:
      return 99;
  }
}

}  // namespace ravlin
