#include "extractor/extract/unixfs.h"

#include <cerrno>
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
#include "extractor/extract/answer.h"
#include "extractor/extract/entrytimes.h"
#include "extractor/front/console.h"

namespace ravlin {

namespace {

// Longest path once a directory component is appended, and once the file
// name is appended (terminator not counted).
constexpr std::size_t DIRPATHMAX = 4092;
constexpr std::size_t NAMEPATHMAX = 4094;

// The time of a file whose data are known to be cut short or wrong: older
// than any entry, so that -f and -u take it for out of date and replace it.
constexpr std::time_t FAILEDOUTPUTTIME = 0;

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
  msgf(st, 0x001, "%s: %s\n", prefix, std::strerror(errno));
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

int modefromhost(ExtractorState& st) {
  EntryInfo& e = *st.headers.current;
  const std::uint32_t attributes = st.headers.centralheader.extattr;
  const unsigned upper = attributes >> 16;
  switch (e.host) {
    case HOST_AMIGA: {
      unsigned x = (attributes >> 17) & 7;
      e.mode = (x * 0111) & ~static_cast<unsigned>(currentumask());
      return 0;
    }
    case HOST_VMS:
    case HOST_UNIX:
    case HOST_ATARI:
    case HOST_QDOS:
    case HOST_ACORN:
    case HOST_BEOS:
    case HOST_TANDEM: {
      if (upper != 0) {
        e.mode = upper;
        return 0;
      }
      // No mode in the attributes: a Unix extra block may carry one, or the
      // entry came from a FAT-like side of the host.
      std::span<const unsigned char> field(st.headers.extrafield.get(),
                                           st.headers.extrafield ? st.headers.extrafieldlength : 0);
      e.mode = 0;
      while (field.size() >= 4) {
        unsigned id = le16(field.data());
        std::size_t size = le16(field.data() + 2);
        if (size > field.size() - 4) break;
        if (id == 0x756E && size > 5) {
          e.mode = le16(field.data() + 4 + 4);
          return 0;
        }
        if (id == 0x000C || id == 0x756E) {
          e.mode = dosmode(attributes, upper);
          return 0;
        }
        field = field.subspan(4 + size);
      }
      return 0;
    }
    case HOST_FAT:
      e.mode = dosmode(attributes, upper);
      return 0;
    default:
      e.mode = dosmode(attributes, 0);
      return 0;
  }
}

int checkdir(ExtractorState& st, const char* path, int function) {
  auto& ex = st.extract;
  switch (function) {
    case CD_SETROOT: {
      ex.verifiedlength = 0;
      std::free(ex.rootpath);
      ex.rootpath = nullptr;
      ex.rootlength = 0;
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
        // that nothing is looked for, and replaced, in the current
        // directory instead; every path below it is simply missing.
        if (!ex.createdirs) result = 2;
        else if (::mkdir(root, 0777) != 0) {
          msgf(st, 0x001, "checkdir:  cannot create extraction directory: %s\n", root);
          std::free(root);
          return 3;
        }
      }
      if (root[length - 1] != '/') root[length++] = '/';
      root[length] = '\0';
      ex.rootpath = root;
      ex.rootlength = static_cast<int>(length);
      return result;
    }

    case CD_START: {
      dropbuildpath(st);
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
      }
      *ex.buildend = '\0';
      return 0;
    }

