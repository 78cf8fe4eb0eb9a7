// Helpers of the large-file tests: sizes past the 32-bit fields, a check of
// the free disk, and sparse files that take no blocks.
#pragma once

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "support/support.h"

namespace largetest {

inline constexpr std::uint64_t HUGESIZE = 4300000000ull;  // past 0xFFFFFFFF
inline constexpr std::uint64_t GIB = 1ull << 30;

inline bool roomfor(const testsupport::TempDir& dir, std::uint64_t bytes) {
  struct statvfs fs;
  if (statvfs(dir.path().c_str(), &fs) != 0) return false;
  return static_cast<std::uint64_t>(fs.f_bavail) * fs.f_frsize >= bytes;
}

// A sparse file of size bytes; its last bytes are tail when one is given.
inline void sparse(const std::string& path, std::uint64_t size, const std::string& tail = {}) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
  if (!tail.empty()) {
    ASSERT_EQ(::pwrite(fd, tail.data(), tail.size(), static_cast<off_t>(size - tail.size())),
              static_cast<ssize_t>(tail.size()));
  }
  ::close(fd);
}

}  // namespace largetest
