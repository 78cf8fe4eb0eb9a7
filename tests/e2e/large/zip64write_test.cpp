// Archives that arvik writes past the 32-bit fields: an entry over 4 GiB
// (from a sparse file, stored, and deflated in pieces), entries whose local headers lie past
// 4 GiB, streams of unknown size passing 4 GiB (to a file and to a pipe),
// 70000 entries, and the edges: an entry of exactly 0xFFFFFFFF bytes and
// 65,535 or 65,536 entries; the peers read them, and arvik updates them and
// the peers' own. They need several GiB of disk and take a while.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "e2e/archiver_run/peers.h"
#include "e2e/large/largehelpers.h"
#include "support/support.h"

using namespace archivertest;
using testsupport::readfile;
using testsupport::TempDir;
using testsupport::writefile;

namespace {

using largetest::GIB;
using largetest::HUGESIZE;
using largetest::roomfor;
using largetest::sparse;

#define NEED_DISK(dir, gib)                                                        \
  if (!roomfor(dir, (gib) * GIB)) GTEST_SKIP() << "needs " << (gib) << " GiB of free disk"

RunResult shell(const TempDir& dir, const std::string& command) {
  RunOptions o = inside(dir);
  o.timeoutseconds = 900;
  return testsupport::run("/bin/sh", {"-c", command}, o);
}

// Python's testzip() (which checks every CRC while streaming), then one
// line per entry: name, size, offset of the local header.
std::string pylist(const std::string& archive) {
  RunOptions o;
  o.timeoutseconds = 900;
  RunResult r = testsupport::python(
      "import sys, zipfile\n"
      "z = zipfile.ZipFile(sys.argv[1])\n"
      "print('testzip', z.testzip())\n"
      "for i in z.infolist()[:3] + z.infolist()[3:][-2:]: print(i.filename, i.file_size, i.header_offset > 0xFFFFFFFF)\n"
      "print('entries', len(z.infolist()))\n",
      {archive}, o);
  return r.out + r.err;
}

// The end records and, for each entry named in names, the sizes and
// offset of its central header and the values of its central Zip64 block.
std::string pyrecords(const std::string& archive, const std::string& names) {
  RunResult r = testsupport::python(
      "import struct, sys\n"
      "data = open(sys.argv[1], 'rb').read()\n"
      "end = data.rfind(b'PK\\x05\\x06')\n"
      "count, size, offset = struct.unpack('<HII', data[end + 10:end + 20])\n"
      "print('zip64 end', data.find(b'PK\\x06\\x06', offset) >= 0, 'count', count)\n"
      "at = offset\n"
      "while data[at:at + 4] == b'PK\\x01\\x02':\n"
      "  csize, usize, n, m, k = struct.unpack('<IIHHH', data[at + 20:at + 34])\n"
      "  loc = struct.unpack('<I', data[at + 42:at + 46])[0]\n"
      "  name = data[at + 46:at + 46 + n].decode()\n"
      "  extra = data[at + 46 + n:at + 46 + n + m]\n"
      "  if name in sys.argv[2].split(','):\n"
      "    block = []\n"
      "    while len(extra) >= 4:\n"
      "      tag, length = struct.unpack('<HH', extra[:4])\n"
      "      if tag == 1: block = [hex(v) for v in struct.unpack('<%dQ' % (length // 8), extra[4:4 + length])]\n"
      "      extra = extra[4 + length:]\n"
      "    print(name, hex(csize), hex(usize), hex(loc), block)\n"
      "  at += 46 + n + m + k\n",
      {archive, names});
  return r.out + r.err;
}

// 7zz t and the bytes bsdtar extracts from the archive.
void peerstest(const TempDir& dir, const std::string& archive, const std::string& bytes) {
  if (testsupport::havecommand("7zz")) {
    RunResult r = shell(dir, "7zz t '" + archive + "'");
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("Everything is Ok"), std::string::npos) << r.out;
  }
  if (testsupport::havecommand("bsdtar")) {
    RunResult r = shell(dir, "bsdtar -x -O -f '" + archive + "' | wc -c");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, bytes + "\n") << r.err;
  }
}

}  // namespace

