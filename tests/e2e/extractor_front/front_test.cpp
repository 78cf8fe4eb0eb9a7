// The extractor as a whole program: screens, personality, environment,
// archive names, the end record and its checks, comments and the pager.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <csignal>
#include <string>
#include <vector>

#include "common/crypt.h"
#include "support/support.h"

using namespace testsupport;

namespace {

bool has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// A small sound archive of two stored entries.
std::string soundarchive(std::string_view comment = {}) {
  ZipBuilder z;
  z.addstored("one.txt", "first entry\n");
  z.addstored("dir/two.txt", "second entry\n");
  return z.finish(comment);
}

void patch16(std::string& s, std::size_t at, std::uint16_t v) {
  s[at] = static_cast<char>(v & 0xFF);
  s[at + 1] = static_cast<char>(v >> 8);
}
void patch32(std::string& s, std::size_t at, std::uint32_t v) {
  patch16(s, at, static_cast<std::uint16_t>(v));
  patch16(s, at + 2, static_cast<std::uint16_t>(v >> 16));
}
// Position of the end record in an archive without comment.
std::size_t endat(const std::string& s) { return s.size() - 22; }

RunResult ravlin(const TempDir& dir, const std::vector<std::string>& args, RunOptions opts = {}) {
  opts.cwd = dir.path();
  return run(ravlinpath(), args, opts);
}

}  // namespace

TEST(Screens, UsageVersionAndTheirStatuses) {
  TempDir dir;
  RunResult r = ravlin(dir, {});
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(has(r.out, "Usage: ravlin [-Z] [-opts[modifiers]] file[.zip] [list] [-x xlist] [-d exdir]\n"));
  EXPECT_EQ(r.err, "");

  r = ravlin(dir, {"-q"});
  EXPECT_EQ(r.status, 10);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(has(r.err, "Usage: ravlin"));

  r = ravlin(dir, {"-v"});
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(has(r.out, "Ravlin special compilation options:\n"));
  EXPECT_TRUE(has(r.out, "\nRavlin and Ostrel environment options:\n          RAVLIN:  [none]\n"));

  r = ravlin(dir, {"-h", "-k", "whatever.zip"});
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(has(r.out, "Usage: ravlin"));

  r = ravlin(dir, {"-d"});
  EXPECT_EQ(r.status, 10);
  EXPECT_EQ(r.err, "error:  must specify directory to which to extract with -d option\n");

  r = ravlin(dir, {"-fn", "a.zip"});
  EXPECT_EQ(r.status, 10);
  EXPECT_EQ(r.err.rfind("error:  -fn or any combination of -c, -l, -p, -t, -u and -v options invalid\n", 0), 0u);

  r = ravlin(dir, {"-q", "-Z", "a.zip"});
  EXPECT_EQ(r.status, 10);
  EXPECT_EQ(r.err.rfind("error:  -Z must be first option for Ostrel mode (check RAVLIN variable?)\n", 0), 0u);
}

TEST(Personality, ListerByNameOrFirstOption) {
  TempDir dir;
  writefile(dir.file("a.zip"), soundarchive());
  RunOptions opts;
  opts.cwd = dir.path();
  for (const std::string& argv0 : {std::string("/usr/bin/OSTREL"), std::string("qxfoo"),
                                   std::string("ostrel-1.0")}) {
    RunResult r = runas(ravlinpath(), argv0, {}, opts);
    EXPECT_EQ(r.status, 0) << argv0;
    EXPECT_TRUE(has(r.out, "usage:  ostrel [-12smlvChMtTz] file[.zip]")) << argv0 << r.out << r.err;
  }
  RunResult r = run(ravlinpath(), {"-Z"}, opts);
  EXPECT_TRUE(has(r.out + r.err, "usage:  ostrel")) << r.out << r.err;
  // Listing through the personality names the entries without "Archive:".
  r = runas(ravlinpath(), "ostrel", {"-1", "a.zip"}, opts);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "one.txt\ndir/two.txt\n");
  r = run(ravlinpath(), {"-Z1", "a.zip"}, opts);
  EXPECT_EQ(r.out, "one.txt\ndir/two.txt\n");
  r = runas(ravlinpath(), "xostrel", {}, opts);
  EXPECT_TRUE(has(r.out, "Usage: ravlin"));
}

