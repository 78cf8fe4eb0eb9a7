// Archives larger than 2 GiB and 4 GiB, kept sparse on disk: a stored entry
// of zeros whose data is a hole, then a small entry whose local header lies
// beyond 2^31 (or, in Zip64 form, beyond 2^32). Python's zipfile writes one
// over 4 GiB when there is disk for it.
#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdint>
#include <initializer_list>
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

// Builds ZIP archives whose sizes and offsets pass 2^31 and 2^32 and checks that ravlin and ostrel
// read them. makebig and makehuge each prepare two byte strings, the big entry's local header and
// everything after its data, and write them far apart, so that the gap between them serves as the
// stored zeros. They return where the second string starts, and the tests look for that offset in
// ostrel's report. The CRC of the gap is calculated, not read, and the tests that check the big
// entry itself skip without zlib. The last test has Python write the archive instead.
constexpr std::uint64_t BIGSIZE = (std::uint64_t{1} << 31) + 12345;
const std::string SMALL = "small\n";

// CRC-32 of n zero bytes, by zlib's combination of halves.
std::uint32_t zerocrc(std::uint64_t n) {
#ifdef HAVE_ZLIB
  const unsigned char zero = 0;
  // At the top of each round piece is the CRC of piecelength zeros, and total that of the zeros
  // added so far. Each set bit of n adds one piece: n = 5 (binary 101) takes the pieces of 1 and 4
  // zeros and passes over that of 2. HUGESIZE takes 33 rounds instead of 4 GiB of input.
  uLong piece = crc32(0L, &zero, 1);  // CRC of 2^k zeros
  std::uint64_t piecelength = 1;
  uLong total = crc32(0L, Z_NULL, 0);
  for (; n != 0; n >>= 1) {
    if (n & 1) total = crc32_combine(total, piece, static_cast<z_off_t>(piecelength));
    // Doubling has to follow the use of piece, or bit 0 would add two zeros instead of one.
    piece = crc32_combine(piece, piece, static_cast<z_off_t>(piecelength));
    piecelength *= 2;
  }
  return static_cast<std::uint32_t>(total);
#else
  (void)n;
  return 0;
#endif
}

// There is no loop, so a short write counts as failure. Writing past the end extends the file, and
// the bytes skipped over read as zeros.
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
  // 2^31 + 12345 is 2147495993: it still fits the unsigned 32-bit field, so no Zip64 block is
  // needed, but a signed 32-bit number would turn negative.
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
  // tail counts its offsets from 0 but is written at smallat, so absolute positions need smallat
  // added.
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
  // EXPECT and not ASSERT: a fatal assertion returns without a value, which does not compile in a
  // function that has to return one.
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

  // Naming small.txt keeps the big entry's CRC out of this run, so the test also works without
  // zlib, where that CRC is set to 0.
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
  // Ten digits overflow the nine-character length column, so the total follows the line break with
  // no padding.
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
  // No entry is named, so more than 2 GiB of zeros are read and must give the CRC from zerocrc.
  auto t = ravlin({"-t", "big.zip"}, o);
  EXPECT_EQ(t.status, 0) << t.out << t.err;
  EXPECT_NE(t.out.find(progress("test", "big") + " OK\n"), std::string::npos) << t.out;
  EXPECT_NE(t.out.find("No errors detected in compressed data of big.zip.\n"), std::string::npos);
}

// --- Zip64: an entry of more than 4 GiB and a local header beyond 2^32.

constexpr std::uint64_t HUGESIZE = (std::uint64_t{1} << 32) + 4096;
// In a 32-bit size or offset field this value says that the true one is in the 0x0001 extra block.
constexpr std::uint32_t MARK32 = 0xFFFFFFFF;

void put64(std::string& out, std::uint64_t v) {
  testsupport::put32(out, static_cast<std::uint32_t>(v));
  testsupport::put32(out, static_cast<std::uint32_t>(v >> 32));
}

// The length field counts the values alone: two of them give 16, and the whole block takes 20
// bytes. The values carry no labels, so they must come in the standard's order (size, compressed
// size, offset) and cover just the fields set to MARK32.
std::string zip64block(std::initializer_list<std::uint64_t> values) {
  std::string b;
  testsupport::put16(b, 0x0001);
  testsupport::put16(b, static_cast<std::uint16_t>(8 * values.size()));
  for (std::uint64_t v : values) put64(b, v);
  return b;
}

