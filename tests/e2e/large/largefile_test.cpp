// Archives larger than 2 GiB, kept sparse on disk: a stored entry of zeros
// whose data is a hole, then a small entry whose local header lies beyond
// 2^31.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#ifdef HAVE_ZLIB
#include <zlib.h>
#endif

#include "e2e/extract/e2ehelpers.h"

using namespace extracte2e;
using testsupport::readfile;
using testsupport::TempDir;

namespace {

constexpr std::uint64_t BIGSIZE = (std::uint64_t{1} << 31) + 12345;
const std::string SMALL = "small\n";

// CRC-32 of n zero bytes, by zlib's combination of halves.
std::uint32_t zerocrc(std::uint64_t n) {
#ifdef HAVE_ZLIB
  const unsigned char zero = 0;
  uLong piece = crc32(0L, &zero, 1);  // CRC of 2^k zeros
  std::uint64_t piecelength = 1;
  uLong total = crc32(0L, Z_NULL, 0);
  for (; n != 0; n >>= 1) {
    if (n & 1) total = crc32_combine(total, piece, static_cast<z_off_t>(piecelength));
    piece = crc32_combine(piece, piece, static_cast<z_off_t>(piecelength));
    piecelength *= 2;
  }
  return static_cast<std::uint32_t>(total);
#else
  (void)n;
  return 0;
#endif
}

bool pwriteall(int fd, const std::string& bytes, std::uint64_t at) {
  return ::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(at)) ==
         static_cast<ssize_t>(bytes.size());
}

// big (BIGSIZE zero bytes, stored) and small.txt; returns the offset of
// small.txt's local header.
std::uint64_t makebig(const std::string& path) {
  testsupport::LocalSpec bl;
  bl.name = "big";
  bl.crc = zerocrc(BIGSIZE);
  bl.compsize = bl.size = static_cast<std::uint32_t>(BIGSIZE);
  testsupport::ZipBuilder head;
  head.local(bl);
  const std::uint64_t smallat = head.offset() + BIGSIZE;

  testsupport::LocalSpec sl;
  sl.name = "small.txt";
  sl.crc = testsupport::refcrc32(SMALL);
  sl.compsize = sl.size = static_cast<std::uint32_t>(SMALL.size());
  testsupport::ZipBuilder tail;
  tail.local(sl).raw(SMALL);
  const std::uint64_t centralat = smallat + tail.offset();
  testsupport::CentralSpec bc;
  bc.name = bl.name;
  bc.crc = bl.crc;
  bc.compsize = bc.size = bl.size;
  testsupport::CentralSpec sc;
  sc.name = sl.name;
  sc.crc = sl.crc;
  sc.compsize = sc.size = sl.size;
  sc.offset = static_cast<std::uint32_t>(smallat);
  const std::size_t centralstart = tail.offset();
  tail.central(bc).central(sc);
  testsupport::EndSpec end;
  end.diskentries = end.totalentries = 2;
  end.centralsize = static_cast<std::uint32_t>(tail.offset() - centralstart);
  end.centraloffset = static_cast<std::uint32_t>(centralat);
  tail.end(end);

  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  EXPECT_GE(fd, 0);
  EXPECT_TRUE(pwriteall(fd, head.bytes(), 0));
  EXPECT_TRUE(pwriteall(fd, tail.bytes(), smallat));
  ::close(fd);
  return smallat;
}

TEST(LargeArchive, EntryBeyondTwoGibibytesIsFoundTestedExtractedAndListed) {
  TempDir dir;
  const std::string zip = dir.file("big.zip");
  const std::uint64_t smallat = makebig(zip);
  ASSERT_GT(smallat, std::uint64_t{1} << 31);
  RunOptions o;
  o.cwd = dir.path();

  auto t = ravlin({"-t", "big.zip", "small.txt"}, o);
  EXPECT_EQ(t.status, 0) << t.out << t.err;
  EXPECT_NE(t.out.find(progress("test", "small.txt") + " OK\n"), std::string::npos) << t.out;
  EXPECT_EQ(t.err, "");

  auto x = ravlin({"-q", "big.zip", "small.txt", "-d", "out"}, o);
  EXPECT_EQ(x.status, 0) << x.err;
  EXPECT_EQ(readfile(dir.file("out/small.txt")), SMALL);

  auto l = ravlin({"-l", "big.zip"}, o);
  EXPECT_EQ(l.status, 0) << l.err;
  const std::string total = std::to_string(BIGSIZE + SMALL.size());
  EXPECT_NE(l.out.find(std::to_string(BIGSIZE) + "  01-01-25 00:00   big\n"), std::string::npos)
      << l.out;
  EXPECT_NE(l.out.find("\n" + total + "                   2 files\n"), std::string::npos) << l.out;

  auto v = testsupport::run(testsupport::ostrelpath(), {"-v", "big.zip", "small.txt"}, o);
  EXPECT_EQ(v.status, 0) << v.err;
  char line[160];
  std::snprintf(line, sizeof line,
                "  offset of local header from start of archive:     %llu (%.8llXh) bytes\n",
                static_cast<unsigned long long>(smallat), static_cast<unsigned long long>(smallat));
  EXPECT_NE(v.out.find(line), std::string::npos) << v.out;
}

TEST(LargeArchive, StoredEntryOfMoreThanTwoGibibytesPassesItsTest) {
#ifndef HAVE_ZLIB
  GTEST_SKIP() << "needs zlib for the CRC of the large entry";
#endif
  TempDir dir;
  makebig(dir.file("big.zip"));
  RunOptions o;
  o.cwd = dir.path();
  auto t = ravlin({"-t", "big.zip"}, o);
  EXPECT_EQ(t.status, 0) << t.out << t.err;
  EXPECT_NE(t.out.find(progress("test", "big") + " OK\n"), std::string::npos) << t.out;
  EXPECT_NE(t.out.find("No errors detected in compressed data of big.zip.\n"), std::string::npos);
}

}  // namespace
