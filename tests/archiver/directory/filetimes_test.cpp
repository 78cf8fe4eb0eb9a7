/*
 * Checks the conversions between calendar, Unix and DOS times, the stamp read from a file on disk,
 * and the extra fields that carry times and owner. DOS times are local, so tests that expect an
 * exact one set the time zone first. Tests on real files share a fixture with a new state and
 * directory for each test. The scanner is also fed fields put together by hand, with wrong sizes
 * and odd block orders that the builder does not produce.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "archiver/directory/filetimes.h"
#include "archiver/state.h"
#include "support/support.h"

namespace arvik {
namespace {

using testsupport::TimeZone;

using testsupport::TempDir;
using testsupport::writefile;

// Stamps a link itself, not its target, with whole seconds so that comparisons are exact. A failed
// ASSERT here leaves only this helper; the test goes on with the failure recorded.
void settimes(const std::string& path, std::time_t atime, std::time_t mtime) {
  struct timespec t[2] = {{atime, 0}, {mtime, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), t, AT_SYMLINK_NOFOLLOW), 0);
}

// The span borrows from s, so the string must outlive it.
std::span<const unsigned char> bytes(const std::string& s) {
  return {reinterpret_cast<const unsigned char*>(s.data()), s.size()};
}

// Going through unsigned char keeps bytes above 0x7F from being sign-extended into longer hex
// numbers, which would not fit b.
std::string hex(const std::string& s) {
  std::string out;
  char b[4];
  for (unsigned char c : s) {
    std::snprintf(b, sizeof b, "%02x ", c);
    out += b;
  }
  return out;
}

// The packed value holds year - 1980 from bit 25, month from 21, day from 16, hour from 11, minute
// from 5 and half the seconds below. For 2000-01-01 that is 20 << 25 | 1 << 21 | 1 << 16 =
// 0x28210000.
TEST(FileTimes, MakeDosTime) {
  EXPECT_EQ(makedostime(2000, 1, 1, 0, 0, 0), 0x28210000u);
  EXPECT_EQ(makedostime(1979, 12, 31, 23, 59, 59), DOSTIME_MINIMUM);
  EXPECT_EQ(makedostime(1900, 6, 1, 0, 0, 0), DOSTIME_MINIMUM);
  EXPECT_EQ(makedostime(1980, 1, 1, 0, 0, 0), DOSTIME_MINIMUM);
  EXPECT_EQ(makedostime(2025, 1, 1, 12, 30, 59), 0x5A2163DDu);  // seconds halved, rounded down
  // 2107 - 1980 = 127 fills the year's seven bits.
  EXPECT_EQ(makedostime(2107, 12, 31, 23, 59, 58), DOSTIME_MAXIMUM);
  // Past the 7-bit year the value would wrap around to the 1980s.
  EXPECT_EQ(makedostime(2108, 1, 1, 0, 0, 0), DOSTIME_MAXIMUM);
  EXPECT_EQ(makedostime(3000, 1, 1, 0, 0, 0), DOSTIME_MAXIMUM);
}

// Rounding must carry: 12:00:59 becomes 12:01:00, where makedostime given the same fields would
// round down to 12:00:58.
TEST(FileTimes, UnixToDosRoundsOddSecondsUp) {
  TimeZone tz("UTC0");
  const std::time_t noon = 946728000;  // 2000-01-01 12:00:00
  EXPECT_EQ(unixtodos(noon), makedostime(2000, 1, 1, 12, 0, 0));
  EXPECT_EQ(unixtodos(noon + 1), makedostime(2000, 1, 1, 12, 0, 2));
  EXPECT_EQ(unixtodos(noon + 59), makedostime(2000, 1, 1, 12, 1, 0));
  // 1975 and 1969 are before the format's epoch.
  EXPECT_EQ(unixtodos(157766400), DOSTIME_MINIMUM);
  EXPECT_EQ(unixtodos(-10), DOSTIME_MINIMUM);
}

TEST(FileTimes, DosToUnixIsTheInverseInLocalTime) {
  TimeZone tz("CET-1CEST,M3.5.0,M10.5.0/3");
  // All three times are even, as an odd one would come back a second later. The middle one falls
  // in July, so both the one-hour and the two-hour offset of the zone are tried.
  for (std::time_t t : {std::time_t{946728000}, std::time_t{1594814400}, std::time_t{1700000000}}) {
    EXPECT_EQ(dostounix(unixtodos(t)), t) << t;
  }
  // 2000-01-01 00:00 local is 1999-12-31 23:00 UTC in this zone.
  EXPECT_EQ(dostounix(0x28210000), 946681200);
}

// The Unix mode sits in the upper 16 bits. A link is 0120000 and a socket 0140000; both contain
// 0100000, so the whole type field has to be compared, not single bits.
TEST(FileTimes, IsLinkAttr) {
  EXPECT_EQ(islinkattr(0120777u << 16), 1);
  EXPECT_EQ(islinkattr(0100644u << 16), 0);
  EXPECT_EQ(islinkattr((040755u << 16) | 0x10), 0);
  EXPECT_EQ(islinkattr(0140755u << 16), 0);  // a socket shares a type bit
}

// Each test gets its own fixture object, so an option switched on in one does not reach the next.
class FileStamp : public ::testing::Test {
 protected:
  std::unique_ptr<ArchiverState> st = std::make_unique<ArchiverState>();
  TempDir dir;
};

TEST_F(FileStamp, RegularFile) {
  TimeZone tz("UTC0");
  std::string f = dir.file("data.txt");
  ASSERT_TRUE(writefile(f, "hello world"));
  ASSERT_EQ(chmod(f.c_str(), 0644), 0);
  // The odd second tells the two results apart: the DOS time returned is rounded up to :02, while
  // the Unix time keeps :01.
  settimes(f, 1000000000, 946728001);
  std::uint32_t attr = 0;
  std::int64_t size = 0;
  FileTimes t;
  EXPECT_EQ(filestamp(*st, f.c_str(), &attr, &size, &t), makedostime(2000, 1, 1, 12, 0, 2));
  EXPECT_EQ(attr, 0100644u << 16);
  EXPECT_EQ(size, 11);
  EXPECT_EQ(t.atime, 1000000000u);
  EXPECT_EQ(t.mtime, 946728001u);
  // The system's own change time would be the moment of the test, so this value shows that ctime
  // is filled from the modification time.
  EXPECT_EQ(t.ctime, 946728001u);
  // Outputs may be left out.
  EXPECT_NE(filestamp(*st, f.c_str(), nullptr, nullptr, nullptr), 0u);
}

TEST_F(FileStamp, ReadOnlyFileHasTheDosBit) {
  std::string f = dir.file("ro");
  ASSERT_TRUE(writefile(f, ""));
  ASSERT_EQ(chmod(f.c_str(), 0444), 0);
  std::uint32_t attr = 0;
  ASSERT_NE(filestamp(*st, f.c_str(), &attr, nullptr, nullptr), 0u);
  // Mode 0444 has no write permission, which adds the DOS read-only bit 0x01 below the Unix mode.
  EXPECT_EQ(attr, (0100444u << 16) | 0x01);
}

TEST_F(FileStamp, DirectoryWithTrailingSlash) {
  std::string d = dir.file("sub");
  ASSERT_EQ(mkdir(d.c_str(), 0755), 0);
  // mkdir's mode is reduced by the umask; chmod makes the expected attributes exact.
  ASSERT_EQ(chmod(d.c_str(), 0755), 0);
  std::uint32_t attr = 0;
  std::int64_t size = 0;
  EXPECT_NE(filestamp(*st, (d + "/").c_str(), &attr, &size, nullptr), 0u);
  EXPECT_EQ(attr, (040755u << 16) | 0x10);
  // Anything but a regular file reports -1 here, as the link below does too.
  EXPECT_EQ(size, -1);
  // Only one slash is dropped.
  EXPECT_NE(filestamp(*st, (d + "//").c_str(), nullptr, nullptr, nullptr), 0u);
  // The root is nothing but a slash, and dropping it would leave an empty path.
  EXPECT_NE(filestamp(*st, "/", nullptr, nullptr, nullptr), 0u);
}

// The outputs start with marker values, so any write would show. A result of 0 can stand for
// failure because even the earliest stamp, 1980-01-01, packs to 0x00210000.
TEST_F(FileStamp, MissingFileLeavesOutputsUntouched) {
  std::uint32_t attr = 0xABCD;
  std::int64_t size = 77;
  FileTimes t;
  t.mtime = 5;
  EXPECT_EQ(filestamp(*st, dir.file("nothere").c_str(), &attr, &size, &t), 0u);
  EXPECT_EQ(attr, 0xABCDu);
  EXPECT_EQ(size, 77);
  EXPECT_EQ(t.mtime, 5u);
}

TEST_F(FileStamp, SymbolicLinkFollowedUnlessStoringLinks) {
  std::string target = dir.file("target");
  std::string link = dir.file("link");
  ASSERT_TRUE(writefile(target, "12345"));
  // The target is relative to the link's own directory, so the current directory of the test does
  // not matter.
  ASSERT_EQ(symlink("target", link.c_str()), 0);
  std::uint32_t attr = 0;
  std::int64_t size = 0;
  ASSERT_NE(filestamp(*st, link.c_str(), &attr, &size, nullptr), 0u);
  EXPECT_EQ(islinkattr(attr), 0);
  EXPECT_EQ(size, 5);
  // From here the link itself is described: its mode carries the link type, and the size is no
  // longer the target's 5.
  st->options.storesymlinks = true;
  ASSERT_NE(filestamp(*st, link.c_str(), &attr, &size, nullptr), 0u);
  EXPECT_EQ(islinkattr(attr), 1);
  EXPECT_EQ(size, -1);
  // A dangling link exists only as a link.
  ASSERT_EQ(symlink("nowhere", dir.file("dangling").c_str()), 0);
  EXPECT_NE(filestamp(*st, dir.file("dangling").c_str(), nullptr, nullptr, nullptr), 0u);
  st->options.storesymlinks = false;
  // Following the link finds no target, so it counts as a missing file.
  EXPECT_EQ(filestamp(*st, dir.file("dangling").c_str(), nullptr, nullptr, nullptr), 0u);
}

TEST_F(FileStamp, PathsLongerThan1023Characters) {
  // Nested directories make a path of about 1300 characters.
  std::string path = dir.path();
  std::string rel;
  for (int i = 0; i < 6; ++i) {
    // Each name stays under the usual limit of 255 characters, so only the length of the whole
    // path is put to the test.
    std::string part(200, static_cast<char>('a' + i));
    path += "/" + part;
    rel += (rel.empty() ? "" : "/") + part;
    ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
  }
  std::string file = path + "/f.txt";
  ASSERT_GT(file.size(), 1023u);
  ASSERT_TRUE(writefile(file, "deep"));
  std::int64_t size = 0;
  EXPECT_NE(filestamp(*st, file.c_str(), nullptr, &size, nullptr), 0u);
  EXPECT_EQ(size, 4);
  // Past the system's own limit the file is simply missing.
  std::string huge = dir.path() + "/" + std::string(70000, 'x');
  EXPECT_EQ(filestamp(*st, huge.c_str(), nullptr, &size, nullptr), 0u);
}

TEST_F(FileStamp, StandardInput) {
  // "-" describes descriptor 0, whatever it is.
  std::uint32_t attr = 0;
  struct stat s;
  ASSERT_EQ(fstat(0, &s), 0);
  EXPECT_NE(filestamp(*st, "-", &attr, nullptr, nullptr), 0u);
  // The expected mode comes from fstat, so the test holds for a terminal, a pipe or a file, as
  // long as descriptor 0 is open.
  EXPECT_EQ(attr >> 16, static_cast<std::uint32_t>(s.st_mode & 0xFFFF));
}

TEST_F(FileStamp, MakeExtrasWritesTheExactFields) {
  std::string f = dir.file("x");
  ASSERT_TRUE(writefile(f, "x"));
  // Eight different bytes make a swapped order, or access and modification time exchanged, visible
  // in the dump.
  settimes(f, 0x11223344, 0x55667788);
  ArchiveEntry e;
  e.diskname = f;
  ASSERT_EQ(makeextras(*st, e), 0);
  unsigned uid = getuid() & 0xFFFF, gid = getgid() & 0xFFFF;
  // The time block has size 9: a flag byte and two times, modification first. With two 4-byte
  // headers and 4 bytes of owner that makes 21. The central form drops the access time and the
  // owner's numbers, giving 13, yet its flag byte stays 3.
  const unsigned char local[21] = {
      0x55, 0x54, 0x09, 0x00, 0x03, 0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11,
      0x55, 0x78, 0x04, 0x00, static_cast<unsigned char>(uid), static_cast<unsigned char>(uid >> 8),
      static_cast<unsigned char>(gid), static_cast<unsigned char>(gid >> 8)};
  const unsigned char central[13] = {0x55, 0x54, 0x05, 0x00, 0x03, 0x88, 0x77,
                                     0x66, 0x55, 0x55, 0x78, 0x00, 0x00};
  EXPECT_EQ(hex(e.locextra), hex(std::string(reinterpret_cast<const char*>(local), 21)));
  EXPECT_EQ(hex(e.cenextra), hex(std::string(reinterpret_cast<const char*>(central), 13)));
  EXPECT_EQ(e.locextralen, 21);
  EXPECT_EQ(e.cenextralen, 13);
  EXPECT_FALSE(e.sharedextra);

  // What we write we read back.
  FileTimes t;
  // 3 is the modification bit 1 plus the access bit 2; the access time can only have come from the
  // local field.
  EXPECT_EQ(entrytimes(e, &t), 3u);
  EXPECT_EQ(t.mtime, 0x55667788u);
  EXPECT_EQ(t.atime, 0x11223344u);
}

// Without spaces, unlike hex, so the expected strings below can be joined from pieces.
std::string packedhex(const unsigned char* p, std::size_t n) {
  std::string out;
  char b[3];
  for (std::size_t i = 0; i < n; ++i) {
    std::snprintf(b, sizeof b, "%02x", p[i]);
    out += b;
  }
  return out;
}

TEST(BuildExtras, TimesOutsideSigned32BitsAreLeftOut) {
  // The signed 32-bit range ends at 2147483647, in 2038, and starts at -2147483648, in 1901; the
  // first two values lie outside it. 1900000000 is 0x713FB300, stored as 00 b3 3f 71.
  constexpr std::int64_t y2050 = 2537611200LL, y1900 = -2208988800LL, y2030 = 1900000000;
  struct Case {
    const char* what;
    std::int64_t mtime, atime;
    std::string local, central;  // as hex, without the owner blocks
  } const cases[] = {
      {"both fit", y2030, 1000, "5554090003" "00b33f71" "e8030000", "5554050003" "00b33f71"},
      {"before 1970 fits", -86400, -86400, "5554090003" "80aefeff" "80aefeff", "5554050003" "80aefeff"},
      {"modification time past 2038", y2050, 1000, "5554050002" "e8030000", "5554010002"},
      {"access time past 2038", y2030, y2050, "5554050001" "00b33f71", "5554050001" "00b33f71"},
      {"neither fits", y2050, y1900, "", ""},
  };
  // A time that does not fit loses its flag bit and its four bytes. If only the access time fits,
  // the central block shrinks to its flag byte; if neither does, the time block is gone and the
  // owner block stands alone.
  for (const Case& c : cases) {
    FileTimes t;
    t.mtime = c.mtime;
    t.atime = c.atime;
    unsigned char local[LOCAL_EXTRA_SIZE];
    unsigned char central[CENTRAL_EXTRA_SIZE];
    ExtraLengths n = buildextras(t, 0x0102, 0x0304, local, central);
    EXPECT_EQ(packedhex(local, n.local), c.local + "5578040002010403") << c.what;
    EXPECT_EQ(packedhex(central, n.central), c.central + "55780000") << c.what;
    // What is left reads back; a time left out is not reported.
    FileTimes back;
    unsigned flags = scanextras(std::span<const unsigned char>(local, n.local), false, &back);
    if (flags & UT_MTIME) {
      // For the row before 1970 this also shows that the stored 32 bits are read as signed: -86400
      // comes back negative.
      EXPECT_EQ(back.mtime, c.mtime) << c.what;
    }
    if (flags & UT_ATIME) {
      EXPECT_EQ(back.atime, c.atime) << c.what;
    }
    // The modification time must be reported in just the rows where it fits; y1900 occurs only as
    // an access time, so a negative one here is -86400.
    EXPECT_EQ((flags & UT_MTIME) != 0, c.mtime == y2030 || c.mtime < 0) << c.what;
  }
}

TEST_F(FileStamp, MakeExtrasForAVanishedFile) {
  ArchiveEntry e;
  e.diskname = dir.file("gone");
  // The entry gets an error code and no local field when its file cannot be read.
  EXPECT_EQ(makeextras(*st, e), AR_CANTOPEN);
  EXPECT_EQ(e.locextralen, 0);
}

// size is the caller's claim and is not checked against times, so a row can announce more or less
// than it holds. An honest size is 1 + 4 per time, so 9 for two.
std::string ut(std::uint16_t size, unsigned char flags, std::initializer_list<std::uint32_t> times) {
  std::string s;
  testsupport::put16(s, 0x5455);
  testsupport::put16(s, size);
  s += static_cast<char>(flags);
  for (std::uint32_t t : times) testsupport::put32(s, t);
  return s;
}

// An explicit size lets the header claim more than data holds, as the row with 40 for two bytes
// does.
std::string block(std::uint16_t id, std::string data, std::optional<std::uint16_t> size = {}) {
  std::string s;
  testsupport::put16(s, id);
  testsupport::put16(s, size ? *size : static_cast<std::uint16_t>(data.size()));
  return s + data;
}

// The access time comes first here, the reverse of the order in ut.
std::string oldunix(std::uint32_t atime, std::uint32_t mtime) {
  std::string d;
  testsupport::put32(d, atime);
  testsupport::put32(d, mtime);
  return block(0x5855, d);
}

TEST(ScanExtras, Table) {
  struct Case {
    const char* what;
    std::string field;
    bool central;
    unsigned flags;
    std::uint32_t mtime, atime, ctime;  // expected, where flagged
  };
  // In the rows with a short block, size 3 covers the flag byte and two zeros. A reader that took
  // four bytes anyway would swallow FE CA from the next header, so the time's flag must be cleared
  // instead. In the row with size 40 only 11 bytes follow the header, and the walk ends before the
  // sound block behind it.
  const Case cases[] = {
      {"local UT with both times", ut(9, 3, {100, 200}) + block(0x7855, std::string("\1\0\2\0", 4)), false, 3,
       100, 200, 0},
      {"central UT", ut(5, 3, {100}) + block(0x7855, ""), true, 1, 100, 0, 0},
      {"all three times", ut(13, 7, {1, 2, 3}), false, 7, 1, 2, 3},
      {"access only", ut(5, 2, {42}), false, 2, 0, 42, 0},
      // The block ends inside the time; the next block's bytes are not it.
      {"mtime announced, block too short", ut(3, 1, {}) + std::string("\0\0", 2) + block(0xCAFE, "abcd"), false,
       0, 0, 0, 0},
      {"atime announced, block too short", ut(7, 3, {100}) + std::string("\0\0", 2) + block(0xCAFE, "abcd"), false,
       1, 100, 0, 0},
      {"central UT, mtime cut short", ut(3, 1, {}) + std::string("\0\0", 2) + block(0xCAFE, "abcd"), true, 0, 0,
       0, 0},
      {"atime announced, too short", ut(5, 3, {100}), false, 1, 100, 0, 0},
      {"other flag bits pass through", ut(5, 0x81, {9}), false, 0x81, 9, 0, 0},
      {"old Unix block", block(0xCAFE, "xyz") + oldunix(10, 20), false, 3, 20, 10, 0},
      {"old Unix after UT is ignored", ut(5, 1, {7}) + oldunix(10, 20), false, 1, 7, 0, 0},
      {"UT after old Unix wins", oldunix(10, 20) + ut(5, 1, {7}), false, 1, 7, 10, 0},
      {"owner block hides a later old Unix block", block(0x7855, "") + oldunix(10, 20), false, 0, 0, 0, 0},
      {"short old Unix block", block(0x5855, "1234567"), false, 0, 0, 0, 0},
      {"block past the end stops the walk", block(0x1234, "ab", 40) + ut(5, 1, {7}), false, 0, 0, 0, 0},
      {"empty UT", block(0x5455, ""), false, 0, 0, 0, 0},
      {"three bytes only", std::string("\x55\x54\x00", 3), false, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    FileTimes t;
    unsigned flags = scanextras(bytes(c.field), c.central, &t);
    EXPECT_EQ(flags, c.flags) << c.what;
    // Times are compared only where flagged; the zeros in the other columns are fillers.
    if (flags & 1) {
      EXPECT_EQ(t.mtime, c.mtime) << c.what;
    }
    if (flags & 2) {
      EXPECT_EQ(t.atime, c.atime) << c.what;
    }
    if (flags & 4) {
      EXPECT_EQ(t.ctime, c.ctime) << c.what;
    }
    // A caller may ask for the flags alone, and must get the same answer.
    EXPECT_EQ(scanextras(bytes(c.field), c.central, nullptr), flags) << c.what << " without times";
  }
  EXPECT_EQ(scanextras({}, false, nullptr), 0u);
}

TEST(EntryTimes, FallsBackToASeparateCentralField) {
  ArchiveEntry e;
  e.cenextra = ut(5, 3, {500});
  FileTimes t;
  // The field's flag byte says 3, but a central field carries only the modification time, so 1 is
  // returned.
  EXPECT_EQ(entrytimes(e, &t), 1u);
  EXPECT_EQ(t.mtime, 500u);
  // One field serving as both is not scanned a second time as central.
  e.sharedextra = true;
  // The central field still holds its time, so 0 shows that it was passed over.
  EXPECT_EQ(entrytimes(e, &t), 0u);
  // A local field with times wins.
  e.sharedextra = false;
  // The central field keeps its 500, so reading 600 proves which field was used.
  e.locextra = ut(9, 3, {600, 700});
  EXPECT_EQ(entrytimes(e, &t), 3u);
  EXPECT_EQ(t.mtime, 600u);
}

TEST(SetFileTime, SetsBothTimes) {
  TimeZone tz("UTC0");
  TempDir dir;
  std::string f = dir.file("stamp");
  ASSERT_TRUE(writefile(f, "x"));
  // The seconds are even, so the DOS format holds them exactly: 6 is stored as 3 and doubled
  // again. One stamp serves for both times.
  setfiletime(f.c_str(), makedostime(2001, 2, 3, 4, 5, 6));
  struct stat s;
  ASSERT_EQ(stat(f.c_str(), &s), 0);
  EXPECT_EQ(s.st_mtime, 981173106);
  EXPECT_EQ(s.st_atime, 981173106);
}

}  // namespace
}  // namespace arvik