// "huge" (HUGESIZE zeros, stored, sizes in 0x0001 blocks) and small.txt at
// an offset past 4 GiB, with a Zip64 end record and locator; returns the
// offset of small.txt's local header.
std::uint64_t makehuge(const std::string& path) {
  testsupport::LocalSpec hl;
  hl.name = "huge";
  hl.needed = 45;
  hl.crc = zerocrc(HUGESIZE);
  hl.compsize = hl.size = MARK32;
  hl.extra = zip64block({HUGESIZE, HUGESIZE});
  testsupport::ZipBuilder head;
  head.local(hl);
  const std::uint64_t smallat = head.offset() + HUGESIZE;

  testsupport::LocalSpec sl;
  sl.name = "small.txt";
  sl.crc = testsupport::refcrc32(SMALL);
  sl.compsize = sl.size = static_cast<std::uint32_t>(SMALL.size());
  testsupport::ZipBuilder tail;
  tail.local(sl).raw(SMALL);
  const std::uint64_t centralat = smallat + tail.offset();
  testsupport::CentralSpec hc;
  hc.name = hl.name;
  hc.needed = 45;
  hc.crc = hl.crc;
  hc.compsize = hc.size = MARK32;
  hc.extra = zip64block({HUGESIZE, HUGESIZE});
  testsupport::CentralSpec sc;
  sc.name = sl.name;
  sc.needed = 45;
  sc.crc = sl.crc;
  sc.compsize = sc.size = sl.size;
  sc.offset = MARK32;
  // The sizes of small.txt are real, so its block holds the offset alone.
  sc.extra = zip64block({smallat});
  const std::size_t centralstart = tail.offset();
  tail.central(hc).central(sc);
  const std::uint64_t centralsize = tail.offset() - centralstart;
  // Taken before the record is appended to tail, so this is the position of the record itself,
  // which the locator has to give.
  const std::uint64_t recordat = smallat + tail.offset();
  std::string r;
  testsupport::put32(r, 0x06064B50);
  // The record's length without its signature and this field: 2 + 2 + 4 + 4 + 4 * 8 = 44 bytes
  // follow.
  put64(r, 44);
  testsupport::put16(r, 0x032D);
  testsupport::put16(r, 45);
  testsupport::put32(r, 0);
  testsupport::put32(r, 0);
  put64(r, 2);
  put64(r, 2);
  put64(r, centralsize);
  put64(r, centralat);
  // The locator must come straight before the ordinary end record, where readers look for it; it
  // leads them back to the record above.
  testsupport::put32(r, 0x07064B50);
  testsupport::put32(r, 0);
  put64(r, recordat);
  testsupport::put32(r, 1);
  tail.raw(r);
  testsupport::EndSpec end;
  end.diskentries = end.totalentries = 2;
  // The counts and the directory size fit and stay real; the marked offset is what sends a reader
  // to the Zip64 record.
  end.centralsize = static_cast<std::uint32_t>(centralsize);
  end.centraloffset = MARK32;
  tail.end(end);

  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  EXPECT_GE(fd, 0);
  EXPECT_TRUE(pwriteall(fd, head.bytes(), 0));
  EXPECT_TRUE(pwriteall(fd, tail.bytes(), smallat));
  ::close(fd);
  return smallat;
}

// Space open to an unprivileged user. A failed call gives 0, so the caller skips its test instead
// of risking a full disk.
std::uint64_t freebytes(const std::string& dir) {
  struct statvfs fs {};
  if (::statvfs(dir.c_str(), &fs) != 0) return 0;
  return static_cast<std::uint64_t>(fs.f_bavail) * fs.f_frsize;
}

