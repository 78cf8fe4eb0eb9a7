// The path of a program installed in the running program's own directory.
#include "archiver/front/beside.h"

#include <climits>
#include <sys/stat.h>
#include <unistd.h>

namespace arvik {

namespace {

constexpr const char* selflink = "/proc/self/exe";

// The directory of the running program, with its final "/"; "" when the
// link cannot be read.
std::string selfdirectory() {
  char path[PATH_MAX];
  ssize_t n = ::readlink(selflink, path, sizeof path);
  if (n <= 0 || static_cast<std::size_t>(n) >= sizeof path) return {};
  std::string_view self(path, static_cast<std::size_t>(n));
  std::size_t slash = self.rfind('/');
  if (slash == std::string_view::npos) return {};
  return std::string(self.substr(0, slash + 1));
}

bool executablefile(const std::string& path) {
  struct stat info;
  if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  return ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

std::string besideself(std::string_view name) {
  std::string directory = selfdirectory();
  if (directory.empty()) return {};
  std::string candidate = directory + std::string(name);
  return executablefile(candidate) ? candidate : std::string();
}

}  // namespace arvik