TEST(Environment, OptionsComeBeforeTheCommandLine) {
  TempDir dir;
  writefile(dir.file("a.zip"), soundarchive());
  RunOptions quiet;
  quiet.setenv = {{"RAVLIN", "-q"}};
  RunResult r = ravlin(dir, {"-t", "a.zip"}, quiet);
  EXPECT_EQ(r.status, 0);
  EXPECT_FALSE(has(r.out, "Archive:"));
  r = ravlin(dir, {"--q", "-t", "a.zip"}, quiet);  // negates the environment's -q
  EXPECT_TRUE(has(r.out, "Archive:  a.zip\n"));

  RunOptions second;
  second.setenv = {{"RAVLIN", "   "}, {"RAVLINOPT", "-q"}};
  r = ravlin(dir, {"-t", "a.zip"}, second);
  EXPECT_FALSE(has(r.out, "Archive:"));

  // A usage error from the environment shows the hint of the message.
  RunOptions bad;
  bad.setenv = {{"RAVLIN", "-Z"}};
  r = ravlin(dir, {"-t", "a.zip"}, bad);
  EXPECT_EQ(r.status, 10);

  // The list personality takes its own variables.
  writefile(dir.file("a.zip"), soundarchive());
  RunOptions names;
  names.setenv = {{"OSTREL", "-1"}, {"RAVLIN", "-q"}};
  names.cwd = dir.path();
  r = runas(ravlinpath(), "ostrel", {"a.zip"}, names);
  EXPECT_EQ(r.out, "one.txt\ndir/two.txt\n");
  names.setenv = {{"OSTRELOPT", "-1"}};
  r = runas(ravlinpath(), "ostrel", {"a.zip"}, names);
  EXPECT_EQ(r.out, "one.txt\ndir/two.txt\n");

  RunOptions shown;
  shown.setenv = {{"RAVLINOPT", "-o"}};
  r = ravlin(dir, {"-v"}, shown);
  EXPECT_TRUE(has(r.out, "       RAVLINOPT:  -o\n"));
  EXPECT_TRUE(has(r.out, "          RAVLIN:  [none]\n"));
}

TEST(ArchiveNames, FallbackSuffixes) {
  TempDir dir;
  writefile(dir.file("foo.zip"), soundarchive());
  RunResult r = ravlin(dir, {"-t", "foo"});
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(has(r.out, "Archive:  foo.zip\n"));
  EXPECT_EQ(r.err, "");

  r = ravlin(dir, {"-l", "bar"});
  EXPECT_EQ(r.status, 9);
  EXPECT_EQ(r.err, "ravlin:  cannot find bar, bar.zip or bar.ZIP.\n");
  // While testing, error messages join the progress on standard output.
  r = ravlin(dir, {"-t", "bar"});
  EXPECT_EQ(r.status, 9);
  EXPECT_EQ(r.out, "ravlin:  cannot find bar, bar.zip or bar.ZIP.\n");

  writefile(dir.file("UP.ZIP"), soundarchive());
  r = ravlin(dir, {"-t", "UP"});
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(has(r.out, "Archive:  UP.ZIP\n"));

  // A file too short for an end record counts as a name without zipfile
  // directory; the fallbacks are tried and the final message says so.
  writefile(dir.file("short"), std::string(21, 'x'));
  r = ravlin(dir, {"-l", "short"});
  EXPECT_EQ(r.status, 9);
  EXPECT_TRUE(has(r.err, "  End-of-central-directory signature not found.  Either this file is not\n"));
  EXPECT_TRUE(has(r.err, "ravlin:  cannot find zipfile directory in one of short or\n"
                         "        short.zip, and cannot find short.ZIP, period.\n"));
}

// A file at a relative path of 4095 bytes below a directory (16
// directories of 250 characters and a name of 79), made and removed
// relative to it: its full path is longer than the system takes.
class DeepFile {
 public:
  DeepFile(const TempDir& dir, const std::string& content)
      : base_(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY)) {
    for (int i = 0; i < 16; ++i) {
      path_ += std::string(250, static_cast<char>('c' + i)) + "/";
      if (::mkdirat(base_, path_.c_str(), 0755) == 0) levels_.push_back(path_);
    }
    path_ += std::string(79, 'z');
    int fd = ::openat(base_, path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0) {
      made_ = ::write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size());
      ::close(fd);
    }
  }
  ~DeepFile() {
    ::unlinkat(base_, path_.c_str(), 0);
    for (auto d = levels_.rbegin(); d != levels_.rend(); ++d)
      ::unlinkat(base_, d->c_str(), AT_REMOVEDIR);
    ::close(base_);
  }
  DeepFile(const DeepFile&) = delete;
  DeepFile& operator=(const DeepFile&) = delete;
  const std::string& path() const { return path_; }
  bool made() const { return made_; }

 private:
  int base_;
  std::string path_;
  std::vector<std::string> levels_;
  bool made_ = false;
};

