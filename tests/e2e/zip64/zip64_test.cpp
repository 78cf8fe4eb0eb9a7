// Reading the 64-bit extensions: archives whose headers keep their sizes
// and offsets in 0x0001 blocks, whose directory is described by a Zip64
// end record, and archives of the peers that write them.
#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/extract/e2ehelpers.h"

using namespace extracte2e;
using testsupport::put16;
using testsupport::put32;
using testsupport::readfile;
using testsupport::TempDir;

namespace {

// In a ZIP header an all-ones size, offset or count says that the real value is kept in Zip64
// form: for an entry in its 0x0001 block, for the end record in the Zip64 end record.
constexpr std::uint32_t MARK32 = 0xFFFFFFFF;
constexpr std::uint16_t MARK16 = 0xFFFF;

// The low half goes first to keep the value little-endian: 16 is written as the 32-bit values 16
// and 0.
void put64(std::string& out, std::uint64_t v) {
  put32(out, static_cast<std::uint32_t>(v));
  put32(out, static_cast<std::uint32_t>(v >> 32));
}

// A 0x0001 block holding the given 8-byte values.
std::string zip64block(const std::vector<std::uint64_t>& values) {
  std::string b;
  put16(b, 0x0001);
  // The length counts the values alone, not the four bytes of ID and length: three values give 24,
  // the number the ostrel -v check below looks for.
  put16(b, static_cast<std::uint16_t>(8 * values.size()));
  for (std::uint64_t v : values) put64(b, v);
  return b;
}

// The tests fill this struct by position, as in {"", true, false, false}, so adding or moving a
// member changes what their cases mean.
struct Zip64Archive {
  std::string prefix;        // bytes in front of the archive proper
  bool shortcentral = false;  // the first entry's central block lacks its offset
  // Has no effect together with descriptor, since the local header then gets no 0x0001 block at
  // all.
  bool shortlocal = false;    // the first entry's local block lacks its compressed size
  bool descriptor = false;    // the first entry has an 8-byte data descriptor
};

// Two stored entries, "a" entirely in Zip64 form and "b" classic, a Zip64
// end record and locator, and an end record whose fields are all marked.
std::string makezip64(const Zip64Archive& spec, const std::string& a, const std::string& b) {
  // The parts are appended in file order, and each position is taken from z.offset() just before
  // the part it describes is written, so moving a step changes the offsets recorded later.
  testsupport::ZipBuilder z;
  testsupport::LocalSpec la;
  la.name = "a";
  la.needed = 45;
  // Bit 3 says that the CRC and sizes follow the data. The local header then holds zeros instead
  // of marks and has no block, while the central header below keeps its marks and block.
  la.flags = spec.descriptor ? 0x0008 : 0;
  la.crc = spec.descriptor ? 0 : testsupport::refcrc32(a);
  la.compsize = la.size = spec.descriptor ? 0 : MARK32;
  // A block lists the uncompressed size first, then the compressed size. With one value only, the
  // mark in the compressed size has nothing to stand for it.
  if (!spec.descriptor)
    la.extra = spec.shortlocal ? zip64block({a.size()}) : zip64block({a.size(), a.size()});
  z.local(la).raw(a);
  // The descriptor is the signature, the CRC, then the compressed and the uncompressed size at 8
  // bytes each, 24 bytes in all. Both sizes are a.size() because the entry is stored.
  if (spec.descriptor) {
    std::string d;
    put32(d, 0x08074B50);
    put32(d, testsupport::refcrc32(a));
    put64(d, a.size());
    put64(d, a.size());
    z.raw(d);
  }
  // Taken before b is added, so it is where b's local header starts; b's central header needs it
  // further down.
  const std::uint64_t boffset = z.offset();
  z.addstored("b", b);
  testsupport::CentralSpec ca;
  ca.name = "a";
  ca.madeby = 0x032D;
  ca.needed = 45;
  ca.flags = la.flags;
  ca.crc = testsupport::refcrc32(a);
  // Three marked fields need three values in the block, in the order uncompressed size, compressed
  // size, offset. The offset is 0 because a's local header is the first thing in the builder;
  // shortcentral leaves that value out, so the block has 16 bytes instead of 24.
  ca.compsize = ca.size = ca.offset = MARK32;
  ca.extra = spec.shortcentral ? zip64block({a.size(), a.size()})
                               : zip64block({a.size(), a.size(), 0});
  // A copy of the central header that addstored prepared for b, so that it can be written after
  // the one made by hand for a.
  testsupport::CentralSpec cb = z.centrals().back();
  cb.offset = static_cast<std::uint32_t>(boffset);
  const std::uint64_t centralat = z.offset();
  z.central(ca).central(cb);
  const std::uint64_t centralsize = z.offset() - centralat;

  const std::uint64_t recordat = z.offset();
  std::string r;
  put32(r, 0x06064B50);
  // The record's size leaves out its signature and this field itself: 2+2+4+4 bytes of versions
  // and disk numbers and four 8-byte values make 44.
  put64(r, 44);
  put16(r, 0x032D);
  put16(r, 45);
  put32(r, 0);
  put32(r, 0);
  // Entries on this disk and in total; both must match the two central headers written above.
  put64(r, 2);
  put64(r, 2);
  put64(r, centralsize);
  put64(r, centralat);
  // The locator follows the record directly and gives the record's disk, its offset and the number
  // of disks, the 1 that ostrel -v prints.
  put32(r, 0x07064B50);
  put32(r, 0);
  put64(r, recordat);
  put32(r, 1);
  z.raw(r);
  testsupport::EndSpec e;
  // With every count, size and offset marked, a reader can find the directory only through the
  // Zip64 record.
  e.diskentries = e.totalentries = MARK16;
  e.centralsize = e.centraloffset = MARK32;
  z.end(e);
  // The prefix goes on last, so no recorded offset counts it: with 17 bytes in front, each part
  // lies 17 bytes later than the headers say.
  return spec.prefix + z.bytes();
}

// Joins standard output and standard error, in that order, so a check finds a message on either
// stream; the exit status comes back through the last parameter.
std::string ostrel(const std::vector<std::string>& args, const RunOptions& o, int& status) {
  auto r = testsupport::run(testsupport::ostrelpath(), args, o);
  status = r.status;
  return r.out + r.err;
}

TEST(Zip64Read, EntriesAndDirectoryDescribedInZip64FormAreRead) {
  const std::string a = "the first entry\n", b = "second\n";
  const struct {
    Zip64Archive spec;
    int status;
  } cases[] = {
      {{}, 0},
      {{"#!/bin/sh\nexit 0\n", false, false, false}, 1},  // prepended data
      {{"", false, false, true}, 0},                       // 8-byte data descriptor
  };
  // With prepended data the commands return 1 instead of 0, but the contents must come out just
  // the same.
  for (const auto& c : cases) {
    TempDir dir;
    ASSERT_TRUE(testsupport::writefile(dir.file("z.zip"), makezip64(c.spec, a, b)));
    RunOptions o;
    o.cwd = dir.path();
    const std::string what = "prefix " + std::to_string(c.spec.prefix.size()) +
                             (c.spec.descriptor ? " with descriptor" : "");

    auto t = ravlin({"-t", "z.zip"}, o);
    EXPECT_EQ(t.status, c.status) << what << t.out << t.err;
    EXPECT_NE(t.out.find(progress("test", "a") + " OK\n"), std::string::npos) << what << t.out;
    EXPECT_NE(t.out.find(progress("test", "b") + " OK\n"), std::string::npos) << what << t.out;

    auto p = ravlin({"-p", "z.zip", "a"}, o);
    EXPECT_EQ(p.out, a) << what << p.err;
    auto x = ravlin({"-q", "z.zip", "-d", "out"}, o);
    EXPECT_EQ(x.status, c.status) << what << x.err;
    EXPECT_EQ(readfile(dir.file("out/a")), a) << what;
    EXPECT_EQ(readfile(dir.file("out/b")), b) << what;

    auto l = ravlin({"-l", "z.zip"}, o);
    EXPECT_EQ(l.status, c.status) << what << l.err;
    // The sizes are those of the two strings: 16 bytes for a and 7 for b, 23 in total. Had a mark
    // been taken as a size, 4294967295 would show instead.
    EXPECT_NE(l.out.find("\n       16  01-01-25 00:00   a\n"), std::string::npos) << what << l.out;
    EXPECT_NE(l.out.find("\n       23                   2 files\n"), std::string::npos)
        << what << l.out;

    int status;
    const std::string v = ostrel({"-v", "z.zip", "a"}, o, status);
    EXPECT_EQ(status, c.status) << what << v;
    // The three values printed for the 0x0001 block follow the order in which makezip64 wrote
    // them; the 24 data bytes are three times 8.
    for (const char* line : {
             "Zip64 end-of-central-directory locator:\n",
             "  total number of disks:                            1\n",
             "  entries in the central directory:                 2\n",
             "  central directory contains 2 entries.",
             "  uncompressed size:                                16 bytes\n",
             "  - A subfield with ID 0x0001 (Zip64 extended information) and 24 data bytes.\n"
             "    The uncompressed size is 16 (00000010h).\n"
             "    The compressed size is 16 (00000010h).\n"
             "    The offset of local header is 0 (00000000h).\n",
         })
      EXPECT_NE(v.find(line), std::string::npos) << what << line << v;
  }
}

TEST(Zip64Read, BlockTooShortForItsMarksIsAnErrorForThatEntry) {
  const struct {
    Zip64Archive spec;
    const char* message;
  } cases[] = {
      {{"", true, false, false}, "a:  Zip64 extra field too short (central)\n"},
      {{"", false, true, false}, "a:  Zip64 extra field too short (local)\n"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    ASSERT_TRUE(testsupport::writefile(dir.file("z.zip"), makezip64(c.spec, "aaa\n", "bbb\n")));
    RunOptions o;
    o.cwd = dir.path();
    auto t = ravlin({"-t", "z.zip"}, o);
    EXPECT_EQ(t.status, 2) << t.out << t.err;
    EXPECT_NE(t.out.find(c.message), std::string::npos) << t.out;
    // The entry is given up before its progress line is printed, and the run still goes on to test
    // b.
    EXPECT_EQ(t.out.find(progress("test", "a")), std::string::npos) << t.out;
    EXPECT_NE(t.out.find(progress("test", "b") + " OK\n"), std::string::npos) << t.out;
    EXPECT_NE(t.out.find("At least one error was detected in z.zip.\n"), std::string::npos);
  }
  // The listings name the entry too, and go on.
  TempDir dir;
  // Only the central block is cut short here, because a listing is expected to complain about the
  // central directory. For -l the message is looked for on standard error, for -t above on
  // standard output.
  ASSERT_TRUE(testsupport::writefile(dir.file("z.zip"),
                                     makezip64({"", true, false, false}, "aaa\n", "bbb\n")));
  RunOptions o;
  o.cwd = dir.path();
  auto l = ravlin({"-l", "z.zip"}, o);
  EXPECT_EQ(l.status, 2);
  EXPECT_NE(l.err.find("a:  Zip64 extra field too short (central)\n"), std::string::npos) << l.err;
  EXPECT_NE(l.out.find("   b\n"), std::string::npos) << l.out;
  int status;
  const std::string s = ostrel({"z.zip"}, o, status);
  EXPECT_EQ(status, 2);
  EXPECT_NE(s.find("a:  Zip64 extra field too short (central)\n"), std::string::npos) << s;
}

// Python's zipfile with force_zip64, to a seekable file and to a stream
// (8-byte descriptors), deflated and stored.
TEST(Zip64Read, PythonForcedZip64ArchivesAreReadByteForByte) {
  TempDir dir;
  // Stream offers no tell or seek, so zipfile treats it as unseekable and puts the sizes in
  // descriptors after the data. The script also writes the plain data beside the archives, as the
  // expected content.
  const std::string script = R"(
import sys, zipfile
class Stream:
    def __init__(self, f): self.f = f
    def write(self, b): return self.f.write(b)
    def flush(self): self.f.flush()
data = bytes(range(256)) * 300
for name, wrap in (('seek.zip', lambda f: f), ('stream.zip', Stream)):
    with open(sys.argv[1] + '/' + name, 'wb') as f:
        with zipfile.ZipFile(wrap(f), 'w', zipfile.ZIP_DEFLATED) as z:
            with z.open('deflated.bin', 'w', force_zip64=True) as e: e.write(data)
            z.writestr(zipfile.ZipInfo('stored.txt'), b'plain\n', zipfile.ZIP_STORED)
with open(sys.argv[1] + '/deflated.bin', 'wb') as f: f.write(data)
)";
  auto py = testsupport::python(script, {dir.path()});
  if (py.status != 0) GTEST_SKIP() << "python3 unavailable: " << py.err;
  RunOptions o;
  o.cwd = dir.path();
  const std::string data = readfile(dir.file("deflated.bin"));
  for (const char* zip : {"seek.zip", "stream.zip"}) {
    auto t = ravlin({"-t", zip}, o);
    EXPECT_EQ(t.status, 0) << zip << t.out << t.err;
    const std::string out = dir.file(std::string("x-") + zip);
    auto x = ravlin({"-q", zip, "-d", out}, o);
    EXPECT_EQ(x.status, 0) << zip << x.err;
    EXPECT_EQ(readfile(out + "/deflated.bin"), data) << zip;
    EXPECT_EQ(readfile(out + "/stored.txt"), "plain\n") << zip;
    auto l = ravlin({"-v", zip}, o);
    // 256 byte values repeated 300 times make 76800 bytes.
    EXPECT_NE(l.out.find("   76800  Defl:N"), std::string::npos) << zip << l.out;
  }
}

// More than 65535 entries: the Zip64 record's count is exact, so every
// entry is walked and the count shows in full.
TEST(Zip64Read, SeventyThousandEntriesFromPythonAreCountedExactly) {
  TempDir dir;
  const std::string script = R"(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_STORED) as z:
    for i in range(70000): z.writestr('d/%05d' % i, b'%d\n' % i)
)";
  auto py = testsupport::python(script, {dir.file("many.zip")});
  if (py.status != 0) GTEST_SKIP() << "python3 unavailable: " << py.err;
  RunOptions o;
  o.cwd = dir.path();
  auto t = ravlin({"-tq", "many.zip"}, o);
  EXPECT_EQ(t.status, 0) << t.out << t.err;
  EXPECT_EQ(t.out, "No errors detected in compressed data of many.zip.\n");
  auto l = ravlin({"-l", "many.zip"}, o);
  EXPECT_EQ(l.status, 0) << l.err;
  EXPECT_NE(l.out.find("   d/69999\n"), std::string::npos);
  EXPECT_NE(l.out.find("                   70000 files\n"), std::string::npos)
      << l.out.substr(l.out.size() - 200);
  int status;
  // The pattern matches just the ten names d/69990 to d/69999, yet the header line must give the
  // count of the whole archive.
  const std::string s = ostrel({"-h", "many.zip", "d/6999*"}, o, status);
  EXPECT_EQ(status, 0);
  EXPECT_NE(s.find(" bytes   70000 files\n"), std::string::npos) << s;
  auto p = ravlin({"-p", "many.zip", "d/69999"}, o);
  EXPECT_EQ(p.out, "69999\n");
  auto x = ravlin({"-q", "many.zip", "d/6999*", "-d", "out"}, o);
  EXPECT_EQ(x.status, 0) << x.err;
  EXPECT_EQ(readfile(dir.file("out/d/69990")), "69990\n");
}

