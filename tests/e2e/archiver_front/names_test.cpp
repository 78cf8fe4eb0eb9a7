// Names on the command line through a whole run: what gets stored, what is
// skipped, and what -m and -o do afterwards. Archives are read back with
// Python's zipfile.
#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "support/support.h"

using namespace testsupport;

namespace {

// Runs the archiver with the test's directory as working directory, so relative names on the
// command line resolve there. Tests fill a fresh TempDir, run, then compare status, messages and
// stored names. opts comes in by value, so a caller can pass the same options to several runs, as
// NamesFromStandardInput does.
RunResult arvik(const TempDir& dir, const std::vector<std::string>& args, RunOptions opts = {}) {
  opts.cwd = dir.path();
  return run(arvikpath(), args, opts);
}

// The stored names of an archive, one per line in archive order.
std::string names(const std::string& archive) {
  // A failed read gives text starting with "unreadable: ", which no expected list equals, so the
  // comparison fails and shows Python's error. Tests that look for a missing substring also look
  // for one that must be present, because the error text alone could satisfy the first.
  auto r = python("import zipfile,sys\nfor n in zipfile.ZipFile(sys.argv[1]).namelist(): print(n)\n",
                  {archive});
  return r.status == 0 ? r.out : "unreadable: " + r.err;
}

// Runs an empty program: status 0 means that the interpreter starts.
bool havepython() { return python("pass").status == 0; }

}  // namespace

TEST(ArvikNames, StoredForms) {
  if (!havepython()) GTEST_SKIP() << "python3 not available";
  TempDir dir;
  ASSERT_EQ(mkdir(dir.file("d").c_str(), 0755), 0);
  ASSERT_TRUE(writefile(dir.file("d/my long name.text"), "x"));
  ASSERT_TRUE(writefile(dir.file("a"), "a"));
  // Leading "./" parts and doubled slashes go, ".." stays, and an absolute path loses its first
  // slash. For -k, "my long name.text" loses its blanks, the base is cut to eight characters and
  // the extension to three, in capitals: MYLONGNA.TEX.
  struct Case {
    std::vector<std::string> args;
    std::string stored;
  } cases[] = {
      {{"x.zip", "././a"}, "a\n"},
      {{"x.zip", "d/../a"}, "d/../a\n"},
      {{"x.zip", dir.file("a")}, dir.file("a").substr(1) + "\n"},
      {{"-j", "x.zip", "d/my long name.text"}, "my long name.text\n"},
      {{"-k", "x.zip", "d/my long name.text"}, "D/MYLONGNA.TEX\n"},
      {{"-r", "x.zip", "d"}, "d/\nd/my long name.text\n"},
      {{"-rD", "x.zip", "d"}, "d/my long name.text\n"},
      {{"-jr", "x.zip", "d"}, "my long name.text\n"},
      {{"-r", "x.zip", ".//d"}, "d/\nd/my long name.text\n"},
      {{"x.zip", ".//./a"}, "a\n"},
  };
  for (const Case& c : cases) {
    // A leftover archive would be updated, not created, and the names of the case before would
    // still be listed. On the first pass there is nothing to remove and the result is ignored.
    unlink(dir.file("x.zip").c_str());
    auto r = arvik(dir, c.args);
    EXPECT_EQ(r.status, 0) << c.args[1] << r.err;
    EXPECT_EQ(names(dir.file("x.zip")), c.stored) << c.args.back();
  }
}

TEST(ArvikNames, EmptyNameIsRefused) {
  TempDir dir;
  // Without its leading slash, "/" has no characters left to store.
  auto r = arvik(dir, {"x.zip", "/"});
  EXPECT_EQ(r.status, 5);
  EXPECT_NE(r.err.find("\narvik error: Internal logic error (empty name without -j or -r)\n"),
            std::string::npos)
      << r.err;
  EXPECT_FALSE(exists(dir.file("x.zip")));
}