// Archive names of any length are taken whole: one the system refuses as
// too long ends with the "cannot find" message naming all three forms, and
// a longer name is never cut down to one that happens to exist.
TEST(ArchiveNames, VeryLongNamesAreReportedWholeNeverCut) {
  TempDir dir;
  DeepFile existing(dir, soundarchive());
  ASSERT_TRUE(existing.made());
  ASSERT_EQ(existing.path().size(), 4095u);
  ASSERT_EQ(ravlin(dir, {"-tq", existing.path()}).status, 0);

  for (const std::string& name :
       {std::string(4093, 'a'), std::string(5000, 'b'), existing.path() + "x"}) {
    RunResult r = ravlin(dir, {"-l", name});
    EXPECT_EQ(r.status, 9) << name.size();
    EXPECT_EQ(r.err, "ravlin:  cannot find " + name + ", " + name + ".zip or " + name + ".ZIP.\n")
        << name.size();
    EXPECT_EQ(r.out, "") << name.size();
  }
}

TEST(ArchiveNames, WildcardsAndTheSummary) {
  TempDir dir;
  writefile(dir.file("a.zip"), soundarchive());
  writefile(dir.file("b.zip"), "this is no archive at all, just some text");
  RunResult r = ravlin(dir, {"-l", "*.zip"});
  EXPECT_EQ(r.status, 9);
  EXPECT_TRUE(has(r.out, "Archive:  a.zip\n"));
  EXPECT_TRUE(has(r.out, "Archive:  b.zip\n"));
  EXPECT_TRUE(has(r.err, "1 archive was successfully processed.\n1 file had no zipfile directory.\n"));

  TempDir dir2;
  writefile(dir2.file("a.zip"), soundarchive());
  writefile(dir2.file("c.zip"), soundarchive());
  ::mkdir(dir2.file("d.zip").c_str(), 0755);
  r = ravlin(dir2, {"-l", "[a-d].zip"});
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(has(r.err, "2 archives were successfully processed.\n1 \"zipfile\" was a directory.\n"));

  // A directory part in the pattern is kept in the names.
  TempDir dir3;
  ::mkdir(dir3.file("sub").c_str(), 0755);
  writefile(dir3.file("sub/x.zip"), soundarchive());
  r = ravlin(dir3, {"-t", "sub/*.zip"});
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(has(r.out, "Archive:  sub/x.zip\n"));
  EXPECT_EQ(r.err, "");  // one archive, no summary

  r = ravlin(dir3, {"-l", "none*.zip"});
  EXPECT_EQ(r.status, 9);
  EXPECT_TRUE(has(r.err, "No zipfiles found.\n"));
}

