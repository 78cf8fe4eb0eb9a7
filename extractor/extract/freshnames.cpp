// The directories a run made and the names used in them.
#include "extractor/extract/freshnames.h"

#include <cstring>
#include <fcntl.h>
#include <functional>
#include <string>
#include <string_view>
#include <unistd.h>

#if defined(__linux__)
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/vfs.h>
#endif

namespace ravlin {

namespace {

std::uint64_t namekey(std::string_view name) { return std::hash<std::string_view>{}(name); }

// Marks name used; false when it was used already (or shares its key with
// a name that was, which only costs a lookup).
bool use(ExtractState& ex, std::string_view name) { return ex.freshtaken.insert(namekey(name)).second; }

#if defined(__linux__)
// File systems whose names are compared byte for byte unless a directory
// is marked to fold case (which a new directory inherits from its parent).
constexpr long EXT_MAGIC = 0xEF53;
constexpr long TMPFS_MAGIC_NUMBER = 0x01021994;
constexpr long XFS_MAGIC_NUMBER = 0x58465342;
constexpr long BTRFS_MAGIC_NUMBER = 0x9123683E;

bool exactnames(int fd) {
  struct statfs fs;
  if (::fstatfs(fd, &fs) != 0) return false;
  const long type = static_cast<long>(fs.f_type);
  if (type == XFS_MAGIC_NUMBER || type == BTRFS_MAGIC_NUMBER) return true;
  if (type != EXT_MAGIC && type != TMPFS_MAGIC_NUMBER) return false;
  // The descriptor may only search; the flags are read through another.
  const int dir = ::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return false;
  int flags = 0;
  const bool read = ::ioctl(dir, FS_IOC_GETFLAGS, &flags) == 0;
  ::close(dir);
  return read && (flags & FS_CASEFOLD_FL) == 0;
}
#else
// Elsewhere nothing tells whether names fold case: every name is looked up.
bool exactnames(int) { return false; }
#endif

}  // namespace

void notefreshdirectory(ExtractorState& st, const char* path, int fd) {
  ExtractState& ex = st.extract;
  use(ex, path);
  if (!exactnames(fd)) return;
  std::string dir(path);
  dir.push_back('/');
  ex.freshdirs.insert(std::move(dir));
}

bool knownfree(ExtractorState& st, const char* name, std::size_t leafat) {
  ExtractState& ex = st.extract;
  if (ex.freshdirs.empty() || leafat == 0 || leafat > std::strlen(name)) return false;
  if (ex.freshdirs.find(std::string(name, leafat)) == ex.freshdirs.end()) {
    return false;
  }
  return use(ex, name);
}

}  // namespace ravlin