// 7-Zip and bsdtar archives (each may write Zip64 records for small data
// too) are tested and extracted byte for byte.
TEST(Zip64Read, SevenZipAndBsdtarArchivesAreExtractedByteForByte) {
  TempDir dir;
  std::string content;
  for (int i = 0; i < 5000; ++i) content += std::to_string(i * 7919) + "\n";
  ASSERT_EQ(::mkdir(dir.file("src").c_str(), 0755), 0);
  ASSERT_TRUE(testsupport::writefile(dir.file("src/data.txt"), content));
  RunOptions o;
  o.cwd = dir.path();
  // Counts the archives made, so that the test is skipped only when neither tool is there.
  int made = 0;
  if (testsupport::havecommand("7zz")) {
    auto r = testsupport::run("/bin/sh", {"-c", "7zz a -tzip seven.zip src"}, o);
    EXPECT_EQ(r.status, 0) << r.err;
    ++made;
  }
  if (testsupport::havecommand("bsdtar")) {
    auto r = testsupport::run("/bin/sh", {"-c", "bsdtar --format zip -cf bsd.zip src"}, o);
    EXPECT_EQ(r.status, 0) << r.err;
    // Through cat the output is a pipe, so bsdtar cannot go back to fill in a header once the data
    // is written.
    auto s = testsupport::run("/bin/sh",
                              {"-c", "bsdtar --format zip -cf - src | cat > pipe.zip"}, o);
    EXPECT_EQ(s.status, 0) << s.err;
    made += 2;
  }
  if (made == 0) GTEST_SKIP() << "neither 7zz nor bsdtar is installed";
  for (const char* zip : {"seven.zip", "bsd.zip", "pipe.zip"}) {
    // The archives of a tool that is not installed do not exist.
    if (!testsupport::exists(dir.file(zip))) continue;
    auto t = ravlin({"-t", zip}, o);
    EXPECT_EQ(t.status, 0) << zip << t.out << t.err;
    const std::string out = dir.file(std::string("x-") + zip);
    auto x = ravlin({"-q", zip, "-d", out}, o);
    EXPECT_EQ(x.status, 0) << zip << x.err;
    EXPECT_EQ(readfile(out + "/src/data.txt"), content) << zip;
  }
}

}  // namespace