    case CD_APPENDDIR: {
      if (ex.buildpath == nullptr) return 10;
      // An empty component adds nothing to a path already begun (a stored
      // name "/x" below the root continues inside it); at the very start,
      // without a root, it names no directory and fails below.
      if (path[0] == '\0' && ex.buildend != ex.buildpath) return 0;
      std::size_t length = std::strlen(path);
      std::memcpy(ex.buildend, path, length);
      ex.buildend += length;
      *ex.buildend = '\0';
      const std::size_t built = static_cast<std::size_t>(ex.buildend - ex.buildpath);
      ex.buildtoolong = built > DIRPATHMAX;
      if (!ex.typedabsolute && !ex.buildtoolong && built > 0 && built < ex.verifiedlength &&
          ex.verifieddir[built] == '/' && std::memcmp(ex.verifieddir, ex.buildpath, built) == 0) {
        *ex.buildend++ = '/';
        *ex.buildend = '\0';
        return 0;
      }
      // Below the extraction directory nothing is followed: a symbolic link
      // standing where a directory is wanted (perhaps made by an earlier
      // entry of this archive) could lead anywhere. A path the user typed
      // from the root is the user's own and is followed.
      struct stat sb;
      int found = ex.typedabsolute ? ::stat(ex.buildpath, &sb) : ::lstat(ex.buildpath, &sb);
      if (found == 0) {
        if (!S_ISDIR(sb.st_mode)) {
          msgf(st, 0x001,
               "checkdir error:  %s exists but is not directory\n"
               "                 unable to process %s.\n",
               PathShown().of(ex.buildpath), shown(st, st.headers.filename));
          dropbuildpath(st);
          return 3;
        }
        if (ex.buildtoolong) {
          msgf(st, 0x001, "checkdir error:  path too long: %s\n", shown(st, ex.buildpath));
          dropbuildpath(st);
          return 4;
        }
      } else {
        if (!ex.createdirs) {
          dropbuildpath(st);
          return 2;
        }
        if (ex.buildtoolong) {
          msgf(st, 0x001, "checkdir error:  path too long: %s\n", shown(st, ex.buildpath));
          dropbuildpath(st);
          return 4;
        }
        if (::mkdir(ex.buildpath, 0777) != 0) {
          msgf(st, 0x001,
               "checkdir error:  cannot create %s\n"
               "                 unable to process %s.\n",
               PathShown().of(ex.buildpath), shown(st, st.headers.filename));
          dropbuildpath(st);
          return 3;
        }
        ex.createddir = 1;
      }
      *ex.buildend++ = '/';
      *ex.buildend = '\0';
      return 0;
    }