TEST(ArvikNames, NamesFromStandardInput) {
  if (!havepython()) GTEST_SKIP() << "python3 not available";
  TempDir dir;
  for (const char* n : {"one", "two", "three"}) ASSERT_TRUE(writefile(dir.file(n), n));
  RunOptions opts;
  // The carriage return must not become part of the name "one", and the blank line must not count
  // as an empty name.
  opts.input = "one\r\n\ntwo\nthree\n";
  // Before and after the archive name; with an exclude list after them.
  auto r = arvik(dir, {"-@", "x.zip"}, opts);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(names(dir.file("x.zip")), "one\ntwo\nthree\n");
  // The exclude list also applies to names read from standard input, so "two" is read and then
  // dropped.
  r = arvik(dir, {"y.zip", "-@", "-x", "two"}, opts);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(names(dir.file("y.zip")), "one\nthree\n");
}

TEST(ArvikNames, PatternFilesAndRecursivePatterns) {
  if (!havepython()) GTEST_SKIP() << "python3 not available";
  TempDir dir;
  ASSERT_EQ(mkdir(dir.file("src").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(dir.file("src/lib").c_str(), 0755), 0);
  ASSERT_TRUE(writefile(dir.file("src/main.c"), "m"));
  ASSERT_TRUE(writefile(dir.file("src/main.o"), "o"));
  ASSERT_TRUE(writefile(dir.file("src/lib/more.c"), "c"));
  ASSERT_TRUE(writefile(dir.file("src/lib/core"), "core"));
  ASSERT_TRUE(writefile(dir.file("skip.lst"), "*.o\n*/core\n"));
  auto r = arvik(dir, {"-rD", "x.zip", "src", "-x@skip.lst"});
  EXPECT_EQ(r.status, 0) << r.err;
  std::string stored = names(dir.file("x.zip"));
  // Substrings are compared because the order in which a directory lists its files is not fixed.
  EXPECT_NE(stored.find("src/main.c\n"), std::string::npos) << stored;
  EXPECT_NE(stored.find("src/lib/more.c\n"), std::string::npos) << stored;
  EXPECT_EQ(stored.find(".o"), std::string::npos) << stored;
  EXPECT_EQ(stored.find("core"), std::string::npos) << stored;

  // With -R the argument is a pattern for files found below the current directory. "m*.c" has no
  // directory part, yet must find files at two depths.
  r = arvik(dir, {"-RD", "y.zip", "m*.c"});
  EXPECT_EQ(r.status, 0) << r.err;
  stored = names(dir.file("y.zip"));
  EXPECT_NE(stored.find("src/main.c\n"), std::string::npos) << stored;
  EXPECT_NE(stored.find("src/lib/more.c\n"), std::string::npos) << stored;
  EXPECT_EQ(stored.find("core"), std::string::npos) << stored;
}

TEST(ArvikNames, TheArchiveIsNotAddedToItself) {
  if (!havepython()) GTEST_SKIP() << "python3 not available";
  TempDir dir;
  ASSERT_TRUE(writefile(dir.file("f"), "f"));
  auto r = arvik(dir, {"-r", "x.zip", "."});
  ASSERT_EQ(r.status, 0) << r.err;
  // The first run creates x.zip, so only the second finds it finished in the scanned directory.
  // The new file g shows that this second scan really took place.
  ASSERT_TRUE(writefile(dir.file("g"), "g"));
  r = arvik(dir, {"-r", "x.zip", "."});
  ASSERT_EQ(r.status, 0) << r.err;
  std::string stored = names(dir.file("x.zip"));
  EXPECT_EQ(stored.find("x.zip"), std::string::npos) << stored;
  EXPECT_NE(stored.find("g\n"), std::string::npos) << stored;
}

TEST(ArvikNames, StoredLinkToTheArchiveIsAdded) {
  if (!havepython()) GTEST_SKIP() << "python3 not available";
  TempDir dir;
  ASSERT_TRUE(writefile(dir.file("f"), "f"));
  ASSERT_EQ(arvik(dir, {"-q", "x.zip", "f"}).status, 0);
  ASSERT_EQ(symlink("x.zip", dir.file("alias").c_str()), 0);
  // With -y the link itself is stored, not what it leads to, so it must not be mistaken for the
  // archive. Its data is the target path, which the read below expects to be "x.zip".
  auto r = arvik(dir, {"-y", "x.zip", "alias"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err.find("Nothing to do"), std::string::npos) << r.err;
  EXPECT_EQ(names(dir.file("x.zip")), "f\nalias\n");
  auto link = python("import zipfile,sys\nprint(zipfile.ZipFile(sys.argv[1]).read('alias').decode())\n",
                     {dir.file("x.zip")});
  EXPECT_EQ(link.out, "x.zip\n");
}

TEST(ArvikNames, RecursionThroughALinkLoopEnds) {
  if (!havepython()) GTEST_SKIP() << "python3 not available";
  TempDir dir;
  ASSERT_EQ(mkdir(dir.file("d").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(dir.file("d/e").c_str(), 0755), 0);
  ASSERT_TRUE(writefile(dir.file("d/e/f"), "f"));
  // From d/e, "../.." is the directory holding d, so the walk goes d, d/e, d/e/loop, d/e/loop/d,
  // and the last is d again.
  ASSERT_EQ(symlink("../..", dir.file("d/e/loop").c_str()), 0);  // back above d
  RunOptions opts;
  // An endless walk then fails the test instead of hanging it.
  opts.timeoutseconds = 60;
  auto r = arvik(dir, {"-r", "x.zip", "d"}, opts);
  EXPECT_FALSE(r.timedout);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("\tarvik warning: directory loop, not searched again: d/e/loop/d\n"),
            std::string::npos)
      << r.err;
  std::string stored = names(dir.file("x.zip"));
  EXPECT_NE(stored.find("d/e/f\n"), std::string::npos) << stored;
}

TEST(ArvikNames, WildcardsSelectOldEntriesForDeletion) {
  if (!havepython()) GTEST_SKIP() << "python3 not available";
  TempDir dir;
  ZipBuilder z;
  z.addstored("a.c", "1");
  z.addstored("sub/b.c", "2");
  z.addstored("keep.h", "3");
  z.finish();
  ASSERT_TRUE(z.save(dir.file("x.zip")));
  // No a.c or sub/b.c exists on disk, so the pattern can only match entries of the archive. Here
  // too the star spans a slash.
  auto r = arvik(dir, {"-d", "x.zip", "*.c"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "deleting: a.c\ndeleting: sub/b.c\n");
  EXPECT_EQ(names(dir.file("x.zip")), "keep.h\n");
}

TEST(ArvikNames, ArchiveOnStandardOutputHoldsStandardInput) {
  if (!havepython()) GTEST_SKIP() << "python3 not available";
  TempDir dir;
  RunOptions opts;
  opts.input = "data from a pipe\n";
  // With no arguments the data comes from standard input and the archive goes to standard output,
  // so r.out holds the zip bytes. They are saved to a file because names() needs a path.
  auto r = arvik(dir, {}, opts);
  EXPECT_EQ(r.status, 0) << r.err;
  ASSERT_TRUE(writefile(dir.file("out.zip"), r.out));
  EXPECT_EQ(names(dir.file("out.zip")), "-\n");
  EXPECT_NE(r.err.find("  adding: -"), std::string::npos) << r.err;  // progress on stderr
}

TEST(ArvikMove, DeletesWhatWasArchived) {
  TempDir dir;
  ASSERT_EQ(mkdir(dir.file("dir").c_str(), 0755), 0);
  ASSERT_TRUE(writefile(dir.file("dir/a"), "a"));
  ASSERT_TRUE(writefile(dir.file("dir/b"), "b"));
  auto r = arvik(dir, {"-m", "x.zip", "dir/a", "dir/b"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(exists(dir.file("dir/a")));
  EXPECT_FALSE(exists(dir.file("dir/b")));
  EXPECT_TRUE(exists(dir.file("dir")));  // the archive has no entry for it

  ASSERT_TRUE(writefile(dir.file("dir/c"), "c"));
  // With -r the archive also gets an entry for dir, so the directory goes once it is empty.
  r = arvik(dir, {"-mr", "y.zip", "dir"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(exists(dir.file("dir")));

  ASSERT_EQ(mkdir(dir.file("e").c_str(), 0755), 0);
  ASSERT_TRUE(writefile(dir.file("e/a"), "a"));
  // Like the first case but with -D: no directory entry is stored, yet the emptied parent is
  // removed too.
  r = arvik(dir, {"-mD", "z.zip", "e/a"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(exists(dir.file("e")));
}

TEST(ArvikStamp, ArchiveTakesTheTimeOfItsNewestEntry) {
  if (!havepython()) GTEST_SKIP() << "python3 not available";
  TempDir dir;
  auto made = python(
      "import zipfile,sys\n"
      "with zipfile.ZipFile(sys.argv[1],'w') as z:\n"
      "  z.writestr(zipfile.ZipInfo('old',(2001,1,1,0,0,0)),'1')\n"
      "  z.writestr(zipfile.ZipInfo('new',(2009,1,1,0,0,0)),'2')\n"
      "  z.writestr(zipfile.ZipInfo('dir/',(2025,1,1,0,0,0)),'')\n",  // skipped
      {dir.file("x.zip")});
  ASSERT_EQ(made.status, 0) << made.err;
  auto r = arvik(dir, {"-o", "x.zip"});
  EXPECT_EQ(r.status, 0) << r.err;
  struct stat s;
  ASSERT_EQ(stat(dir.file("x.zip").c_str(), &s), 0);
  struct tm t;
  // Zip times carry no zone and are taken as local. Read an hour too early, midnight on 1 January
  // 2009 would show as 31 December 2008.
  localtime_r(&s.st_mtime, &t);
  EXPECT_EQ(t.tm_year + 1900, 2009);
  EXPECT_EQ(t.tm_mon, 0);
  EXPECT_EQ(t.tm_mday, 1);
}

TEST(ArvikDates, BothFormsOfTheDateSelectAlike) {
  if (!havepython()) GTEST_SKIP() << "python3 not available";
  TempDir dir;
  ASSERT_TRUE(writefile(dir.file("old"), "o"));
  ASSERT_TRUE(writefile(dir.file("new"), "n"));
  ASSERT_TRUE(writefile(dir.file("edge"), "e"));
  auto settime = [&](const char* name, const char* stamp) {
    return run("/usr/bin/touch", {"-t", stamp, dir.file(name)}).status;
  };
  // Two seconds before the limit, the smallest step a zip time can express.
  ASSERT_EQ(settime("old", "200012302359.58"), 0);
  ASSERT_EQ(settime("edge", "200012310000.00"), 0);  // exactly at the limit: kept
  ASSERT_EQ(settime("new", "200106150000.00"), 0);
  for (const char* date : {"12312000", "2000-12-31"}) {
    // Otherwise the second date form would pass on entries left by the first.
    unlink(dir.file("x.zip").c_str());
    auto r = arvik(dir, {"-t", date, "x.zip", "old", "edge", "new"});
    EXPECT_EQ(r.status, 0) << date << r.err;
    EXPECT_EQ(names(dir.file("x.zip")), "edge\nnew\n") << date;
  }
  unlink(dir.file("x.zip").c_str());
  // -tt selects the opposite side, strictly before the date, so "edge" falls out and each file
  // belongs to exactly one of the two selections.
  auto r = arvik(dir, {"-tt", "2000-12-31", "x.zip", "old", "edge", "new"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(names(dir.file("x.zip")), "old\n");
}

TEST(ArvikPassword, TypedTwiceEncryptsTheEntry) {
  if (!havepython()) GTEST_SKIP() << "python3 not available";
  TempDir dir;
  ASSERT_TRUE(writefile(dir.file("a"), "secret content\n"));
  RunOptions opts;
  opts.cwd = dir.path();
  // Standard output is a file: the questions still come on the terminal.
  PtySession pty("/bin/sh", {"-c", "exec \"$0\" -e x.zip a >log", arvikpath()}, opts);
  ASSERT_TRUE(pty.expect("Enter password: "));
  pty.sendline(std::string(80, 'p'));  // the longest password there is
  ASSERT_TRUE(pty.expect("Verify password: "));
  pty.sendline(std::string(80, 'p'));
  EXPECT_EQ(pty.wait(), 0) << pty.output();
  // Bit 0 of the flags marks an encrypted entry; reading it back with the same 80 characters shows
  // that none were cut off.
  auto r = python(
      "import zipfile,sys\n"
      "z=zipfile.ZipFile(sys.argv[1])\n"
      "print(z.infolist()[0].flag_bits & 1)\n"
      "print(z.read('a',pwd=sys.argv[2].encode()).decode(),end='')\n",
      {dir.file("x.zip"), std::string(80, 'p')});
  EXPECT_EQ(r.out, "1\nsecret content\n") << r.err;
  // rfind from position 0 can only match at the start, so the log must open with the progress
  // line, not a password question.
  EXPECT_EQ(readfile(dir.file("log")).rfind("  adding: a (", 0), 0u);
}