// Offsets and sizes near the top of the 64-bit range, as a damaged 0x0001
// block gives them: ostrel -v reports them as they are, and the offset it
// expects of the next header stops at the largest position instead of
// overflowing.
TEST(Zip64Read, OffsetsNearTheTopOfTheRangeAreReportedAsTheyAre) {
  // The first is above the largest signed 64-bit value, the second 15 below it, so that adding
  // even a 30-byte local header passes it, and the third is the largest unsigned value, where
  // adding 1 wraps to 0.
  const std::uint64_t offsets[] = {0xFFDBF8D59BFE1705ull, 0x7FFFFFFFFFFFFFF0ull,
                                   0xFFFFFFFFFFFFFFFFull};
  for (std::uint64_t offset : offsets) {
    SCOPED_TRACE(offset);
    testsupport::ZipBuilder z;
    // A reference, so the changes below reach the header that finish() writes. They are all made
    // before b is added, so nothing relies on it staying valid after that.
    testsupport::CentralSpec& c = z.addstored("a", "aaa\n");
    c.offset = MARK32;
    c.needed = 45;
    // Only the offset is marked, so it is the block's only value; the sizes stay in their 32-bit
    // fields.
    c.extra = zip64block({offset});
    z.addstored("b", "bbb\n");
    TempDir dir;
    ASSERT_TRUE(testsupport::writefile(dir.file("z.zip"), z.finish()));
    RunOptions o;
    o.cwd = dir.path();
    int status;
    const std::string s = ostrel({"-v", "z.zip"}, o, status);
    EXPECT_LT(status, 50) << s;
    EXPECT_NE(s.find("offset of local header from start of archive:     " + std::to_string(offset)),
              std::string::npos)
        << s;
    // The second entry must still be reached after the impossible offset of the first.
    EXPECT_NE(s.find("Central directory entry #2:"), std::string::npos) << s;
  }
}