TEST(LargeArchive, Zip64EntryOfMoreThanFourGibibytesIsTestedListedAndPiped) {
#ifndef HAVE_ZLIB
  GTEST_SKIP() << "needs zlib for the CRC of the large entry";
#endif
  TempDir dir;
  const std::uint64_t smallat = makehuge(dir.file("huge.zip"));
  ASSERT_GT(smallat, std::uint64_t{1} << 32);
  RunOptions o;
  o.cwd = dir.path();

  auto t = ravlin({"-t", "huge.zip"}, o);
  EXPECT_EQ(t.status, 0) << t.out << t.err;
  EXPECT_NE(t.out.find(progress("test", "huge") + " OK\n"), std::string::npos) << t.out;
  EXPECT_NE(t.out.find(progress("test", "small.txt") + " OK\n"), std::string::npos) << t.out;

  auto x = ravlin({"-q", "huge.zip", "small.txt", "-d", "out"}, o);
  EXPECT_EQ(x.status, 0) << x.err;
  EXPECT_EQ(readfile(dir.file("out/small.txt")), SMALL);
  auto a = ravlin({"-a", "-p", "huge.zip", "small.txt"}, o);
  EXPECT_EQ(a.out, SMALL);

  // The whole entry through a pipe.
  const std::string count = "'" + testsupport::ravlinpath() + "' -p huge.zip huge | wc -c";
  // wc counts the 4294971392 bytes, so the test need not hold them. The pipeline's status is that
  // of wc, so the count is what shows that ravlin wrote everything.
  auto p = testsupport::run("/bin/sh", {"-c", count}, o);
  EXPECT_EQ(p.out, std::to_string(HUGESIZE) + "\n") << p.err;

  auto l = ravlin({"-v", "huge.zip"}, o);
  EXPECT_EQ(l.status, 0) << l.err;
  const std::string huge = std::to_string(HUGESIZE);
  EXPECT_NE(l.out.find(huge + "  Stored " + huge + "   0%  01-01-25 00:00"), std::string::npos)
      << l.out;
  // 4294971392 + 6; a 32-bit sum would wrap to 4102.
  EXPECT_NE(l.out.find(std::to_string(HUGESIZE + SMALL.size()) + "         "), std::string::npos)
      << l.out;

  auto s = testsupport::run(testsupport::ostrelpath(), {"-t", "huge.zip"}, o);
  EXPECT_NE(s.out.find("2 files, " + std::to_string(HUGESIZE + SMALL.size()) + " bytes"),
            std::string::npos)
      << s.out;
  auto v = testsupport::run(testsupport::ostrelpath(), {"-v", "huge.zip", "small.txt"}, o);
  EXPECT_EQ(v.status, 0) << v.err;
  char line[160];
  // The precision 8 is a minimum: an offset past 2^32 prints nine hex digits.
  std::snprintf(line, sizeof line,
                "  offset of local header from start of archive:     %llu (%.8llXh) bytes\n",
                static_cast<unsigned long long>(smallat), static_cast<unsigned long long>(smallat));
  EXPECT_NE(v.out.find(line), std::string::npos) << v.out;
}

// Python's zipfile, storing a sparse file of more than 4 GiB: the archive
// itself is not sparse, so this needs the disk and some seconds.
TEST(LargeArchive, PythonArchiveWithAnEntryOverFourGibibytesIsReadByteForByte) {
  TempDir dir;
  constexpr std::uint64_t size = (std::uint64_t{1} << 32) + 65536;
  // Room for the input and the archive, each over 4 GiB, and as much again to spare: about 12 GiB.
  if (freebytes(dir.path()) < 3 * size) GTEST_SKIP() << "not enough free disk for a 4 GiB archive";
  // The input is a hole but for its last five bytes, which a reader that stops early would miss.
  // after.txt is added second, which puts its local header past 4 GiB.
  const std::string script = R"(
import os, sys, zipfile
os.chdir(sys.argv[1])
with open('sparse.bin', 'wb') as f:
    f.truncate(int(sys.argv[2]))
    f.seek(int(sys.argv[2]) - 5)
    f.write(b'last\n')
with open('after.txt', 'wb') as f: f.write(b'after\n')
with zipfile.ZipFile('py.zip', 'w', zipfile.ZIP_STORED) as z:
    z.write('sparse.bin')
    z.write('after.txt')
os.remove('sparse.bin')
)";
  auto py = testsupport::python(script, {dir.path(), std::to_string(size)});
  if (py.status != 0) GTEST_SKIP() << "python3 unavailable: " << py.err;
  RunOptions o;
  o.cwd = dir.path();
  auto t = ravlin({"-t", "py.zip"}, o);
  EXPECT_EQ(t.status, 0) << t.out << t.err;
  auto l = ravlin({"-l", "py.zip"}, o);
  EXPECT_NE(l.out.find(std::to_string(size) + "  "), std::string::npos) << l.out;
  auto p = ravlin({"-p", "py.zip", "after.txt"}, o);
  EXPECT_EQ(p.out, "after\n");
  const std::string last = "'" + testsupport::ravlinpath() + "' -p py.zip sparse.bin | tail -c 5";
  auto q = testsupport::run("/bin/sh", {"-c", last}, o);
  EXPECT_EQ(q.out, "last\n");
}

}  // namespace
