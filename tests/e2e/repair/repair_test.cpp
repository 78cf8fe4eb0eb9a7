// -F and -FF on real damage: archives written by arvik and by Python's
// zipfile, cut, stripped of their central directory, with junk in front,
// wrong sizes and misplaced descriptors.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "e2e/archiver_run/peers.h"
#include "support/support.h"

using namespace archivertest;
using testsupport::TempDir;
using testsupport::readfile;
using testsupport::writefile;

namespace {

using Entries = std::vector<std::pair<std::string, std::string>>;

std::string pseudo(std::size_t n, unsigned seed) {
  std::string s(n, '\0');
  std::uint32_t x = seed * 2654435761u + 7;
  for (auto& c : s) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>('a' + x % 7);  // compressible, never "PK"
  }
  return s;
}

const Entries contents{
    {"one.txt", pseudo(3000, 1)},
    {"two.bin", pseudo(200, 2)},
    {"empty", ""},
    {"dir/three.txt", pseudo(9000, 3)},
};

// Where each entry ends (after its data and descriptor) in an archive, read
// with zipfile from the intact archive.
std::vector<std::size_t> entryends(const std::string& archive) {
  RunResult r = testsupport::python(R"(
import zipfile, sys, struct
z = zipfile.ZipFile(sys.argv[1])
raw = open(sys.argv[1], 'rb').read()
for i in z.infolist():
    n, m = struct.unpack('<HH', raw[i.header_offset + 26:i.header_offset + 30])
    end = i.header_offset + 30 + n + m + i.compress_size + (16 if i.flag_bits & 8 else 0)
    print(end)
)", {archive});
  std::vector<std::size_t> ends;
  std::size_t pos = 0;
  while (pos < r.out.size()) {
    std::size_t nl = r.out.find('\n', pos);
    ends.push_back(std::stoul(r.out.substr(pos, nl - pos)));
    pos = nl + 1;
  }
  return ends;
}

// Archives of the same contents: arvik's, zipfile's with known sizes, and
// zipfile's written to a stream (data descriptors).
std::vector<std::string> makearchives(const TempDir& dir) {
  mkdir(dir.file("dir").c_str(), 0755);
  for (const auto& [name, data] : contents) writefile(dir.file(name), data);
  EXPECT_EQ(arvik(dir, {"-q", "-D", "arvik.zip", "one.txt", "two.bin", "empty", "dir/three.txt"}).status, 0);
  RunResult r = testsupport::python(R"(
import zipfile, sys, os
os.chdir(sys.argv[1])
names = ['one.txt', 'two.bin', 'empty', 'dir/three.txt']
with zipfile.ZipFile('py.zip', 'w', zipfile.ZIP_DEFLATED) as z:
    for n in names: z.write(n)
class Stream:
    def __init__(self, f): self.f = f; self.n = 0
    def write(self, b): self.n += len(b); return self.f.write(b)
    def tell(self): return self.n
    def flush(self): pass
with open('pystream.zip', 'wb') as f:
    with zipfile.ZipFile(Stream(f), 'w', zipfile.ZIP_DEFLATED) as z:
        for n in names:
            with open(n, 'rb') as src, z.open(n, 'w') as dst: dst.write(src.read())
)", {dir.path()});
  EXPECT_EQ(r.status, 0) << r.err;
  return {"arvik.zip", "py.zip", "pystream.zip"};
}

}  // namespace