TEST(Zip64Writing, EntryOverFourGibibytesAndOffsetsPastThem) {
  TempDir dir;
  NEED_DISK(dir, 10);
  sparse(dir.file("huge"), HUGESIZE);
  writefile(dir.file("small.txt"), "small\n");
  writefile(dir.file("late.txt"), "late\n");

  RunResult r = arvik(dir, {"-q", "-0", "big.zip", "huge", "small.txt"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(pylist(dir.file("big.zip")),
            "testzip None\nhuge 4300000000 False\nsmall.txt 6 True\nentries 2\n");
  peerstest(dir, "big.zip", std::to_string(HUGESIZE + 6));

  // Copied over: the entries stay where the peers find them.
  r = arvik(dir, {"-q", "big.zip", "late.txt"});
  ASSERT_EQ(r.status, 0) << r.err;
  r = arvik(dir, {"-q", "-d", "big.zip", "small.txt"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(pylist(dir.file("big.zip")), "testzip None\nhuge 4300000000 False\nlate.txt 5 True\nentries 2\n");
  peerstest(dir, "big.zip", std::to_string(HUGESIZE + 5));
}

// A sparse file over 4 GiB deflated in pieces on all workers: its local
// header has a Zip64 block from the start, its sizes are rewritten there,
// and the peers read the joined stream; the same archive from two workers.
TEST(Zip64Writing, DeflatedFileOverFourGibibytesInPieces) {
  TempDir dir;
  NEED_DISK(dir, 2);
  sparse(dir.file("huge"), HUGESIZE, "the end of it\n");
  RunResult r = arvik(dir, {"-qX", "-1", "big.zip", "huge"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(pylist(dir.file("big.zip")), "testzip None\nhuge 4300000000 False\nentries 1\n");
  peerstest(dir, "big.zip", std::to_string(HUGESIZE));
  RunOptions two = inside(dir);
  two.setenv.emplace_back("ARVIK_WORKERS", "2");
  two.timeoutseconds = 900;
  r = testsupport::run(testsupport::arvikpath(), {"-qX", "-1", "two.zip", "huge"}, two);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(readfile(dir.file("two.zip")) == readfile(dir.file("big.zip")));
}

TEST(Zip64Writing, StreamsPassingFourGibibytes) {
  TempDir dir;
  NEED_DISK(dir, 10);
  const std::string feed = "head -c " + std::to_string(HUGESIZE) + " /dev/zero | '" + testsupport::arvikpath() + "'";
  // To a pipe, deflated; to a file, stored.
  RunResult r = shell(dir, feed + " -q -1 - - | cat > pipe.zip");
  ASSERT_EQ(r.status, 0) << r.err;
  r = shell(dir, feed + " -q -0 file.zip -");
  ASSERT_EQ(r.status, 0) << r.err;
  for (const char* name : {"pipe.zip", "file.zip"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(pylist(dir.file(name)), "testzip None\n- 4300000000 False\nentries 1\n");
    peerstest(dir, name, std::to_string(HUGESIZE));
  }
  // Their 8-byte descriptors are found again when they are copied and
  // when the archive is rebuilt from its local headers.
  writefile(dir.file("late.txt"), "late\n");
  r = arvik(dir, {"-q", "pipe.zip", "late.txt"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(pylist(dir.file("pipe.zip")), "testzip None\n- 4300000000 False\nlate.txt 5 False\nentries 2\n");
  for (const char* level : {"-F", "-FF"}) {
    r = arvik(dir, {"-q", level, "pipe.zip"});
    ASSERT_EQ(r.status, 0) << level << r.err;
    EXPECT_EQ(pylist(dir.file("pipe.zip")), "testzip None\n- 4300000000 False\nlate.txt 5 False\nentries 2\n")
        << level;
  }
  r = arvik(dir, {"-q", "file.zip", "late.txt"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(pylist(dir.file("file.zip")), "testzip None\n- 4300000000 False\nlate.txt 5 True\nentries 2\n");
}

TEST(Zip64Writing, SeventyThousandEntries) {
  TempDir dir;
  NEED_DISK(dir, 2);
  RunResult r = testsupport::python(
      "import os, sys\nos.mkdir(sys.argv[1])\n"
      "for i in range(70000): open(os.path.join(sys.argv[1], 'f%05d' % i), 'w').write(str(i % 10))\n",
      {dir.file("many")});
  ASSERT_EQ(r.status, 0) << r.err;
  r = arvik(dir, {"-q", "-r", "m.zip", "many"});
  ASSERT_EQ(r.status, 0) << r.err;
  r = shell(dir, "'" + testsupport::arvikpath() + "' -q -r - many | cat > mp.zip");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(pylist(dir.file("m.zip")).find("testzip None\nmany/ 0 False\n"), std::string::npos);
  EXPECT_NE(pylist(dir.file("m.zip")).find("entries 70001\n"), std::string::npos);
  EXPECT_NE(pylist(dir.file("mp.zip")).find("testzip None\nmany/ 0 False\n"), std::string::npos);
  EXPECT_NE(pylist(dir.file("mp.zip")).find("entries 70001\n"), std::string::npos);
  peerstest(dir, "m.zip", "70000");
  peerstest(dir, "mp.zip", "70000");

  // The peers' archives of as many entries.
  r = testsupport::python(
      "import sys, zipfile\n"
      "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
      "  for i in range(70000): z.writestr('many/f%05d' % i, str(i % 10))\n",
      {dir.file("py.zip")});
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::string> archives{"m.zip", "mp.zip", "py.zip"};
  if (testsupport::havecommand("7zz") && shell(dir, "7zz a -tzip -mx0 7z.zip many >/dev/null").status == 0)
    archives.push_back("7z.zip");
  if (testsupport::havecommand("bsdtar") && shell(dir, "bsdtar -c -f bt.zip --format zip many").status == 0)
    archives.push_back("bt.zip");
  writefile(dir.file("late.txt"), "late\n");
  for (const std::string& a : archives) {
    SCOPED_TRACE(a);
    const bool hasdir = a != "py.zip";
    r = arvik(dir, {"-q", "-d", a, "many/f00001"});
    ASSERT_EQ(r.status, 0) << r.err;
    r = arvik(dir, {"-q", "-g", a, "late.txt"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string listed = pylist(dir.file(a));
    EXPECT_NE(listed.find("testzip None\n"), std::string::npos) << listed;
    EXPECT_NE(listed.find("late.txt 5 False\nentries " + std::to_string(hasdir ? 70001 : 70000) + "\n"),
              std::string::npos)
        << listed;
    peerstest(dir, a, "70004");
  }
}

// An entry of exactly 0xFFFFFFFF bytes: its central size field holds the
// marker, so the size itself goes into its Zip64 block.
TEST(Zip64Writing, EntryOfExactlyTheMarkerSize) {
  TempDir dir;
  NEED_DISK(dir, 1);
  constexpr std::uint64_t marker = 0xFFFFFFFFull;
  sparse(dir.file("edge"), marker, "end\n");
  writefile(dir.file("small.txt"), "small\n");
  RunResult r = arvik(dir, {"-q", "-1", "edge.zip", "edge", "small.txt"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string records = pyrecords(dir.file("edge.zip"), "edge");
  EXPECT_NE(records.find("zip64 end False count 2\n"), std::string::npos) << records;
  EXPECT_NE(records.find(" 0xffffffff 0x0 ['0xffffffff']\n"), std::string::npos) << records;
  EXPECT_EQ(pylist(dir.file("edge.zip")), "testzip None\nedge 4294967295 False\nsmall.txt 6 False\nentries 2\n");
  peerstest(dir, "edge.zip", std::to_string(marker + 6));
}

// 65,536 entries (65,535 files and their directory) are one more than the
// end record's count holds: the Zip64 end record carries it. Without the
// directory entry the 65,535 fit, and the archive has none.
TEST(Zip64Writing, EntryCountsAroundTheClassicLimit) {
  TempDir dir;
  NEED_DISK(dir, 1);
  RunResult r = testsupport::python(
      "import os, sys\nos.mkdir(sys.argv[1])\n"
      "for i in range(65535): open(os.path.join(sys.argv[1], 'f%05d' % i), 'w').write(str(i % 10))\n",
      {dir.file("many")});
  ASSERT_EQ(r.status, 0) << r.err;
  const struct {
    const char* options;
    const char* records;
    const char* entries;
  } cases[] = {{"-qr", "zip64 end True count 65535\n", "entries 65536\n"},
               {"-qrD", "zip64 end False count 65535\n", "entries 65535\n"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options);
    std::remove(dir.file("m.zip").c_str());
    r = arvik(dir, {c.options, "m.zip", "many"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(pyrecords(dir.file("m.zip"), ""), c.records);
    const std::string listed = pylist(dir.file("m.zip"));
    EXPECT_NE(listed.find("testzip None\n"), std::string::npos) << listed;
    EXPECT_NE(listed.find(c.entries), std::string::npos) << listed;
    if (testsupport::havecommand("7zz")) {
      RunResult t = shell(dir, "7zz t m.zip");
      EXPECT_NE(t.out.find("Files: 65535"), std::string::npos) << t.out;
      EXPECT_EQ(t.status, 0) << t.out;
    }
  }
}