    case CD_APPENDNAME: {
      if (ex.buildpath == nullptr) return 10;
      std::size_t used = static_cast<std::size_t>(ex.buildend - ex.buildpath);
      // Every directory of the path so far has just been checked (or was
      // known), so it is remembered for the next entry.
      if (!ex.typedabsolute && used < sizeof ex.verifieddir) {
        std::memcpy(ex.verifieddir, ex.buildpath, used);
        ex.verifiedlength = used;
      }
      std::size_t length = std::strlen(path);
      if (used + length > NAMEPATHMAX) {
        std::size_t keep = used < NAMEPATHMAX ? NAMEPATHMAX - used : 0;
        std::memcpy(ex.buildend, path, keep);
        ex.buildend += keep;
        *ex.buildend = '\0';
        msgf(st, 0x201,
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

    case CD_GETPATH: {
      if (ex.buildpath == nullptr) return 10;
      char* out = const_cast<char*>(path);
      std::size_t length = static_cast<std::size_t>(ex.buildend - ex.buildpath);
      if (length > PATHMAX - 1) length = PATHMAX - 1;
      std::memmove(out, ex.buildpath, length);
      out[length] = '\0';
      dropbuildpath(st);
      return 0;
    }

    case CD_END:
      std::free(ex.rootpath);
      ex.rootpath = nullptr;
      ex.rootlength = 0;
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
      if (!st.options.quiet) msgf(st, 0, "   creating: %s\n", shown(st, name));
      // Through a descriptor reached without following links: the new
      // directory (or one above it) may have been swapped for a link.
      const int fd = opendirectory(name, trustedprefix(st, name));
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
    msgf(st, 0x001, "mapname:  conversion of %s failed\n", shown(st, name));
    dropbuildpath(st);
    return 3;
  }

  r = checkdir(st, component, CD_APPENDNAME);
  checkdir(st, name, CD_GETPATH);
  return r;
}

int createoutput(ExtractorState& st) {
  const char* path = st.headers.filename;
  struct stat sb;
  const bool absent = st.extract.outputabsent;
  st.extract.outputabsent = 0;
  if (!absent && ::lstat(path, &sb) == 0 && ::unlink(path) != 0) {
    msgf(st, 0x401, "error:  cannot delete old %s\n", shown(st, path));
    return 1;
  }
  // Exclusive creation without following: whatever appears at the path
  // after the removal is neither followed nor truncated.
  // Read access too: a link entry's target is read back through it.
  int fd = ::open(path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  std::FILE* f = fd >= 0 ? ::fdopen(fd, "wb") : nullptr;
  if (f == nullptr) {
    if (fd >= 0) ::close(fd);
    msgf(st, 0x401, "error:  cannot create %s\n", shown(st, path));
    return 1;
  }
  st.extract.outfile = f;
  st.extract.outfd = fd;
  return 0;
}

namespace {

void closeoutput(ExtractorState& st) {
  if (st.extract.outfile != nullptr) std::fclose(st.extract.outfile);
  st.extract.outfile = nullptr;
  st.extract.outfd = -1;
}

// Tries at most this many free names for a link made beside its file.
constexpr unsigned LINKNAMETRIES = 100;

// Writes the link target back as a regular file at path; false when that
// failed too.
bool putback(std::string_view target, const char* path) {
  int fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  bool ok = true;
  while (ok && !target.empty()) {
    ssize_t n = ::write(fd, target.data(), target.size());
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) target.remove_prefix(static_cast<std::size_t>(n));
  }
  return ::close(fd) == 0 && ok;
}

// Makes the link under a free name in the directory of path and renames it
// over the regular file there, so that the file holding the target stays
// when the link cannot be made. A path so long that no such name fits is
// replaced in place, and the file is written back if the link fails. 0, or
// -1 with errno telling why.
int replacebylink(std::string_view target, const char* path) {
  const std::string_view full(path);
  const std::size_t slash = full.rfind('/');
  const std::string directory(full.substr(0, slash == std::string_view::npos ? 0 : slash + 1));
  const std::string stem = directory + ".ravlin-link-" + std::to_string(::getpid()) + "-";
  if (stem.size() + 4 >= PATHMAX) {
    ::unlink(path);
    if (::symlink(target.data(), path) == 0) return 0;
    const int reason = errno;
    putback(target, path);
    errno = reason;
    return -1;
  }
  for (unsigned attempt = 0; attempt < LINKNAMETRIES; ++attempt) {
    const std::string spare = stem + std::to_string(attempt);
    if (::symlink(target.data(), spare.c_str()) != 0) {
      if (errno == EEXIST) continue;
      return -1;
    }
    if (::rename(spare.c_str(), path) == 0) return 0;
    const int reason = errno;
    ::unlink(spare.c_str());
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
    msgf(st, 0x201, "warning:  symbolic link (%s) failed\n", shown(st, path));
    closeoutput(st);
    return ES_WARN;
  }
  closeoutput(st);
  target[size] = '\0';
  if (!st.options.quiet) msgf(st, 0, "-> %s ", PathShown().of(target));
  if (replacebylink(std::string_view(target, size), path) != 0) {
    systemerror(st, "symlink error");
    msgf(st, 0x201, "warning:  symbolic link (%s) failed\n", shown(st, path));
    return ES_WARN;
  }
  return ES_OK;
}

}  // namespace

int finishoutput(ExtractorState& st, bool complete) {
  if (st.extract.makelink) return finishlink(st);
  const char* path = st.headers.filename;
  const int fd = st.extract.outfd;
  EntryTimes t = entrytimes(st);
  const bool quiet = st.options.quiet != 0;

  // Owner, times and mode go onto the open file, in that order (a change of
  // owner clears the set-user-ID bits, so the mode comes last).
  bool ownerrestored = false;
  if (st.options.restoreowner && t.haveowner) {
    ownerrestored = ::fchown(fd, t.uid, t.gid) == 0;
    if (!ownerrestored) {
      if (quiet)
        msgf(st, 0x201, "warning:  cannot set UID %d and/or GID %d for %s\n", t.uid, t.gid,
             shown(st, path));
      else
        msgf(st, 0x201, " (warning) cannot set UID %d and/or GID %d", t.uid, t.gid);
    }
  }
  struct timespec times[2];
  times[0].tv_sec = complete ? t.accesstime : FAILEDOUTPUTTIME;
  times[0].tv_nsec = 0;
  times[1].tv_sec = complete ? t.modtime : FAILEDOUTPUTTIME;
  times[1].tv_nsec = 0;
  if (::futimens(fd, times) != 0) {
    if (quiet)
      msgf(st, 0x201, "warning:  cannot set times for %s\n", shown(st, path));
    else
      msgf(st, 0x201, " (warning) cannot set times");
  }
  if (::fchmod(fd, permissions(st.headers.current->mode, ownerrestored)) != 0)
    systemerror(st, "chmod (file attributes) error");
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
    msgf(st, 0x201, "warning:  cannot set UID %d and/or GID %d for %s\n", dir.uid, dir.gid,
         shown(st, dir.name));
    result = 1;
  }
  struct timespec times[2];
  times[0].tv_sec = dir.accesstime;
  times[0].tv_nsec = 0;
  times[1].tv_sec = dir.modtime;
  times[1].tv_nsec = 0;
  if (fd < 0 || ::futimens(fd, times) != 0) {
    msgf(st, 0x201, "warning:  cannot set modification, access times for %s\n",
         shown(st, dir.name));
    result = 1;
  }
  if (fd < 0 || ::fchmod(fd, permissions(dir.mode, ownerrestored)) != 0) {
    msgf(st, 0x201, "warning:  cannot set permissions for %s\n", shown(st, dir.name));
    result = 1;
  }
  if (fd >= 0) ::close(fd);
  return result;
}

}  // namespace ravlin