TEST(Repair, CentralDirectoryCutOff) {
  TempDir dir;
  for (const std::string& name : makearchives(dir)) {
    std::string whole = readfile(dir.file(name));
    std::string cut = whole.substr(0, whole.find("PK\1\2"));
    writefile(dir.file("c.zip"), cut);
    RunResult r = arvik(dir, {"-F", "c.zip"});
    EXPECT_EQ(r.status, 3) << name;
    EXPECT_NE(r.out.find("arvik: reading one.txt\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("arvik warning: c.zip would be truncated.\n"
                         "Retry with option -qF to truncate, with -FF to attempt full recovery\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.err.find("arvik error"), std::string::npos) << r.err;
    EXPECT_EQ(readfile(dir.file("c.zip")), cut);

    r = arvik(dir, {"-qF", "c.zip"});
    EXPECT_EQ(r.status, 0) << name << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(pycheck(dir.file("c.zip"), contents), "") << name;
    peersaccept(dir.file("c.zip"));

    writefile(dir.file("c.zip"), cut);
    r = arvik(dir, {"-FF", "c.zip"});
    EXPECT_EQ(r.status, 0) << name << r.err;
    EXPECT_NE(r.out.find("arvik warning: c.zip has been truncated.\n"), std::string::npos) << r.out;
    EXPECT_EQ(pycheck(dir.file("c.zip"), contents), "") << name;
  }
}

TEST(Repair, SoundArchiveAndJunkInFront) {
  TempDir dir;
  for (const std::string& name : makearchives(dir)) {
    std::string whole = readfile(dir.file(name));
    writefile(dir.file("s.zip"), whole);
    RunResult r = arvik(dir, {"-F", "s.zip"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.find("truncated"), std::string::npos) << r.out;
    EXPECT_EQ(pycheck(dir.file("s.zip"), contents), "") << name;

    std::string junk(100, 'J');
    for (const char* level : {"-F", "-FF"}) {
      writefile(dir.file("j.zip"), junk + whole);
      r = arvik(dir, {level, "j.zip"});
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_NE(r.out.find("j.zip: adjusting offsets for a preamble of 100 bytes\n"), std::string::npos) << r.out;
      std::string rebuilt = readfile(dir.file("j.zip"));
      EXPECT_EQ(rebuilt.substr(0, 100), junk);
      EXPECT_EQ(pycheck(dir.file("j.zip"), contents), "") << name << level;
    }
    // -J drops the junk.
    writefile(dir.file("j.zip"), junk + whole);
    r = arvik(dir, {"-qFJ", "j.zip"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(readfile(dir.file("j.zip")).substr(0, 4), "PK\3\4");
    EXPECT_EQ(pycheck(dir.file("j.zip"), contents), "") << name;
  }
  // Rebuilt entries have no comments; the archive has none either.
  writefile(dir.file("a"), "a");
  RunOptions in;
  in.input = "entry comment\narchive comment\n.\n";
  ASSERT_EQ(arvik(dir, {"-c", "-z", "k.zip", "a"}, in).status, 0);
  ASSERT_EQ(arvik(dir, {"-F", "k.zip"}).status, 0);
  RunResult py = testsupport::python(
      "import zipfile,sys\nz=zipfile.ZipFile(sys.argv[1])\nprint(repr(z.comment), [i.comment for i in z.infolist()])",
      {dir.file("k.zip")});
  EXPECT_EQ(py.out, "b'' [b'']\n");
}

// The cuts of each archive are shared out among CUT_SLICES tests by their
// place in the list, so that CTest runs them side by side.
constexpr int ARCHIVE_KINDS = 3;
constexpr int CUT_SLICES = 4;

class RepairCut : public ::testing::TestWithParam<std::tuple<int, int>> {};

TEST_P(RepairCut, CutAtManyOffsets) {
  const auto [archive, slice] = GetParam();
  TempDir dir;
  const std::vector<std::string> names = makearchives(dir);
  ASSERT_EQ(names.size(), static_cast<std::size_t>(ARCHIVE_KINDS));
  const std::string& name = names[static_cast<std::size_t>(archive)];
  std::string whole = readfile(dir.file(name));
  std::vector<std::size_t> ends = entryends(dir.file(name));
  ASSERT_EQ(ends.size(), contents.size());
  std::vector<std::size_t> cuts;
  for (std::size_t c = 0; c < whole.size(); c += whole.size() / 37 + 1) cuts.push_back(c);
  for (std::size_t e : ends)
    for (int d = -17; d <= 5; d += 1)
      if (static_cast<long>(e) + d > 0 && e + d < whole.size()) cuts.push_back(e + d);
  std::vector<std::size_t> mine;
  for (std::size_t i = static_cast<std::size_t>(slice); i < cuts.size(); i += CUT_SLICES) mine.push_back(cuts[i]);
  for (std::size_t cut : mine) {
    std::size_t complete = 0;
    while (complete < ends.size() && ends[complete] <= cut) ++complete;
    Entries expect(contents.begin(), contents.begin() + static_cast<long>(complete));
    for (const char* level : {"-qF", "-FF"}) {
      writefile(dir.file("c.zip"), whole.substr(0, cut));
      RunOptions opts;
      opts.timeoutseconds = 20;
      RunResult r = arvik(dir, {level, "c.zip"}, opts);
      ASSERT_FALSE(r.timedout) << name << " cut " << cut;
      ASSERT_LT(r.status, 128) << name << " cut " << cut << r.err;
      // -FF rebuilds from what is left but says so when an entry was cut
      // short: the archive holds the complete ones, the status is 3.
      bool cutentry = r.err.find("entry cut short, left out: ") != std::string::npos;
      if (level == std::string("-FF") && complete > 0) {
        EXPECT_EQ(r.status, cutentry ? 3 : 0) << name << " cut " << cut << r.out << r.err;
        EXPECT_EQ(pycheck(dir.file("c.zip"), expect), "") << name << " " << level << " cut " << cut << r.out;
        continue;
      }
      if (r.status != 0) {
        // Refused: the input is as it was.
        EXPECT_EQ(readfile(dir.file("c.zip")), whole.substr(0, cut)) << name << " cut " << cut;
        EXPECT_TRUE(complete == 0 && (r.status == 12 || r.status == 13 || r.status == 3))
            << name << " " << level << " cut " << cut << " status " << r.status << r.out << r.err;
        continue;
      }
      EXPECT_EQ(pycheck(dir.file("c.zip"), expect), "") << name << " " << level << " cut " << cut << r.out;
    }
  }
}

// The tests' names: the archive (in the order makearchives returns them) and
// the slice of its cuts.
std::string cutcasename(const ::testing::TestParamInfo<std::tuple<int, int>>& info) {
  const char* kinds[ARCHIVE_KINDS] = {"arvik", "zipfile", "zipfilestream"};
  return std::string(kinds[std::get<0>(info.param)]) + "_slice" + std::to_string(std::get<1>(info.param));
}

INSTANTIATE_TEST_SUITE_P(Repair, RepairCut,
                         ::testing::Combine(::testing::Range(0, ARCHIVE_KINDS), ::testing::Range(0, CUT_SLICES)),
                         cutcasename);

TEST(Repair, WrongLocalCompressedSize) {
  TempDir dir;
  testsupport::ZipBuilder z;
  std::string data = "stored data of the first entry";
  testsupport::LocalSpec l;
  l.name = "first";
  l.crc = testsupport::refcrc32(data);
  l.compsize = 7;  // wrong
  l.size = static_cast<std::uint32_t>(data.size());
  z.local(l).raw(data);
  z.addstored("second", "second entry");
  z.finish();
  z.save(dir.file("w.zip"));
  std::string original = z.bytes();
  // -F trusts the size and finds no header behind it.
  RunResult r = arvik(dir, {"-F", "w.zip"});
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(readfile(dir.file("w.zip")), original);
  writefile(dir.file("g.zip"), original);
  r = arvik(dir, {"-FF", "w.zip"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find(" compressed size 7, actual size 30 for first\n"), std::string::npos) << r.out;
  EXPECT_EQ(pycheck(dir.file("w.zip"), {{"first", data}, {"second", "second entry"}}), "");
  // Asked to grow the archive in place, -FF still writes the corrected
  // local header, so the result reads back cleanly, in arvik too.
  r = arvik(dir, {"-gFF", "g.zip"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(readfile(dir.file("g.zip")), readfile(dir.file("w.zip")));
  writefile(dir.file("third"), "third");
  r = arvik(dir, {"g.zip", "third"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(pycheck(dir.file("g.zip"), {{"first", data}, {"second", "second entry"}, {"third", "third"}}), "");
}

TEST(Repair, DataDescriptorsFoundBothWays) {
  TempDir dir;
  std::string data = "data followed by a descriptor";
  std::uint32_t crc = testsupport::refcrc32(data);
  auto build = [&](std::uint32_t localcompsize) {
    testsupport::ZipBuilder z;
    testsupport::LocalSpec l;
    l.name = "d";
    l.flags = 8;
    l.compsize = localcompsize;
    z.local(l).raw(data).descriptor(crc, static_cast<std::uint32_t>(data.size()),
                                    static_cast<std::uint32_t>(data.size()));
    z.addstored("after", "after");
    z.finish();
    return z.bytes();
  };
  // Sizes in the local header: -F reads the descriptor where they put it.
  writefile(dir.file("a.zip"), build(static_cast<std::uint32_t>(data.size())));
  RunResult r = arvik(dir, {"-F", "a.zip"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(pycheck(dir.file("a.zip"), {{"d", data}, {"after", "after"}}), "");
  // No sizes in the local header: the descriptor is searched for.
  writefile(dir.file("b.zip"), build(0));
  r = arvik(dir, {"-F", "b.zip"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(pycheck(dir.file("b.zip"), {{"d", data}, {"after", "after"}}), "");
  // A size that puts the descriptor elsewhere: -F refuses, -FF finds it.
  std::string misplaced = build(5);
  writefile(dir.file("c.zip"), misplaced);
  r = arvik(dir, {"-F", "c.zip"});
  EXPECT_EQ(r.status, 3);
  EXPECT_NE(r.err.find("extended local header not found for d"), std::string::npos) << r.err;
  EXPECT_EQ(readfile(dir.file("c.zip")), misplaced);
  r = arvik(dir, {"-FF", "c.zip"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(pycheck(dir.file("c.zip"), {{"d", data}, {"after", "after"}}), "");
  // Descriptor signature bytes inside the data are passed over: only a
  // descriptor whose size leads back to the data's start counts.
  std::string tricky = "before PK\x07\x08 then more bytes";
  testsupport::ZipBuilder z;
  testsupport::LocalSpec l;
  l.name = "t";
  l.flags = 8;
  z.local(l).raw(tricky).descriptor(testsupport::refcrc32(tricky), static_cast<std::uint32_t>(tricky.size()),
                                    static_cast<std::uint32_t>(tricky.size()));
  z.finish();
  z.save(dir.file("t.zip"));
  r = arvik(dir, {"-FF", "t.zip"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(pycheck(dir.file("t.zip"), {{"t", tricky}}), "");
}

// -FF finds where an entry ends by the record that follows it. A stored
// entry's data may hold record signatures (a stored zip file holds them
// all): the end the header's size gives is preferred when a record starts
// there, and stored data are checked by their CRC, so an entry is neither
// cut at a signature inside it nor its followers lost.
TEST(Repair, SignaturesInsideStoredDataDoNotEndTheEntry) {
  TempDir dir;
  writefile(dir.file("i"), "inner\n");
  ASSERT_EQ(arvik(dir, {"-q", "in.zip", "i"}).status, 0);
  writefile(dir.file("a"), "a\n");
  writefile(dir.file("b"), "b\n");
  std::string inner = readfile(dir.file("in.zip"));
  std::string data = std::string("head ") + "PK\3\4" + std::string(40, 'z');
  writefile(dir.file("sig"), data);
  ASSERT_EQ(arvik(dir, {"-q", "o.zip", "a", "in.zip", "b"}).status, 0);
  ASSERT_EQ(arvik(dir, {"-q", "-0", "s.zip", "sig"}).status, 0);
  const Entries outer{{"a", "a\n"}, {"in.zip", inner}, {"b", "b\n"}};
  std::string whole = readfile(dir.file("o.zip"));
  std::string sigs = readfile(dir.file("s.zip"));
  struct Case {
    std::string archive;
    Entries expect;
  } cases[] = {
      {whole, outer},                                      // sound
      {whole.substr(0, whole.rfind("PK\1\2" "\x0a")), outer},  // no directory
      {sigs.substr(0, sigs.find("PK\1\2")), {{"sig", data}}},    // last entry, no directory
  };
  for (const Case& c : cases) {
    writefile(dir.file("r.zip"), c.archive);
    RunResult r = arvik(dir, {"-FF", "r.zip"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out.find(" compressed size"), std::string::npos) << r.out;
    EXPECT_EQ(pycheck(dir.file("r.zip"), c.expect), "") << r.out;
  }
  // The header's size is wrong as well: the CRC finds the end that holds.
  std::string wrong = sigs.substr(0, sigs.find("PK\1\2"));
  wrong[18] = static_cast<char>(wrong[18] + 3);
  writefile(dir.file("w.zip"), wrong + whole);
  RunResult r = arvik(dir, {"-FF", "w.zip"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find(" compressed size 52, actual size 49 for sig\n"), std::string::npos) << r.out;
  Entries all{{"sig", data}};
  all.insert(all.end(), outer.begin(), outer.end());
  EXPECT_EQ(pycheck(dir.file("w.zip"), all), "");
}

// What -FF cannot bring back whole is reported and the status is not 0: an
// entry whose data fail their CRC at every end found is kept (as measured)
// with a warning; one the file ends inside of is left out.
TEST(Repair, DamageThatFFCannotMendIsReported) {
  TempDir dir;
  testsupport::ZipBuilder z;
  std::string data = "stored data of the first entry";
  z.addstored("first", data);
  z.addstored("second", "second entry");
  z.finish();
  std::string damaged = z.bytes();
  damaged[30 + 5 + 3] ^= 0x20;  // a byte of the first entry's data
  writefile(dir.file("d.zip"), damaged);
  RunResult r = arvik(dir, {"-FF", "d.zip"});
  EXPECT_EQ(r.status, 3) << r.out << r.err;
  EXPECT_NE(r.err.find("recovered entry fails its CRC check: first"), std::string::npos) << r.err;
  RunResult py = testsupport::python(
      "import zipfile,sys\nz=zipfile.ZipFile(sys.argv[1])\nprint(z.namelist(), z.testzip())", {dir.file("d.zip")});
  EXPECT_EQ(py.out, "['first', 'second'] first\n") << py.err;

  std::string cut = z.bytes().substr(0, z.bytes().find("second entry") + 4);
  writefile(dir.file("c.zip"), cut);
  r = arvik(dir, {"-FF", "c.zip"});
  EXPECT_EQ(r.status, 3) << r.out << r.err;
  EXPECT_NE(r.err.find("entry cut short, left out: second"), std::string::npos) << r.err;
  EXPECT_NE(r.out.find("arvik warning: c.zip has been truncated.\n"), std::string::npos) << r.out;
  EXPECT_EQ(pycheck(dir.file("c.zip"), {{"first", data}}), "");
}

TEST(Repair, GarbageOnlyAndEmptyFiles) {
  TempDir dir;
  for (const std::string& content : {std::string(), std::string(5000, 'x'), std::string("PK\3\4short")}) {
    writefile(dir.file("g.zip"), content);
    for (const char* level : {"-F", "-qF", "-FF"}) {
      RunOptions opts;
      opts.timeoutseconds = 20;
      RunResult r = arvik(dir, {level, "g.zip"}, opts);
      EXPECT_FALSE(r.timedout);
      EXPECT_LT(r.status, 128) << r.err;
      if (r.status != 0) {
        EXPECT_EQ(readfile(dir.file("g.zip")), content) << level;
      }
    }
  }
}

// Rebuilt entries take the archive file's attributes; a directory entry
// takes them as a directory's, so that it can be entered once extracted.
TEST(Repair, DirectoryEntriesGetADirectoryMode) {
  struct Case {
    const char* level;
    mode_t archivemode;
    std::uint32_t fileattr, dirattr;
  } cases[] = {
      {"-qF", 0644, 0100644u << 16, (040755u << 16) | 0x10},
      {"-qFF", 0644, 0100644u << 16, (040755u << 16) | 0x10},
      {"-qF", 0640, 0100640u << 16, (040750u << 16) | 0x10},
      {"-qFF", 0600, 0100600u << 16, (040700u << 16) | 0x10},
  };
  for (const Case& c : cases) {
    TempDir dir;
    testsupport::ZipBuilder z;
    z.addstored("META-INF/", "");
    z.addstored("META-INF/MANIFEST.MF", "manifest\n");
    std::string whole = z.finish();
    writefile(dir.file("d.zip"), whole.substr(0, whole.find("PK\1\2")));
    ASSERT_EQ(::chmod(dir.file("d.zip").c_str(), c.archivemode), 0);
    RunResult r = arvik(dir, {c.level, "d.zip"});
    ASSERT_EQ(r.status, 0) << c.level << r.err;
    RunResult py = testsupport::python(
        "import zipfile,sys\nfor i in zipfile.ZipFile(sys.argv[1]).infolist(): "
        "print(i.filename, oct(i.external_attr))",
        {dir.file("d.zip")});
    char expected[200];
    std::snprintf(expected, sizeof expected, "META-INF/ 0o%o\nMETA-INF/MANIFEST.MF 0o%o\n",
                  static_cast<unsigned>(c.dirattr), static_cast<unsigned>(c.fileattr));
    EXPECT_EQ(py.out, expected) << c.level << " " << std::oct << c.archivemode;
    r = testsupport::run(testsupport::ravlinpath(), {"-qq", "d.zip", "-d", "out"}, inside(dir));
    EXPECT_EQ(r.status, 0) << r.err;
    struct stat sb;
    ASSERT_EQ(::stat(dir.file("out/META-INF").c_str(), &sb), 0);
    EXPECT_EQ(sb.st_mode & 07777, (c.dirattr >> 16) & 07777) << c.level;
    EXPECT_EQ(readfile(dir.file("out/META-INF/MANIFEST.MF")), "manifest\n");
  }
}
