// arvik's deflate end to end: archives written at levels 1, 6 and 9, to a
// file and to a pipe, plain and encrypted, read back by Python's zipfile,
// 7-Zip, bsdtar and our own extractor.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "support/support.h"

namespace {

using testsupport::TempDir;

// std::mt19937 gives the same sequence for a given seed on any standard library, so these
// incompressible bytes are identical on each run. Taking the low byte directly avoids a
// distribution, whose results may differ between libraries.
std::string randomdata(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(gen() & 0xFF);
  return s;
}

// The line number and the scrambled value break up the repeated sentence, so matches have varying
// lengths and distances. The loop overshoots and resize cuts the last line to give exactly n
// bytes. The product stays within int up to about 271,000 lines; the 300000 bytes asked for here
// need about 5,100.
std::string textdata(std::size_t n) {
  std::string s;
  for (int line = 0; s.size() < n; ++line) {
    s += "line " + std::to_string(line) + ": the quick brown fox jumps over the lazy dog " +
         std::to_string(line * 7919 % 1000) + "\n";
  }
  s.resize(n);
  return s;
}

std::string binarydata(std::size_t n) {
  std::mt19937 gen(5);
  std::string s;
  while (s.size() < n) {
    std::uint32_t v = gen();
    // One word in three, on average, is below 4096 (v >> 20 leaves 12 bits), one is the current
    // offset and one is random, so compressible and incompressible words alternate irregularly.
    std::uint32_t w = v % 3 == 0 ? v >> 20 : v % 3 == 1 ? static_cast<std::uint32_t>(s.size()) : v;
    // Shifting out the low byte first keeps the data independent of the host's byte order.
    for (int i = 0; i < 4; ++i) s += static_cast<char>(w >> (8 * i));
  }
  s.resize(n);
  return s;
}

struct File {
  std::string name;
  std::string data;
  // This is 0 where deflating does not pay. The pipe test ignores it, since there the method
  // depends on whether the file is empty.
  int methodonfile;    // what a seekable archive holds
  // Compared only when the entry comes out as method 8, so the 1 given for one.txt, which ends up
  // stored, is not checked.
  int internalattr;    // the text guess (deflated entries)
};

// The list is rebuilt on each call, and fixed seeds make the copies equal. What SetUp writes and
// what the tests later compare therefore agree without shared state.
std::vector<File> files() {
  return {
      {"text.txt", textdata(300000), 8, 1},
      {"binary.bin", binarydata(200000), 8, 0},
      {"small-random.bin", randomdata(3000, 1), 0, 0},   // stored whole
      {"large-random.bin", randomdata(150000, 2), 8, 0},  // several stored blocks
      {"zeros.bin", std::string(1 << 20, '\0'), 8, 0},
      {"one.txt", "x", 0, 1},  // three bytes deflated: stored whole
      {"empty.txt", "", 0, 0},
  };
}

// Python checks every entry's content, method, flags and text attribute;
// prints one line per entry: name method flags internalattr.
const char* const checkscript = R"PY(
import sys, zipfile
z = zipfile.ZipFile(sys.argv[1])
if len(sys.argv) > 3: z.setpassword(sys.argv[3].encode())
folder = sys.argv[2]
bad = z.testzip()
if bad: sys.exit("bad entry " + bad)
for i in z.infolist():
    want = open(folder + "/" + i.filename, "rb").read()
    if z.read(i) != want: sys.exit("content differs: " + i.filename)
    print(i.filename, i.compress_type, i.flag_bits, i.internal_attr)
)PY";

// The -1 defaults match no expected value, so looking up a name that was not reported with
// operator[] makes the comparisons fail instead of passing by accident.
struct Entry {
  int method = -1;
  int flags = -1;
  int intattr = -1;
};

