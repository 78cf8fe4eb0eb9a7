// Names beyond ASCII and times past 2038, between our programs and the
// peers: archives of accented, Greek, CJK and emoji names (and one with a
// byte that is no UTF-8) made by Python's zipfile, 7zz, bsdtar and jar are
// listed and extracted with the names they carry; arvik's archives of such
// files are read right by the peers; code-page names from MS-DOS hosts, the
// Unicode path block and two names meeting at one output path; file times
// of 2050 and 2107.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/support.h"

using testsupport::RunOptions;
using testsupport::RunResult;
using testsupport::TempDir;
using testsupport::ZipBuilder;

namespace {

constexpr const char* UTF8 = "C.UTF-8";
constexpr const char* CLOCALE = "C";

const std::vector<std::string>& validnames() {
  static const std::vector<std::string> names = {
      "caf\xC3\xA9.txt",                            // café
      "\xCE\xA9\xCE\xBC\xCE\xAD\xCE\xB3\xCE\xB1.txt",  // Ωμέγα
      "\xE6\x96\x87\xE5\xAD\x97.txt",               // 文字
      "\xF0\x9F\x98\x80.txt",                       // 😀
  };
  return names;
}
const std::string invalidname = "bad\xE9.txt";  // a Latin-1 byte

RunOptions in(const TempDir& dir, const char* locale, const std::string& sub = "") {
  RunOptions o;
  o.cwd = sub.empty() ? dir.path() : dir.file(sub);
  o.setenv = {{"LC_ALL", locale}, {"TZ", "UTC0"}};
  return o;
}

RunResult shell(const TempDir& dir, const std::string& command, const char* locale = UTF8,
                const std::string& sub = "") {
  return testsupport::run("/bin/sh", {"-c", command}, in(dir, locale, sub));
}

RunResult ravlin(const TempDir& dir, const std::vector<std::string>& args, const char* locale,
                 RunOptions extra = {}) {
  RunOptions o = in(dir, locale);
  o.input = extra.input;
  return testsupport::run(testsupport::ravlinpath(), args, o);
}

// The names of the files in a directory, sorted.
std::set<std::string> filesin(const std::string& path) {
  std::set<std::string> names;
  DIR* d = ::opendir(path.c_str());
  if (d == nullptr) return names;
  while (dirent* e = ::readdir(d)) {
    std::string n = e->d_name;
    if (n != "." && n != "..") names.insert(n);
  }
  ::closedir(d);
  return names;
}

// Files named after themselves (their name is their content) in dir/src.
void makesources(const TempDir& dir, bool withinvalid) {
  ::mkdir(dir.file("src").c_str(), 0755);
  for (const auto& n : validnames()) testsupport::writefile(dir.file("src/" + n), n);
  if (withinvalid) testsupport::writefile(dir.file("src/" + invalidname), invalidname);
}

std::set<std::string> expectednames(bool withinvalid) {
  std::set<std::string> s(validnames().begin(), validnames().end());
  if (withinvalid) s.insert(invalidname);
  return s;
}

struct Peer {
  const char* name;
  const char* tool;     // must be on PATH, or "" for Python
  const char* command;  // run in dir/src, writes ../peer.zip
  bool invalid;         // the archive holds the name with the invalid byte
};

const Peer peers[] = {
    {"python", "", nullptr, false},
    {"python-dos", "", nullptr, false},
    {"7zz", "7zz", "7zz a -tzip ../peer.zip . >/dev/null", true},
    {"bsdtar", "bsdtar", "bsdtar --format zip -cf ../peer.zip *", true},
    {"jar", "jar", "jar cfM ../peer.zip *.txt", false},
};

// Python writes the names itself; with create_system 0 as Windows writers
// do, which sets bit 11 for names beyond ASCII.
bool pythonarchive(const TempDir& dir, bool dos) {
  std::vector<std::string> args = {dir.file("peer.zip"), dos ? "0" : "3"};
  RunResult r = testsupport::python(
      "import sys, zipfile\n"
      "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
      "    for n in sys.argv[3:]:\n"
      "        i = zipfile.ZipInfo(n, (2024, 5, 1, 12, 0, 0))\n"
      "        i.create_system = int(sys.argv[2])\n"
      "        z.writestr(i, n.encode())\n",
      [&] {
        for (const auto& n : validnames()) args.push_back(n);
        return args;
      }());
  return r.status == 0;
}

TEST(Names, PeerArchivesAreListedAndExtractedWithTheirNames) {
  for (const Peer& p : peers) {
    SCOPED_TRACE(p.name);
    if (*p.tool != 0 && !testsupport::havecommand(p.tool)) continue;
    TempDir dir;
    if (p.command == nullptr) {
      ASSERT_TRUE(pythonarchive(dir, std::string(p.name) == "python-dos"));
    } else {
      makesources(dir, p.invalid);
      ASSERT_EQ(shell(dir, p.command, UTF8, "src").status, 0);
    }
    for (const char* locale : {UTF8, CLOCALE}) {
      SCOPED_TRACE(locale);
      const std::string out = std::string("out-") + locale;
      RunResult x = ravlin(dir, {"-q", "peer.zip", "-d", out}, locale);
      EXPECT_EQ(x.status, 0) << x.out << x.err;
      EXPECT_EQ(filesin(dir.file(out)), expectednames(p.invalid));
      for (const auto& n : expectednames(p.invalid))
        EXPECT_EQ(testsupport::readfile(dir.file(out + "/" + n)), n);
      RunResult l = ravlin(dir, {"-l", "peer.zip"}, locale);
      for (const auto& n : validnames()) EXPECT_NE(l.out.find("   " + n + "\n"), std::string::npos) << n;
      if (p.invalid) {
        // A UTF-8 terminal gets no stray byte; a single-byte one the byte.
        const std::string shown = locale == UTF8 ? "badM-i.txt" : invalidname;
        EXPECT_NE(l.out.find("   " + shown + "\n"), std::string::npos) << l.out;
      }
    }
  }
}

TEST(Names, ArvikMarksUtf8NamesAndThePeersReadThem) {
  TempDir dir;
  makesources(dir, true);
  testsupport::writefile(dir.file("src/plain.txt"), "plain");
  ASSERT_EQ(testsupport::run(testsupport::arvikpath(), {"-q", "-r", "../a.zip", "."}, in(dir, UTF8, "src"))
                .status,
            0);
  // Python: every valid name decoded as UTF-8 because of bit 11; the
  // invalid one and the ASCII one stored without it.
  RunResult py = testsupport::python(
      "import sys, zipfile\n"
      "for i in zipfile.ZipFile(sys.argv[1]).infolist():\n"
      "    raw = i.filename.encode('utf-8' if i.flag_bits & 0x800 else 'cp437')\n"
      "    print(raw.hex(), i.flag_bits & 0x800)\n",
      {dir.file("a.zip")});
  ASSERT_EQ(py.status, 0) << py.err;
  using testsupport::hex;
  for (const auto& n : validnames()) EXPECT_NE(py.out.find(hex(n) + " 2048\n"), std::string::npos) << n;
  EXPECT_NE(py.out.find(hex(invalidname) + " 0\n"), std::string::npos) << py.out;
  EXPECT_NE(py.out.find(hex("plain.txt") + " 0\n"), std::string::npos) << py.out;

  // 7zz and bsdtar extract the same names.
  const std::set<std::string> valid(validnames().begin(), validnames().end());
  if (testsupport::havecommand("7zz")) {
    ASSERT_EQ(shell(dir, "mkdir s && cd s && 7zz x ../a.zip '-x!bad*' '-x!plain*' >/dev/null").status, 0);
    EXPECT_EQ(filesin(dir.file("s")), valid);
  }
  if (testsupport::havecommand("bsdtar")) {
    ASSERT_EQ(shell(dir, "mkdir b && cd b && bsdtar -xf ../a.zip --exclude 'bad*' --exclude plain.txt").status, 0);
    EXPECT_EQ(filesin(dir.file("b")), valid);
  }
}

TEST(Names, ArvikShowsAStrayByteOnlyToASingleByteTerminal) {
  for (const char* locale : {UTF8, CLOCALE}) {
    TempDir dir;
    makesources(dir, true);
    ASSERT_EQ(testsupport::run(testsupport::arvikpath(), {"-q", "-r", "../a.zip", "."}, in(dir, locale, "src"))
                  .status,
              0);
    RunResult d = testsupport::run(testsupport::arvikpath(), {"-d", "a.zip", "bad*"}, in(dir, locale));
    EXPECT_EQ(d.status, 0) << d.err;
    const std::string shown = locale == UTF8 ? "badM-i.txt" : invalidname;
    EXPECT_NE(d.out.find("deleting: " + shown + "\n"), std::string::npos) << locale << d.out;
  }
}

TEST(Names, CopiedEntriesKeepTheirFlag) {
  TempDir dir;
  ASSERT_TRUE(pythonarchive(dir, true));
  testsupport::writefile(dir.file("plain.txt"), "plain");
  RunResult u = testsupport::run(testsupport::arvikpath(), {"-q", "peer.zip", "plain.txt"}, in(dir, UTF8));
  ASSERT_EQ(u.status, 0) << u.err;
  RunResult py = testsupport::python(
      "import sys, zipfile\n"
      "for i in zipfile.ZipFile(sys.argv[1]).infolist():\n"
      "    print(i.filename, i.flag_bits & 0x800)\n",
      {dir.file("peer.zip")});
  std::string want;
  for (const auto& n : validnames()) want += n + " 2048\n";
  EXPECT_EQ(py.out, want + "plain.txt 0\n");
}

TEST(Names, EntryCommentsInUtf8AreMarked) {
  TempDir dir;
  testsupport::writefile(dir.file("a.txt"), "a");
  testsupport::writefile(dir.file("b.txt"), "b");
  RunOptions o = in(dir, UTF8);
  o.input = "Gr\xC3\xBC\xC3\x9F" "e\nplain\n";
  ASSERT_EQ(testsupport::run(testsupport::arvikpath(), {"-q", "-c", "a.zip", "a.txt", "b.txt"}, o).status, 0);
  RunResult py = testsupport::python(
      "import sys, zipfile\n"
      "for i in zipfile.ZipFile(sys.argv[1]).infolist():\n"
      "    print(i.filename, i.flag_bits & 0x800, i.comment.decode('utf-8'))\n",
      {dir.file("a.zip")});
  EXPECT_EQ(py.out, "a.txt 2048 Gr\xC3\xBC\xC3\x9F" "e\nb.txt 0 plain\n");
  // The archive stays one arvik accepts for an update.
  testsupport::writefile(dir.file("c.txt"), "c");
  RunResult u = testsupport::run(testsupport::arvikpath(), {"a.zip", "c.txt"}, in(dir, UTF8));
  EXPECT_EQ(u.status, 0) << u.out << u.err;
  EXPECT_EQ(u.err, "");
}

// One stored entry of a MS-DOS host (made by 2.0 on FAT).
testsupport::CentralSpec& dosentry(ZipBuilder& z, const std::string& name, const std::string& content,
                                   std::uint16_t flags = 0, const std::string& extra = "") {
  testsupport::CentralSpec& c = z.addstored(name, content, 0x20);
  c.madeby = 0x0014;
  c.flags = flags;
  c.extra = extra;
  return c;
}

std::string unicodepathblock(const std::string& stored, const std::string& name, std::uint32_t crcxor = 0) {
  std::string b;
  testsupport::put16(b, 0x7075);
  testsupport::put16(b, static_cast<std::uint16_t>(5 + name.size()));
  b += '\x01';
  testsupport::put32(b, testsupport::refcrc32(stored) ^ crcxor);
  return b + name;
}

TEST(Names, MsDosNamesByLocaleFlagAndUnicodePath) {
  struct Case {
    const char* what;
    std::string stored;
    std::uint16_t flags;
    std::string extra;
    std::string inutf8;  // the name extracted in a UTF-8 locale
    std::string inc;     // and in the C locale
  } const cases[] = {
      {"code page 850", "caf\x82.txt", 0, "", "caf\xC3\xA9.txt", "caf\xE9.txt"},
      {"line drawing", "\xC9\xCD.txt", 0, "", "+-.txt", "+-.txt"},
      {"bit 11", "caf\xC3\xA9.txt", 0x0800, "", "caf\xC3\xA9.txt", "caf\xC3\xA9.txt"},
      {"Unicode path", "caf\x82.txt", 0, unicodepathblock("caf\x82.txt", "\xCE\xA9.txt"), "\xCE\xA9.txt",
       "\xCE\xA9.txt"},
      {"Unicode path of another name", "caf\x82.txt", 0,
       unicodepathblock("caf\x82.txt", "\xCE\xA9.txt", 1), "caf\xC3\xA9.txt", "caf\xE9.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    ZipBuilder z;
    // The block is in the central header only: the local header's name
    // gets it all the same.
    dosentry(z, c.stored, "data", c.flags, c.extra);
    ASSERT_TRUE(testsupport::writefile(dir.file("dos.zip"), z.finish()));
    for (const char* locale : {UTF8, CLOCALE}) {
      const std::string out = std::string("o-") + locale;
      RunResult x = ravlin(dir, {"-q", "dos.zip", "-d", out}, locale);
      EXPECT_EQ(x.status, 0) << x.out << x.err;
      const std::string& want = locale == UTF8 ? c.inutf8 : c.inc;
      EXPECT_EQ(filesin(dir.file(out)), std::set<std::string>{want}) << locale;
    }
  }
}

// The MS-DOS writer's "café.txt" in code page 850 and a UTF-8 writer's
// "café.txt" are one file in a UTF-8 locale.
std::string collidingarchive() {
  ZipBuilder z;
  dosentry(z, "caf\x82.txt", "one");
  dosentry(z, "caf\xC3\xA9.txt", "two", 0x0800);
  return z.finish();
}

TEST(Names, TwoNamesForOneOutputFileMeetTheReplaceQuestion) {
  const std::string path = "caf\xC3\xA9.txt";
  struct Case {
    std::vector<std::string> options;
    std::string input;
    std::string kept;
    bool asked;
  } const cases[] = {
      {{}, "n\n", "one", true},
      {{}, "y\n", "two", true},
      {{"-o"}, "", "two", false},
      {{"-n"}, "", "one", false},
  };
  for (const Case& c : cases) {
    TempDir dir;
    ASSERT_TRUE(testsupport::writefile(dir.file("c.zip"), collidingarchive()));
    std::vector<std::string> args = c.options;
    args.push_back("c.zip");
    RunOptions o;
    o.input = c.input;
    RunResult r = ravlin(dir, args, UTF8, o);
    EXPECT_EQ(testsupport::readfile(dir.file(path)), c.kept) << r.out << r.err;
    EXPECT_EQ(r.err.find("replace " + path + "? [y]es, [n]o, [A]ll, [N]one, [r]ename: ") !=
                  std::string::npos,
              c.asked)
        << r.err;
  }
}

TEST(Names, NameColumnPadsByScreenColumns) {
  TempDir dir;
  ASSERT_TRUE(pythonarchive(dir, false));
  const std::string cjk = "\xE6\x96\x87\xE5\xAD\x97.txt";  // 8 columns, 10 bytes
  // Progress lines: the name column is 22 wide, then two blanks, then the
  // result after a blank of its own.
  RunResult u = ravlin(dir, {"-t", "peer.zip", cjk}, UTF8);
  EXPECT_NE(u.out.find("    testing: " + cjk + std::string(14 + 3, ' ') + "OK\n"), std::string::npos) << u.out;
  RunResult c = ravlin(dir, {"-t", "peer.zip", cjk}, CLOCALE);
  EXPECT_NE(c.out.find("    testing: " + cjk + std::string(12 + 3, ' ') + "OK\n"), std::string::npos) << c.out;
}

TEST(Names, OstrelVerboseDescribesTheUnicodePathBlock) {
  TempDir dir;
  ZipBuilder z;
  dosentry(z, "caf\x82.txt", "data", 0, unicodepathblock("caf\x82.txt", "\xCE\xA9.txt"));
  ASSERT_TRUE(testsupport::writefile(dir.file("u.zip"), z.finish()));
  RunOptions o = in(dir, UTF8);
  RunResult r = testsupport::run(testsupport::ostrelpath(), {"-v", "u.zip"}, o);
  EXPECT_NE(r.out.find("  - A subfield with ID 0x7075 (Unicode path) and 11 data bytes.\n"
                       "    The Unicode path (version 1) is \xCE\xA9.txt.\n"),
            std::string::npos)
      << r.out;
  RunResult s = testsupport::run(testsupport::ostrelpath(), {"-1", "u.zip"}, o);
  EXPECT_EQ(s.out, "\xCE\xA9.txt\n");
}

std::time_t utc(int year, int month, int day, int hour, int minute, int second) {
  struct tm t = {};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  return timegm(&t);
}

void settimes(const std::string& path, std::time_t atime, std::time_t mtime) {
  struct timespec t[2] = {{atime, 0}, {mtime, 0}};
  ::utimensat(AT_FDCWD, path.c_str(), t, 0);
}

TEST(Times, FilesDatedPast2038TravelThroughTheDosTime) {
  const std::time_t y2030 = utc(2030, 3, 4, 5, 6, 8);
  const std::time_t y2050 = utc(2050, 6, 1, 12, 0, 0);
  const std::time_t y2107 = utc(2107, 12, 31, 23, 59, 58);
  struct Case {
    const char* name;
    std::time_t atime, mtime;
    const char* blockflags;  // of the local universal-time block, "" when none
  } const cases[] = {
      {"y2030", y2030, y2030, "3"},
      {"y2050", y2030, y2050, "2"},  // only the access time fits
      {"y2107", y2107, y2107, ""},
  };
  TempDir dir;
  ::mkdir(dir.file("src").c_str(), 0755);
  std::vector<std::string> args = {"-q", "../t.zip"};
  for (const Case& c : cases) {
    testsupport::writefile(dir.file(std::string("src/") + c.name), c.name);
    settimes(dir.file(std::string("src/") + c.name), c.atime, c.mtime);
    args.push_back(c.name);
  }
  ASSERT_EQ(testsupport::run(testsupport::arvikpath(), args, in(dir, CLOCALE, "src")).status, 0);

  // Python sees the DOS dates and the universal-time flags arvik wrote.
  RunResult py = testsupport::python(
      "import sys, zipfile, struct\n"
      "z = zipfile.ZipFile(sys.argv[1])\n"
      "for i in z.infolist():\n"
      "    z.fp.seek(i.header_offset + 26)\n"
      "    n, m = struct.unpack('<HH', z.fp.read(4))\n"
      "    extra = z.fp.read(n + m)[n:]\n"
      "    flags = ''\n"
      "    while len(extra) >= 4:\n"
      "        bid, size = struct.unpack('<HH', extra[:4])\n"
      "        if bid == 0x5455: flags = str(extra[4])\n"
      "        extra = extra[4 + size:]\n"
      "    print(i.filename, '%04d-%02d-%02d %02d:%02d:%02d' % i.date_time, flags)\n",
      {dir.file("t.zip")});
  EXPECT_EQ(py.out,
            "y2030 2030-03-04 05:06:08 3\n"
            "y2050 2050-06-01 12:00:00 2\n"
            "y2107 2107-12-31 23:59:58 \n");

  ASSERT_EQ(ravlin(dir, {"-q", "t.zip", "-d", "out"}, CLOCALE).status, 0);
  for (const Case& c : cases) {
    struct stat s;
    ASSERT_EQ(::stat(dir.file(std::string("out/") + c.name).c_str(), &s), 0);
    EXPECT_EQ(s.st_mtime, c.mtime) << c.name;
  }
}

}  // namespace
