// Entries onto a Unix file system: modes from the host's attributes,
// output paths built below the extraction directory a directory descriptor
// at a time without following links, the output file made in the directory
// reached, and owner, times and mode set on files, links and deferred
// directories.
#include "extractor/extract/unixfs.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include "common/records.h"
#include "common/stopsignals.h"
#include "extractor/extract/answer.h"
#include "extractor/extract/entrytimes.h"
#include "extractor/extract/inprogress.h"
#include "extractor/extract/workers.h"
#include "extractor/messages/messages.h"
#include "extractor/messages/printable.h"

namespace ravlin {

namespace {

// Longest path once a directory component is appended, and once the file
// name is appended (terminator not counted).
constexpr std::size_t DIRPATHMAX = 4092;
constexpr std::size_t NAMEPATHMAX = 4094;

mode_t currentumask() {
  mode_t m = ::umask(0);
  ::umask(m);
  return m;
}

// Read for everyone, write unless read-only, search for directories.
unsigned dosmode(std::uint32_t attributes, unsigned startmode) {
  unsigned x = ((attributes & 0x10) ? 1u : 0u) + ((attributes & 0x01) ? 0u : 2u);
  if ((startmode & 0700) == ((x << 6) | 0400)) return startmode;
  unsigned mode = 0444 | (x << 6) | (x << 3) | x;
  return mode & ~static_cast<unsigned>(currentumask());
}

// Permission bits of a mode; the set-user-ID and set-group-ID bits among
// them are kept only for an owner and group that were restored too.
constexpr unsigned PERMISSIONBITS = 07777;
constexpr unsigned SETIDBITS = 06000;
// Owner's read, write and search, kept on a directory while the archive is
// processed.
constexpr mode_t OWNERACCESS = 0700;

mode_t permissions(unsigned mode, bool ownerrestored) {
  unsigned bits = mode & PERMISSIONBITS;
  if (!ownerrestored) bits &= ~SETIDBITS;
  return static_cast<mode_t>(bits);
}

void systemerror(ExtractorState& st, const char* prefix) {
  msgf(st.console, MSG_ERROR, "%s: %s\n", prefix, std::strerror(errno));
}

// The printable form of a path for messages that show two names (the
// entry's own goes through shown()).
struct PathShown {
  char text[PRINTABLEWIDTH * PATHMAX + 1];
  const char* of(const char* path) { return printablename(path, text); }
};

void dropbuildpath(ExtractorState& st) {
  std::free(st.extract.buildpath);
  st.extract.buildpath = nullptr;
  st.extract.buildend = nullptr;
}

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

// Modes asked for an entry that carries none (the umask narrows them).
constexpr unsigned NOMODEFILE = 0666;
constexpr unsigned NOMODEDIRECTORY = 0777;
// Read bits, and how far each lies above the search bit of its class.
constexpr unsigned READBITS = 0444;
constexpr unsigned READTOSEARCH = 2;

bool directoryentry(const ExtractorState& st) {
  const std::size_t length = std::strlen(st.headers.filename);
  return length > 0 && st.headers.filename[length - 1] == '/';
}

// The mode of a host that keeps a Unix one in the attributes, else in a
// Unix extra block; 0 when neither holds one.
unsigned unixhostmode(const ExtractorState& st, std::uint32_t attributes) {
  const unsigned upper = attributes >> 16;
  if (upper != 0) return upper;
  // No mode in the attributes: a Unix extra block may carry one, or the
  // entry came from a FAT-like side of the host.
  std::span<const unsigned char> field(st.headers.extrafield.get(),
                                       st.headers.extrafield ? st.headers.extrafieldlength : 0);
  ExtraBlock block;
  while (nextextrablock(field, block)) {
    // The ASi Unix block keeps the mode after its 4-byte CRC.
    if (block.blockid == EXTRA_ASIUNIX && block.blocksize > 5) return le16(block.data.data() + 4);
    if (block.blockid == EXTRA_PKWAREVMS || block.blockid == EXTRA_ASIUNIX)
      return dosmode(attributes, upper);
  }
  return 0;
}

unsigned hostmode(const ExtractorState& st, bool directory) {
  const EntryInfo& e = *st.headers.current;
  const std::uint32_t attributes = st.headers.centralheader.extattr;
  const unsigned umaskbits = static_cast<unsigned>(currentumask());
  switch (e.host) {
    case HOST_AMIGA:
      return (((attributes >> 17) & 7) * 0111) & ~umaskbits;
    case HOST_VMS:
    case HOST_UNIX:
    case HOST_ATARI:
    case HOST_QDOS:
    case HOST_ACORN:
    case HOST_BEOS:
    case HOST_TANDEM: {
      // An entry that carries no mode at all gets what a new file or
      // directory would get, not one nobody may open.
      const unsigned mode = unixhostmode(st, attributes);
      if (mode != 0) return mode;
      return (directory ? NOMODEDIRECTORY : NOMODEFILE) & ~umaskbits;
    }
    case HOST_FAT:
      return dosmode(attributes, attributes >> 16);
    default:
      return dosmode(attributes, 0);
  }
}

}  // namespace

int modefromhost(ExtractorState& st) {
  const bool directory = directoryentry(st);
  unsigned mode = hostmode(st, directory);
  // A directory that may be read may be searched too: hosts without a
  // search bit (and archivers that write none) would otherwise leave
  // directories that nothing inside can be reached through.
  if (directory) mode |= (mode & READBITS) >> READTOSEARCH;
  st.headers.current->mode = mode;
  return 0;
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

int mapname(ExtractorState& st, int typed) {
  auto& ex = st.extract;
  EntryInfo& e = *st.headers.current;
  char* name = st.headers.filename;
  if (e.flags & EI_VOLUME) return MN_VOLUMELABEL;

  ex.createdirs = !(st.options.freshen && !typed);
  ex.createddir = 0;
  ex.typedabsolute = typed && name[0] == '/';

  int r = checkdir(st, nullptr, CD_START);
  if (r == 10) return 10;

  const char* p = name;
  if (st.options.junkpaths) {
    const char* slash = std::strrchr(name, '/');
    if (slash != nullptr) p = slash + 1;
  }

  char component[PATHMAX];
  std::size_t length = 0;
  std::ptrdiff_t semicolon = -1;
  bool quoted = false;
  for (; *p != '\0'; ++p) {
    auto c = static_cast<unsigned char>(*p);
    // A quoted "/" still separates: a slash inside one component would
    // carry a path past the per-component checks below.
    if (quoted && c != '/') {
      quoted = false;
      if (length < sizeof component - 1) component[length++] = static_cast<char>(c);
      continue;
    }
    quoted = false;
    if (c == 0x16) {
      quoted = true;
      continue;
    }
    if (c == '/') {
      component[length] = '\0';
      if (std::strcmp(component, "..") != 0) {
        r = checkdir(st, component, CD_APPENDDIR);
        if (r > 1) return r;
      }
      length = 0;
      semicolon = -1;
      continue;
    }
    if (c == ';') semicolon = static_cast<std::ptrdiff_t>(length);
    if ((c >= 0x20 && c <= 0x7E) || (c >= 0x80 && c <= 0xFE)) {
      if (length < sizeof component - 1) component[length++] = static_cast<char>(c);
    }
  }
  component[length] = '\0';

  if (!st.options.keepversions && semicolon >= 0) {
    const char* v = component + semicolon + 1;
    while (*v >= '0' && *v <= '9') ++v;
    if (*v == '\0') component[semicolon] = '\0';
  }

  std::size_t namelength = std::strlen(name);
  if (namelength > 0 && name[namelength - 1] == '/') {
    checkdir(st, name, CD_GETPATH);
    if (ex.createddir) {
      if (!st.options.quiet) msgf(st.console, 0, "   creating: %s\n", shown(st, name));
      // Through the descriptor it was created and reached by (the last one
      // held: a created directory is never on the previous entry's way), so
      // a link swapped in for it or one above it changes nothing.
      const int fd = ::openat(heldparent(ex), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (fd < 0 || ::fchmod(fd, permissions(e.mode, false) | OWNERACCESS) != 0)
        systemerror(st, "chmod (directory attributes) error");
      if (fd >= 0) ::close(fd);
      return MN_CREATEDDIR;
    }
    return 2;
  }

  // A last component of ".." would name the directory above the one the
  // path was built in: like an empty one, it names no file.
  if (component[0] == '\0' || std::strcmp(component, "..") == 0) {
    msgf(st.console, MSG_ERROR, "mapname:  conversion of %s failed\n", shown(st, name));
    dropbuildpath(st);
    return 3;
  }

  r = checkdir(st, component, CD_APPENDNAME);
  checkdir(st, name, CD_GETPATH);
  return r;
}

namespace {

// The output path's last component, made in the directory held for it.
const char* leafname(const ExtractorState& st) {
  const char* path = st.headers.filename;
  const std::size_t at = st.extract.leafoffset;
  return at <= std::strlen(path) ? path + at : path;
}

}  // namespace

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

int outputdirectory(ExtractorState& st) { return heldparent(st.extract); }

const char* outputleaf(ExtractorState& st) { return leafname(st); }

bool takeabsent(ExtractorState& st) {
  const bool absent = st.extract.outputabsent;
  st.extract.outputabsent = 0;
  return absent;
}

int createoutput(ExtractorState& st) {
  const char* path = st.headers.filename;
  const bool absent = takeabsent(st);
  // Made and recorded with the stop signals held, so that an interrupt
  // finds every file it leaves unfinished.
  sigset_t stops, previous;
  sigemptyset(&stops);
  addstopsignals(stops);
  ::sigprocmask(SIG_BLOCK, &stops, &previous);
  const int fd = makeoutput(heldparent(st.extract), leafname(st), absent);
  if (fd >= 0) recordoutput(COORDINATOR_SLOT, fd);
  ::sigprocmask(SIG_SETMASK, &previous, nullptr);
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
  if (replacebylink(std::string_view(target, size), heldparent(st.extract), leafname(st)) != 0) {
    systemerror(st, "symlink error");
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
    systemerror(st, "chmod (file attributes) error");
  }
}

int finishoutput(ExtractorState& st, bool complete) {
  if (st.extract.makelink) return finishlink(st);
  const FinishPlan plan = finishplan(st);
  reportfinish(st, plan, applyfinish(st.extract.outfd, plan, complete));
  closeoutput(st);
  return ES_OK;
}

int restoredir(ExtractorState& st, const DeferredDir& dir) {
  // Reached component by component without following a link and checked
  // to be a directory, then changed through the descriptor: a directory
  // swapped meanwhile for a link (or one above it) never passes the changes
  // on.
  int fd = opendirectory(dir.name, dir.trusted);
  struct stat sb;
  if (fd >= 0 && (::fstat(fd, &sb) != 0 || !S_ISDIR(sb.st_mode))) {
    ::close(fd);
    fd = -1;
  }
  int result = 0;
  const bool ownerrestored = dir.haveowner && fd >= 0 && ::fchown(fd, dir.uid, dir.gid) == 0;
  if (dir.haveowner && !ownerrestored) {
    msgf(st.console, MSG_ERROR | MSG_WARNING,
         "warning:  cannot set UID %d and/or GID %d for %s\n", dir.uid, dir.gid,
         shown(st, dir.name));
    result = 1;
  }
  struct timespec times[2];
  times[0].tv_sec = dir.accesstime;
  times[0].tv_nsec = 0;
  times[1].tv_sec = dir.modtime;
  times[1].tv_nsec = 0;
  if (fd < 0 || ::futimens(fd, times) != 0) {
    msgf(st.console, MSG_ERROR | MSG_WARNING, "warning:  cannot set modification, access times for %s\n",
         shown(st, dir.name));
    result = 1;
  }
  if (fd < 0 || ::fchmod(fd, permissions(dir.mode, ownerrestored)) != 0) {
    msgf(st.console, MSG_ERROR | MSG_WARNING,
         "warning:  cannot set permissions for %s\n", shown(st, dir.name));
    result = 1;
  }
  if (fd >= 0) ::close(fd);
  return result;
}

}  // namespace ravlin