// err receives Python's error output when the script exits with a nonzero status and is empty
// otherwise. Callers assert on it before using the map, because a failed run may still have
// printed some entries.
std::map<std::string, Entry> pythoncheck(const std::string& archive, const std::string& folder,
                                         const std::string& password, std::string& err) {
  std::vector<std::string> args = {archive, folder};
  if (!password.empty()) args.push_back(password);
  auto r = testsupport::python(checkscript, args);
  std::map<std::string, Entry> entries;
  err = r.status == 0 ? "" : r.err;
  std::size_t at = 0;
  while (at < r.out.size()) {
    // For a last line without a newline, nl is npos: substr then takes the rest, and at moves to
    // the end so that the loop stops.
    std::size_t nl = r.out.find('\n', at);
    std::string line = r.out.substr(at, nl - at);
    at = nl == std::string::npos ? r.out.size() : nl + 1;
    char name[256];
    Entry e;
    // The width 255 leaves room for the terminator in name. %s stops at a blank, so names in
    // files() must not contain one. A line that does not parse is dropped and shows up as a map
    // smaller than files().
    if (std::sscanf(line.c_str(), "%255s %d %d %d", name, &e.method, &e.flags, &e.intattr) == 4) entries[name] = e;
  }
  return entries;
}

// Inputs live in dir and archives in work, so an archive is never among the files being archived.
class DeflateEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const File& f : files()) ASSERT_TRUE(testsupport::writefile(dir.file(f.name), f.data));
  }
  std::vector<std::string> names() const {
    std::vector<std::string> v;
    for (const File& f : files()) v.push_back(f.name);
    return v;
  }
  // arvik [options] archive names..., run in the folder of the files.
  testsupport::RunResult arvik(std::vector<std::string> args) {
    // Running inside dir lets the names be passed without a folder. The Python script depends on
    // that when it joins its folder argument and the entry name to find the original.
    testsupport::RunOptions opts;
    opts.cwd = dir.path();
    auto n = names();
    args.insert(args.end(), n.begin(), n.end());
    return testsupport::run(testsupport::arvikpath(), args, opts);
  }
  void peers(const std::string& archive, const std::string& password) {
    std::string what = archive + (password.empty() ? "" : " (encrypted)");
    if (testsupport::havecommand("7zz")) {
      std::vector<std::string> args = {"t", archive};
      if (!password.empty()) args.push_back("-p" + password);
      // The shell takes the first operand after the command as $0, so "7zz" is a placeholder and
      // "$@" starts at args[0]. The list has a fixed length; -bd, which turns off the progress
      // display, fills the third place when there is no password.
      auto r = testsupport::run("/bin/sh", {"-c", "exec 7zz \"$@\"", "7zz", args[0], args[1],
                                            args.size() > 2 ? args[2] : "-bd"});
      EXPECT_EQ(r.status, 0) << what << "\n" << r.out << r.err;
    }
    if (testsupport::havecommand("bsdtar") && password.empty()) {
      // A fresh folder ensures that the files compared below come from this extraction and not
      // from the originals.
      TempDir out;
      auto r = testsupport::run("/bin/sh", {"-c", "cd \"$1\" && exec bsdtar -xf \"$2\"", "sh", out.path(), archive});
      EXPECT_EQ(r.status, 0) << what << r.err;
      for (const File& f : files()) EXPECT_TRUE(testsupport::readfile(out.file(f.name)) == f.data) << f.name;
    }
    // Our own extractor runs unconditionally, unlike the two above, which are left out when not
    // installed.
    std::vector<std::string> args = {"-t"};
    if (!password.empty()) {
      args.push_back("-P");
      args.push_back(password);
    }
    args.push_back(archive);
    auto r = testsupport::run(testsupport::ravlinpath(), args);
    EXPECT_EQ(r.status, 0) << what << "\n" << r.out << r.err;
  }
  TempDir dir;
  TempDir work;
};

// Indexed by level and compared with bits 1 and 2 of the flags: level 1 expects 0x04, level 6
// expects 0 and level 9 expects 0x02.
const int levelflags[10] = {0, 0x04, 0x04, 0, 0, 0, 0, 0, 0x02, 0x02};