TEST(EndRecord, PrependedBytesAreCompensated) {
  TempDir dir;
  writefile(dir.file("p.zip"), std::string(1000, '#') + soundarchive());
  RunResult r = ravlin(dir, {"-t", "p.zip"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(has(r.out + r.err, "warning [p.zip]:  1000 extra bytes at beginning or within zipfile\n"
                                 "  (attempting to process anyway)\n"));
  EXPECT_TRUE(has(r.out, "one.txt"));
  EXPECT_TRUE(has(r.out, "dir/two.txt"));

  writefile(dir.file("one.zip"), std::string(1, '#') + soundarchive());
  r = ravlin(dir, {"-t", "one.zip"});
  EXPECT_TRUE(has(r.out + r.err, "1 extra byte at beginning"));
}

TEST(EndRecord, OffsetAndSizeChecks) {
  TempDir dir;
  // Central offset 0 for a non-empty directory.
  std::string a = soundarchive();
  patch32(a, endat(a) + 16, 0);
  writefile(dir.file("null.zip"), a);
  RunResult r = ravlin(dir, {"-t", "null.zip"});
  EXPECT_EQ(r.status, 2);
  EXPECT_TRUE(has(r.out + r.err, "error [null.zip]:  NULL central directory offset\n"
                                 "  (attempting to process anyway)\n"));
  EXPECT_TRUE(has(r.out, "dir/two.txt"));

  // A central directory size too long by 10: bytes seem missing, then the
  // directory is found without compensation.
  std::string b = soundarchive();
  std::uint32_t size = static_cast<unsigned char>(b[endat(b) + 12]) |
                       (static_cast<unsigned char>(b[endat(b) + 13]) << 8);
  patch32(b, endat(b) + 12, size + 10);
  writefile(dir.file("long.zip"), b);
  r = ravlin(dir, {"-t", "long.zip"});
  EXPECT_EQ(r.status, 2);
  EXPECT_TRUE(has(r.out + r.err, "error [long.zip]:  missing 10 bytes in zipfile\n"));
  EXPECT_TRUE(has(r.out + r.err, "error [long.zip]:  reported length of central directory is\n  10 bytes too long"));
  EXPECT_TRUE(has(r.out + r.err, ".  Compensating...\n"));
  EXPECT_TRUE(has(r.out, "dir/two.txt"));

  // A central directory offset pointing into the entry data.
  std::string c = soundarchive();
  patch32(c, endat(c) + 16, 5);
  patch32(c, endat(c) + 12, static_cast<std::uint32_t>(endat(c) - 5));
  writefile(dir.file("bad.zip"), c);
  r = ravlin(dir, {"-t", "bad.zip"});
  EXPECT_EQ(r.status, 3);
  EXPECT_TRUE(has(r.out + r.err, "error [bad.zip]:  start of central directory not found;\n  zipfile corrupt.\n"));

  // An end record only: an empty archive.
  ZipBuilder e;
  e.end({});
  writefile(dir.file("empty.zip"), e.bytes());
  r = ravlin(dir, {"-t", "empty.zip"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(has(r.out + r.err, "warning [empty.zip]:  zipfile is empty\n"));

  // The last disk of a multi-part archive.
  std::string m = soundarchive();
  patch16(m, endat(m) + 4, 1);
  patch16(m, endat(m) + 6, 1);
  writefile(dir.file("multi.zip"), m);
  r = ravlin(dir, {"-t", "multi.zip"});
  EXPECT_GE(r.status, 1);
  EXPECT_TRUE(has(r.out + r.err, "warning [multi.zip]:  zipfile claims to be last disk of a multi-part archive;\n"));
  // The lister refuses a disk that does not hold the directory's start.
  patch16(m, endat(m) + 6, 0);
  writefile(dir.file("multi.zip"), m);
  RunOptions here;
  here.cwd = dir.path();
  r = runas(ravlinpath(), "ostrel", {"multi.zip"}, here);
  EXPECT_EQ(r.status, 11);
  EXPECT_TRUE(has(r.out + r.err, "Zipfile is disk 1 of a multi-disk archive, and this is not the disk on\n"));

  // A directory neither where the compensated offset nor where the stored
  // offset (beyond the end of the file) points: that block cannot be read.
  std::string f = soundarchive();
  patch32(f, endat(f) + 16, 0x7FFFFFF0);
  patch32(f, endat(f) + 12, 0x10);
  writefile(dir.file("far.zip"), f);
  r = ravlin(dir, {"-l", "far.zip"});
  EXPECT_EQ(r.status, 51);
  EXPECT_TRUE(has(r.err, "error [far.zip]:  missing "));
}

TEST(EndRecord, BadArchivesNeverCrashOrHang) {
  TempDir dir;
  std::string sound = soundarchive();
  std::vector<std::pair<std::string, std::string>> cases;
  // Truncated at every interesting place.
  for (std::size_t cut : {std::size_t{1}, std::size_t{30}, std::size_t{45}, sound.size() - 30,
                          sound.size() - 22, sound.size() - 5})
    cases.push_back({"cut" + std::to_string(cut), sound.substr(0, cut)});
  std::string many = sound;
  patch16(many, endat(many) + 8, 65535);
  patch16(many, endat(many) + 10, 65535);
  cases.push_back({"many", many});
  std::string far = sound;
  patch32(far, endat(far) + 16, 0x7FFFFFF0);
  cases.push_back({"faroffset", far});
  std::string huge = sound;
  patch32(huge, endat(huge) + 12, 0xFFFFFFF0);
  cases.push_back({"hugesize", huge});
  std::string comment = sound;
  patch16(comment, endat(comment) + 20, 65535);  // comment runs past the end
  cases.push_back({"commentpastend", comment});
  {
    ZipBuilder z;
    CentralSpec& c = z.addstored("x", "data");
    c.name = std::string(5000, 'N');
    cases.push_back({"longname", z.finish()});
  }
  {
    ZipBuilder z;
    CentralSpec& c = z.addstored("x", "data");
    c.offset = 0xFFFFFF00u;
    cases.push_back({"localoffset", z.finish()});
  }
  {
    ZipBuilder z;
    CentralSpec& c = z.addstored("x", "data");
    c.extra = std::string("\x55\x54\xff\x00\x01", 5);  // a block overrunning the field
    c.extralen = 5;
    cases.push_back({"overrun", z.finish()});
  }
  {
    ZipBuilder z;
    CentralSpec& c = z.addstored("x", "data");
    c.namelen = 60000;  // beyond the directory
    cases.push_back({"namelen", z.finish()});
  }
  for (const auto& [name, bytes] : cases) {
    writefile(dir.file(name + ".zip"), bytes);
    for (const std::vector<std::string>& opts :
         {std::vector<std::string>{"-t"}, std::vector<std::string>{"-l"},
          std::vector<std::string>{"-z"}, std::vector<std::string>{"-qo"}}) {
      std::vector<std::string> args = opts;
      args.push_back(name + ".zip");
      RunOptions ro;
      ro.timeoutseconds = 30;
      RunResult r = ravlin(dir, args, ro);
      EXPECT_FALSE(r.timedout) << name;
      EXPECT_LT(r.status, 128) << name << " " << opts[0] << "\n" << r.err;
      EXPECT_GE(r.status, 0) << name;
      // Under the sanitizers a fault is a report, not a signal.
      EXPECT_FALSE(has(r.err, "Sanitizer") || has(r.err, "runtime error:")) << name << r.err;
    }
  }
  // The comment beyond the file is shown as far as it exists.
  RunResult r = ravlin(dir, {"-z", "commentpastend.zip"});
  EXPECT_TRUE(has(r.out + r.err, "\ncaution:  zipfile comment truncated\n"));
  EXPECT_EQ(r.status, 1);
}

TEST(Comments, ShownWithZAndFoundAtMaximumLength) {
  TempDir dir;
  writefile(dir.file("c.zip"), soundarchive("A comment\r\nwith two lines"));
  RunResult r = ravlin(dir, {"-z", "c.zip"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "Archive:  c.zip\nA comment\nwith two lines\n");
  r = ravlin(dir, {"-qz", "c.zip"});
  EXPECT_EQ(r.out, "A comment\nwith two lines\n");
  r = ravlin(dir, {"-qt", "c.zip"});  // quiet hides the comment
  EXPECT_FALSE(has(r.out, "A comment"));

  std::string longest(65535, 'L');
  writefile(dir.file("max.zip"), soundarchive(longest));
  r = ravlin(dir, {"-qz", "max.zip"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, longest + "\n");
  r = ravlin(dir, {"-t", "max.zip"});
  EXPECT_EQ(r.status, 0);
  // The search must not stop at a signature inside a later block's hold:
  // a record whose signature straddles a block boundary is still found.
  for (std::size_t pad : {8190u, 8191u, 8192u, 8193u, 16382u, 16383u}) {
    ZipBuilder z;
    z.addstored("p.bin", std::string(pad, 'p'));
    writefile(dir.file("pad.zip"), z.finish());
    r = ravlin(dir, {"-qt", "pad.zip"});
    EXPECT_EQ(r.status, 0) << pad << r.err;
  }
}

TEST(Comments, LongestCommentAtEveryBlockAlignment) {
  // The end record is searched for in blocks of 8192 bytes aligned to the
  // end of the file; with the longest comment the record lies 65557 bytes
  // before the end, and for file sizes just past a multiple of the block
  // size the search must reach one block further than 65536 bytes would.
  TempDir dir;
  const std::string longest(65535, 'L');
  const std::size_t block = 8192;
  const std::size_t base = [&] {
    ZipBuilder z;
    z.addstored("p.bin", "");
    return z.finish(longest).size();
  }();
  std::vector<std::size_t> alignments;
  for (std::size_t t = 0; t <= 40; ++t) alignments.push_back(t);
  for (std::size_t t = block - 24; t < block; ++t) alignments.push_back(t);
  for (std::size_t t : alignments) {
    const std::size_t pad = (t + 4 * block - base % block) % block;
    ZipBuilder z;
    z.addstored("p.bin", std::string(pad, 'p'));
    const std::string& bytes = z.finish(longest);
    ASSERT_EQ(bytes.size() % block, t);
    writefile(dir.file("long.zip"), bytes);
    RunResult r = ravlin(dir, {"-t", "long.zip"});
    EXPECT_EQ(r.status, 0) << "size " << bytes.size() << " (" << t << " past a block)\n" << r.err;
    EXPECT_TRUE(has(r.out, "No errors detected")) << t;
  }
}

TEST(Stamp, ArchiveGetsTheNewestEntryTime) {
  TempDir dir;
  ZipBuilder z;
  CentralSpec& c = z.addstored("old.txt", "x");
  c.dostime = (19u << 25) | (6u << 21) | (15u << 16) | (12u << 11);  // 1999-06-15 12:00
  writefile(dir.file("t.zip"), z.finish());
  RunResult r = ravlin(dir, {"-T", "t.zip"});
  EXPECT_EQ(r.status, 0) << r.err;
  struct stat sb {};
  ASSERT_EQ(::stat(dir.file("t.zip").c_str(), &sb), 0);
  struct tm* t = localtime(&sb.st_mtime);
  EXPECT_EQ(t->tm_year + 1900, 1999);
  EXPECT_EQ(t->tm_mon + 1, 6);
  EXPECT_EQ(t->tm_mday, 15);

  ZipBuilder e;
  e.end({});
  writefile(dir.file("e.zip"), e.bytes());
  struct utimbuf ut {1000000000, 1000000000};
  ::utime(dir.file("e.zip").c_str(), &ut);
  ravlin(dir, {"-T", "e.zip"});
  ASSERT_EQ(::stat(dir.file("e.zip").c_str(), &sb), 0);
  EXPECT_EQ(sb.st_mtime, 1000000000);
}

TEST(Pager, MorePromptCountsLinesAndQuitEndsTheRun) {
  TempDir dir;
  std::string comment;
  for (int i = 1; i <= 60; ++i) comment += "comment line " + std::to_string(i) + "\n";
  writefile(dir.file("m.zip"), soundarchive(comment));
  RunOptions opts;
  opts.cwd = dir.path();
  opts.newsession = false;
  {
    PtySession s(ravlinpath(), {"-M", "-z", "m.zip"}, opts, 24, 80);
    ASSERT_TRUE(s.expect("--More--(22)"));
    usleep(300000);
    // "Archive:" is line 1, so line 21 of the comment ends the page.
    EXPECT_TRUE(has(s.output(), "comment line 21\r\n"));
    EXPECT_FALSE(has(s.output(), "comment line 22"));
    s.send("x");  // not a paging key: ignored
    EXPECT_FALSE(s.expect("comment line 22", 500));
    s.send(" ");
    ASSERT_TRUE(s.expect("--More--(44)"));
    usleep(300000);
    s.send("q");
    EXPECT_EQ(s.wait(), 0);
    EXPECT_FALSE(has(s.output(), "comment line 50"));
  }
  {
    PtySession s(ravlinpath(), {"-M", "-z", "m.zip"}, opts, 12, 80);
    ASSERT_TRUE(s.expect("--More--(10)"));
    // The key reader flushes type-ahead when it switches the terminal to
    // single keys, so answer only once it waits.
    usleep(300000);
    s.send("\r");
    ASSERT_TRUE(s.expect("--More--(20)"));
    usleep(300000);
    s.send("Q");
    EXPECT_EQ(s.wait(), 0);
  }
}

TEST(Signals, InterruptAndFaultStatuses) {
  TempDir dir;
  std::string comment;
  for (int i = 1; i <= 60; ++i) comment += "line " + std::to_string(i) + "\n";
  writefile(dir.file("m.zip"), soundarchive(comment));
  RunOptions opts;
  opts.cwd = dir.path();
  opts.newsession = false;
  {
    PtySession s(ravlinpath(), {"-M", "-z", "m.zip"}, opts, 24, 80);
    ASSERT_TRUE(s.expect("--More--("));
    s.kill(SIGTERM);
    EXPECT_EQ(s.wait(), 80);
  }
  {
    PtySession s(ravlinpath(), {"-M", "-z", "m.zip"}, opts, 24, 80);
    ASSERT_TRUE(s.expect("--More--("));
    usleep(300000);
    s.send("\x03");  // the interrupt key, while the pager has echo off
    EXPECT_EQ(s.wait(), 80);
  }
  {
    PtySession s(ravlinpath(), {"-M", "-z", "m.zip"}, opts, 24, 80);
    ASSERT_TRUE(s.expect("--More--("));
    s.kill(SIGSEGV);
    EXPECT_EQ(s.wait(), 3);
    EXPECT_TRUE(has(s.output(), "error:  zipfile probably corrupt (segmentation violation)"));
  }
}

TEST(Lists, DirectoryIncludeAndExcludeReachTheExtraction) {
  TempDir dir;
  writefile(dir.file("a.zip"), soundarchive());
  RunResult r = ravlin(dir, {"a.zip", "-d", "out"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(readfile(dir.file("out/one.txt")), "first entry\n");
  EXPECT_EQ(readfile(dir.file("out/dir/two.txt")), "second entry\n");

  r = ravlin(dir, {"a.zip", "one.txt", "-d", "out2", "dir/two.txt"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(exists(dir.file("out2/one.txt")));
  EXPECT_FALSE(exists(dir.file("out2/dir/two.txt")));  // in no list

  r = ravlin(dir, {"a.zip", "-x", "dir/*", "-dout3"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(exists(dir.file("out3/one.txt")));
  EXPECT_FALSE(exists(dir.file("out3/dir")));

  r = ravlin(dir, {"-d", "out4", "-t", "a.zip"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.rfind("caution:  not extracting; -d ignored\n", 0), 0u);  // testing: on stdout
  EXPECT_FALSE(exists(dir.file("out4")));
}

TEST(Lists, CaseFoldingWithCapitalC) {
  TempDir dir;
  ZipBuilder z;
  z.addstored("Dir/One.TXT", "first entry\n");
  z.addstored("two.txt", "second entry\n");
  writefile(dir.file("a.zip"), z.finish());

  // Extraction: without -C the lower-case name matches nothing.
  RunResult r = ravlin(dir, {"a.zip", "dir/one.txt", "-d", "plain"});
  EXPECT_EQ(r.status, 11) << r.out << r.err;
  EXPECT_FALSE(exists(dir.file("plain/Dir/One.TXT")));
  r = ravlin(dir, {"-C", "a.zip", "dir/one.txt", "-d", "folded"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(readfile(dir.file("folded/Dir/One.TXT")), "first entry\n");
  EXPECT_FALSE(exists(dir.file("folded/two.txt")));
  // Exclusions fold as well.
  r = ravlin(dir, {"-C", "a.zip", "-x", "TWO.*", "-d", "excluded"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(exists(dir.file("excluded/Dir/One.TXT")));
  EXPECT_FALSE(exists(dir.file("excluded/two.txt")));

  // Listing.
  r = ravlin(dir, {"-l", "a.zip", "*ONE*"});
  EXPECT_EQ(r.status, 11) << r.out << r.err;
  EXPECT_FALSE(has(r.out, "Dir/One.TXT"));
  r = ravlin(dir, {"-l", "-C", "a.zip", "*ONE*"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(has(r.out, "Dir/One.TXT"));
  EXPECT_FALSE(has(r.out, "two.txt"));
  EXPECT_TRUE(has(r.out, "1 file"));
}

TEST(Peers, ArchivesWrittenByPythonWithCommentAndPrefix) {
  TempDir dir;
  RunResult p = python(
      "import zipfile,sys\n"
      "with zipfile.ZipFile(sys.argv[1],'w',zipfile.ZIP_DEFLATED) as z:\n"
      "    z.writestr('a.txt','alpha\\n'*100)\n"
      "    z.writestr('b/c.txt','gamma')\n"
      "    z.comment=b'made by python'\n"
      "data=open(sys.argv[1],'rb').read()\n"
      "open(sys.argv[2],'wb').write(b'#!/bin/sh\\nexit 0\\n'+b'x'*5000+data)\n",
      {dir.file("py.zip"), dir.file("sfx.zip")});
  if (p.status != 0) GTEST_SKIP() << "python3 not available";
  RunResult r = ravlin(dir, {"-z", "py.zip"});
  EXPECT_EQ(r.out, "Archive:  py.zip\nmade by python\n");
  r = ravlin(dir, {"-t", "py.zip"});
  EXPECT_EQ(r.status, 0) << r.out;
  // A self-extractor style prefix: the entries are still found.
  r = ravlin(dir, {"-t", "sfx.zip"});
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_TRUE(has(r.out, "warning [sfx.zip]:  5017 extra bytes at beginning or within zipfile\n"));
  EXPECT_TRUE(has(r.out, "testing: b/c.txt"));
}

TEST(Console, TestErrorsReachTheTerminalWhenOutputIsRedirected) {
  TempDir dir;
  writefile(dir.file("p.zip"), std::string(10, '#') + soundarchive());
  RunOptions opts;
  opts.cwd = dir.path();
  PtySession s("/bin/sh", {"-c", ravlinpath() + " -t p.zip > out.txt; echo rc=$?"}, opts);
  ASSERT_TRUE(s.expect("rc=1"));
  s.wait();
  std::string out = readfile(dir.file("out.txt"));
  // In order with the progress in the file, and on the terminal as well.
  const std::string warning = "warning [p.zip]:  10 extra bytes at beginning or within zipfile";
  EXPECT_TRUE(has(out, "Archive:  p.zip\n" + warning)) << out;
  EXPECT_TRUE(has(s.output(), warning)) << s.output();
  EXPECT_FALSE(has(s.output(), "testing:"));
}

TEST(Signals, InterruptAtThePasswordQuestionRestoresEcho) {
  TempDir dir;
  // One stored entry encrypted with the traditional cipher; the check byte
  // is the high byte of the CRC (no data descriptor).
  const std::string content = "secret text\n";
  const std::uint32_t crc = refcrc32(content);
  CipherKeys keys;
  keyinit(keys, "right");
  std::string data;
  for (int i = 0; i < 11; ++i) data += static_cast<char>(encryptbyte(keys, static_cast<unsigned char>(i * 37)));
  data += static_cast<char>(encryptbyte(keys, static_cast<unsigned char>(crc >> 24)));
  for (char c : content) data += static_cast<char>(encryptbyte(keys, static_cast<unsigned char>(c)));
  ZipBuilder z;
  LocalSpec l;
  l.name = "s.txt";
  l.flags = 1;
  l.crc = crc;
  l.compsize = static_cast<std::uint32_t>(data.size());
  l.size = static_cast<std::uint32_t>(content.size());
  z.local(l).raw(data);
  CentralSpec c;
  c.name = "s.txt";
  c.flags = 1;
  c.crc = crc;
  c.compsize = l.compsize;
  c.size = l.size;
  z.centrals().push_back(c);
  writefile(dir.file("e.zip"), z.finish());

  RunOptions opts;
  opts.cwd = dir.path();
  // The shell ignores the interrupt; the extractor installs its own handler.
  PtySession s("/bin/sh",
               {"-c", "trap '' INT; " + ravlinpath() + " -t e.zip; echo rc=$?; stty -a"}, opts);
  ASSERT_TRUE(s.expect("[e.zip] s.txt password: "));
  usleep(300000);
  s.send("\x03");
  ASSERT_TRUE(s.expect("rc=80"));
  s.wait();
  const std::string& out = s.output();
  std::size_t at = out.find("rc=80");
  ASSERT_NE(at, std::string::npos);
  std::string settings = out.substr(at);
  EXPECT_TRUE(has(settings, " echo ")) << settings;
  EXPECT_FALSE(has(settings, "-echo ")) << settings;
}

TEST(Peers, ArchivesWrittenBy7zzAndBsdtar) {
  TempDir dir;
  ::mkdir(dir.file("in").c_str(), 0755);
  writefile(dir.file("in/a.txt"), std::string(5000, 'a'));
  writefile(dir.file("in/b.txt"), "bee\n");
  RunOptions opts;
  opts.cwd = dir.path();
  int made = 0;
  if (havecommand("7zz")) {
    RunResult m = run("/bin/sh", {"-c", "cd in && 7zz a -tzip ../seven.zip a.txt b.txt"}, opts);
    ASSERT_EQ(m.status, 0) << m.out << m.err;
    ++made;
  }
  if (havecommand("bsdtar")) {
    RunResult m = run("/bin/sh", {"-c", "cd in && bsdtar --format zip -cf ../bsd.zip a.txt b.txt"}, opts);
    ASSERT_EQ(m.status, 0) << m.err;
    ++made;
  }
  if (made == 0) GTEST_SKIP() << "7zz and bsdtar not installed";
  // Both, and the same behind a prefix, found through one wildcard.
  for (const char* name : {"seven.zip", "bsd.zip"}) {
    std::string bytes = readfile(dir.file(name));
    if (!bytes.empty()) writefile(dir.file(std::string("pre-") + name), std::string(300, '\n') + bytes);
  }
  RunResult r = ravlin(dir, {"-t", "*.zip"});
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_TRUE(has(r.out, "300 extra bytes at beginning or within zipfile"));
  // The summary is error output, on standard output while testing.
  EXPECT_TRUE(has(r.out, std::to_string(made) + " archive" + (made == 1 ? " was" : "s were") +
                             " successfully processed.\n" + std::to_string(made) + " archive" +
                             (made == 1 ? "" : "s") + " had warnings but no fatal errors.\n"))
      << r.out;
}

// Standard output that takes nothing (a full disk): entry data sent there
// are a write error of the entry (the question, then status 50 once the
// answer is no); a listing or a test report that could not be written ends
// with a message on standard error and status 50 as well.
TEST(Console, StandardOutputThatFailsIsNeverASuccess) {
  if (::access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
  TempDir dir;
  ASSERT_TRUE(writefile(dir.file("a.zip"), soundarchive()));
  const std::string question = "one.txt:  write error (disk full?).  Continue? (y/n/^C) ";
  const std::string listing = "error:  write error on standard output (disk full?)\n";
  struct Case {
    std::vector<std::string> args;
    std::string err;  // found in the error output
  } cases[] = {
      {{"-p", "a.zip"}, question + "\nwarning:  one.txt is probably truncated\n"},
      {{"-c", "a.zip"}, question},
      {{"-l", "a.zip"}, listing},
      {{"-v", "a.zip"}, listing},
      {{"-t", "a.zip"}, listing},
      {{"-Z", "a.zip"}, listing},
      {{"-Z", "-v", "a.zip"}, listing},
  };
  for (const auto& c : cases) {
    std::string cmd = "exec '" + ravlinpath() + "'";
    for (const auto& a : c.args) cmd += " '" + a + "'";
    RunOptions o;
    o.cwd = dir.path();
    RunResult full = run("/bin/sh", {"-c", cmd + " >/dev/full"}, o);
    EXPECT_EQ(full.status, 50) << c.args[0] << "\n" << full.err;
    EXPECT_TRUE(has(full.err, c.err)) << c.args[0] << "\n" << full.err;
    RunResult null = run("/bin/sh", {"-c", cmd + " >/dev/null"}, o);
    EXPECT_EQ(null.status, 0) << c.args[0] << "\n" << null.err;
    EXPECT_EQ(null.err, "") << c.args[0];
  }
}