TEST_F(DeflateEndToEnd, ToAFileAtLevelsOneSixNine) {
  for (int level : {1, 6, 9}) {
    for (std::string password : {"", "sesame"}) {
      // The names differ for each combination, such as l1.zip and l1e.zip, so no run finds the
      // archive of an earlier one at its path.
      std::string archive = work.file("l" + std::to_string(level) + (password.empty() ? "" : "e") + ".zip");
      std::vector<std::string> args = {"-q", "-" + std::to_string(level)};
      if (!password.empty()) {
        args.push_back("-P");
        args.push_back(password);
      }
      args.push_back(archive);
      auto r = arvik(args);
      ASSERT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.err, "");
      std::string err;
      auto entries = pythoncheck(archive, dir.path(), password, err);
      ASSERT_EQ(err, "");
      ASSERT_EQ(entries.size(), files().size());
      for (const File& f : files()) {
        const Entry& e = entries[f.name];
        EXPECT_EQ(e.method, f.methodonfile) << f.name << " level " << level;
        // The level bits and the text guess are compared for deflated entries alone;
        // small-random.bin, one.txt and empty.txt are stored here.
        if (e.method == 8) {
          EXPECT_EQ(e.flags & 0x06, levelflags[level]) << f.name << " level " << level;
          EXPECT_EQ(e.intattr, f.internalattr) << f.name;
        }
        // Bit 0 marks encryption and is expected on stored entries too, even on the empty file.
        EXPECT_EQ(e.flags & 1, password.empty() ? 0 : 1) << f.name;
      }
      peers(archive, password);
    }
  }
}

TEST_F(DeflateEndToEnd, ToAPipeEveryFileStaysDeflated) {
  for (int level : {1, 9}) {
    for (std::string password : {"", "sesame"}) {
      std::vector<std::string> args = {"-q", "-" + std::to_string(level)};
      if (!password.empty()) {
        args.push_back("-P");
        args.push_back(password);
      }
      args.push_back("-");
      auto r = arvik(args);
      ASSERT_EQ(r.status, 0) << r.err;
      std::string archive = work.file("pipe" + std::to_string(level) + password + ".zip");
      // The captured output is saved first because zipfile needs to seek, which a pipe does not
      // allow.
      ASSERT_TRUE(testsupport::writefile(archive, r.out));
      std::string err;
      auto entries = pythoncheck(archive, dir.path(), password, err);
      ASSERT_EQ(err, "");
      ASSERT_EQ(entries.size(), files().size());
      for (const File& f : files()) {
        const Entry& e = entries[f.name];
        // An empty file is stored; everything else was deflated and could
        // not be rewritten as stored afterwards.
        EXPECT_EQ(e.method, f.data.empty() ? 0 : 8) << f.name << " level " << level;
        // Bit 3 announces sizes and CRC after the data, since the header has already gone down the
        // pipe. The empty file is expected to carry it as well.
        EXPECT_EQ(e.flags & 0x08, 0x08) << f.name;
        // The level bits come with the rewritten header, so a pipe has none.
        EXPECT_EQ(e.flags & 0x06, 0) << f.name;
      }
      peers(archive, password);
    }
  }
  // The small random file went out as one stored block: its compressed size
  // is its size plus the five bytes of the block header.
  auto r = arvik({"-q", "-6", "-"});
  ASSERT_EQ(r.status, 0);
  std::string archive = work.file("sizes.zip");
  ASSERT_TRUE(testsupport::writefile(archive, r.out));
  // A stored block holds up to 65535 bytes, so 3000 fit in one. Its header is three bits padded to
  // a byte plus two 16-bit lengths, giving 3005 - 3000 = 5; a second block would give 10.
  auto sizes = testsupport::python(
      "import sys, zipfile\n"
      "i = zipfile.ZipFile(sys.argv[1]).getinfo('small-random.bin')\n"
      "print(i.compress_size - i.file_size)\n",
      {archive});
  EXPECT_EQ(sizes.out, "5\n") << sizes.err;
}

// Both runs read the files SetUp wrote once, so a difference can't come from newly written inputs.
TEST_F(DeflateEndToEnd, SameBytesEveryRun) {
  auto a = arvik({"-q", "-X", "-9", "-"});
  auto b = arvik({"-q", "-X", "-9", "-"});
  ASSERT_EQ(a.status, 0);
  ASSERT_EQ(b.status, 0);
  // Comparing inside EXPECT_TRUE keeps a failure from printing two whole binary archives.
  EXPECT_TRUE(a.out == b.out);
}

}  // namespace
