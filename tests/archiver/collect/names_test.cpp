// Name forms, patterns, the search for files and the duplicate check.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <utime.h>
#include <unistd.h>
#include <vector>

#include "archiver/collect/names.h"
#include "archiver/directory/readarchive.h"
#include "archiver/front/errors.h"
#include "archiver/state.h"
#include "support/support.h"

using namespace testsupport;
using namespace arvik;

namespace {

// Runs the test body inside a fresh directory.
class InDir {
 public:
  // EXPECT is used because gtest's ASSERT macros return from the function, which a constructor
  // does not allow. If getcwd fails, the way back becomes "/", so the destructor still has
  // somewhere to go.
  InDir() {
    char buf[4096];
    old_ = getcwd(buf, sizeof buf) ? buf : "/";
    EXPECT_EQ(chdir(dir_.path().c_str()), 0);
  }
  // This body runs before the members are destroyed, so the process has left the temporary
  // directory by the time dir_ goes.
  ~InDir() { EXPECT_EQ(chdir(old_.c_str()), 0); }
  std::string file(const std::string& name) const { return dir_.file(name); }

 private:
  TempDir dir_;
  std::string old_;
};

// Gives the stored names in list order, so a comparison with it checks the order of the candidates
// as well as their presence.
std::vector<std::string> stored(const ArchiverState& st) {
  std::vector<std::string> names;
  for (const CandidateFile* f = st.collect.candidatelist; f; f = f->next)
    names.push_back(f->storedname);
  return names;
}

// Used where a recursive search fills the list: the order of members then depends on how the
// system lists a directory, and a test must not rely on it.
std::vector<std::string> sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

// Builds the pattern list from a command line given as words.
void patterns(ArchiverState& st, std::vector<std::string> words) {
  // argv points into these strings. Being static, they outlive the call, so pointers into them
  // hold until patterns() runs again and replaces the words.
  static std::vector<std::string> keep;
  keep = std::move(words);
  // The program name takes slot 0, as in a real command line. It must go in before the pointers
  // are taken below, since inserting moves the strings and would leave earlier data() pointers
  // stale.
  keep.insert(keep.begin(), "arvik");
  std::vector<char*> argv;
  for (auto& w : keep) argv.push_back(w.data());
  buildpatterns(st, static_cast<int>(argv.size()), argv.data());
}

}  // namespace

// Checks the way from a path as given to the name stored in the archive. With a host form, host
// and share both go: "//host/share/a/b" leaves "a/b", while three slashes are plain leading
// slashes. ".." is kept wherever it stands. Without keeppaths the part after the last slash
// remains, so "d/e/" gives an empty name.
TEST(ToInternal, Table) {
  struct Case {
    const char* in;
    bool keeppaths;
    bool msdos;
    const char* out;
  } cases[] = {
      {"/etc/hosts", true, false, "etc/hosts"},
      {"///etc/hosts", true, false, "etc/hosts"},
      {"././a", true, false, "a"},
      {"./../a", true, false, "../a"},
      {"a/../b", true, false, "a/../b"},
      {"a/./b", true, false, "a/./b"},
      {"//host/share/a/b", true, false, "a/b"},
      {"//host/share/", true, false, ""},
      {"//host/share", true, false, ""},
      {"//host", true, false, ""},
      {"//host/", true, false, ""},
      {"///a", true, false, "a"},  // third character "/": no host
      // "/" and "./" in any order: never an absolute stored name.
      {".//d", true, false, "d"},
      {".//d/e/x.c", true, false, "d/e/x.c"},
      {"/./d", true, false, "d"},
      {"./././/./d/", true, false, "d/"},
      {"./", true, false, ""},
      {".///.//", true, false, ""},
      {"//host/share/.//a", true, false, "a"},
      {"d/e/f", false, false, "f"},
      {"d/e/", false, false, ""},
      {"my long name.text", true, true, "MYLONGNA.TEX"},
      {"/dir.d/sub/x", true, true, "DIR.D/SUB/X"},
      {"", true, false, ""},
  };
  for (const Case& c : cases) {
    // A fresh state for each case, so that options set for one row cannot reach the next.
    ArchiverState st;
    st.options.keeppaths = c.keeppaths;
    st.options.msdosnames = c.msdos;
    EXPECT_EQ(tointernal(st, c.in), c.out) << c.in;
  }
  EXPECT_EQ(toexternal("a/B c"), "a/B c");
}

// Each path component is cut by itself to eight characters and an extension of three, in upper
// case: "dir.one/two.three" becomes "DIR.ONE/TWO.THR". A leading dot is dropped rather than
// starting an extension, and a second dot ends the name, so "a.b.c" gives "A.B".
TEST(DosName, Table) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"abcdefghijk", "ABCDEFGH"},
      {"abcdefghijk.lmnop", "ABCDEFGH.LMN"},
      {"a.b.c", "A.B"},
      {".profile", "PROFILE"},
      {"x y*z+,:;<=>?[]|\"q", "XYZQ"},
      {"dir.one/two.three", "DIR.ONE/TWO.THR"},
      {"a..b", "A."},  // the second dot ends an extension that has nothing yet
      {"", ""},
  };
  for (const Case& c : cases) {
    std::string s = c.in;
    EXPECT_EQ(dosname(s), c.out) << c.in;
  }
}

// readname gives one line per call without its line end, whether "\n" or "\r\n", and skips empty
// lines. A null result means either that the input is at its end or that a line was too long.
TEST(ReadName, LinesSkippingEmptyOnesAndRefusingLongOnes) {
  std::FILE* f = std::tmpfile();
  std::string longline(1024, 'L');
  // This line of 1024 characters is written twice, the second time with an "X" added, to test both
  // sides of the length limit. The "after" that follows is there to show that reading stops
  // instead of going on to the next line.
  std::fputs(("\r\n\nfirst\r\nsecond\n\n\nthird" + std::string("\n") + longline + "\n" +
              longline + "X\nafter\n")
                 .c_str(),
             f);
  std::rewind(f);
  char buf[namebuffersize];
  ASSERT_NE(readname(buf, f), nullptr);
  EXPECT_STREQ(buf, "first");
  ASSERT_NE(readname(buf, f), nullptr);
  EXPECT_STREQ(buf, "second");
  ASSERT_NE(readname(buf, f), nullptr);
  EXPECT_STREQ(buf, "third");
  ASSERT_NE(readname(buf, f), nullptr);  // exactly 1024 fits
  EXPECT_EQ(std::string(buf), longline);
  EXPECT_EQ(readname(buf, f), nullptr);  // 1025 ends the reading
  std::fclose(f);
  // An empty file gives null on the first call.
  f = std::tmpfile();
  EXPECT_EQ(readname(buf, f), nullptr);
  std::fclose(f);
}

// Words after -x or -i are patterns until the next option: in the first row "*.o" and "b" both
// become exclusions and "-r" ends the list. Under -R the plain words are patterns too, the archive
// name included, which is why "Rx.zip" is expected. Pattern text loses a leading "/" or "./" as
// stored names do, so "/abs/./p" becomes "abs/./p".
TEST(BuildPatterns, WhichWordsBecomePatterns) {
  struct Case {
    std::vector<std::string> words;
    std::vector<std::string> expected;  // kind letter + text
  } cases[] = {
      {{"x.zip", "a", "-x", "*.o", "b", "-r"}, {"x*.o", "xb"}},
      {{"x.zip", "a", "b", "-i", "a"}, {"ia"}},
      {{"-x", "foo", "x.zip"}, {}},  // nothing before: the first word is no pattern
      {{"-R", "x.zip", "*.c", "-v"}, {"Rx.zip", "R*.c"}},
      {{"-rR", "x.zip", "*.c"}, {"Rx.zip", "R*.c"}},
      {{"x.zip", "-x", "/abs/./p", "./q"}, {"xabs/./p", "xq"}},
      {{"x.zip", "a", "-x", "b", "-T", "c"}, {"xb"}},
      {{"x.zip", "a"}, {}},
  };
  for (const Case& c : cases) {
    ArchiverState st;
    patterns(st, c.words);
    // Each pattern is flattened to its kind letter followed by its text, so one comparison covers
    // kind, text, order and number.
    std::vector<std::string> got;
    for (std::size_t i = 0; i < st.collect.patterncount; ++i)
      got.push_back(std::string(1, st.collect.patternlist[i].kind) + st.collect.patternlist[i].text);
    EXPECT_EQ(got, c.expected) << c.words[0] << " " << c.words[1];
    // The kinds 'i' and 'R' both count as includes; 'x' is the one left out. A row such as
    // {"Rx.zip", "R*.c"} must therefore give an includecount of 2.
    std::size_t includes = std::count_if(got.begin(), got.end(), [](auto& s) { return s[0] != 'x'; });
    EXPECT_EQ(st.collect.includecount, includes);
    releaseall(st);
  }
}

// The list file mixes a line ending in "\r\n", an empty line and an absolute path. Two patterns
// must result: the carriage return is removed, the empty line adds nothing and "/tmp/core" loses
// its slash.
TEST(BuildPatterns, PatternFiles) {
  TempDir dir;
  std::string list = dir.file("list");
  ASSERT_TRUE(writefile(list, "*.o\r\n\n/tmp/core\n"));
  ArchiverState st;
  patterns(st, {"x.zip", "a", "-x@" + list, "b"});
  // An ASSERT, because the lines below index the list and must not run when it is shorter.
  ASSERT_EQ(st.collect.patterncount, 2u);
  EXPECT_EQ(st.collect.patternlist[0].text, "*.o");
  EXPECT_EQ(st.collect.patternlist[1].text, "tmp/core");
  EXPECT_EQ(st.collect.patternlist[1].kind, 'x');
  EXPECT_EQ(st.collect.includecount, 0u);  // "b" after the file is no pattern
  releaseall(st);
}

TEST(BuildPatterns, MissingPatternFileIsFatal) {
  // The statement runs in a child process, since the failure ends the process. gtest matches the
  // text against the child's stderr, and the parentheses are escaped because the text is a regular
  // expression.
  EXPECT_EXIT(
      {
        ArchiverState st;
        st.run.messagestream = stdout;
        patterns(st, {"x.zip", "a", "-i@/nonexistent/list"});
      },
      testing::ExitedWithCode(AR_CANTOPEN), "File not found or no read permission \\(/nonexistent/list\\)");
}

TEST(SelectName, IncludeExcludeAndRecursePatterns) {
  struct Case {
    std::vector<std::string> words;
    const char* name;
    bool selected;
  } cases[] = {
      {{"x.zip", "a"}, "anything", true},  // no patterns
      {{"x.zip", "a", "-x", "a"}, "a", false},
      {{"x.zip", "a", "-x", "a"}, "b", true},  // only exclusions
      {{"x.zip", "a", "b", "-i", "a"}, "a", true},
      {{"x.zip", "a", "b", "-i", "a"}, "b", false},
      {{"x.zip", "a", "-i", "*.c", "-x", "t*"}, "test.c", false},
      {{"x.zip", "a", "-x", "t*", "-i", "*.c"}, "test.c", false},  // exclusion wins
      {{"x.zip", "a", "-i", "*.c"}, "dir/sub/f.c", true},          // * crosses /
      {{"-R", "x.zip", "m*.c"}, "src/main.c", true},
      {{"-R", "x.zip", "m*.c"}, "main.c", true},
      {{"-R", "x.zip", "m*.c"}, "m/x.c", false},  // the last component is x.c
      {{"-R", "x.zip", "src/*.c"}, "x/src/a.c", true},
      {{"-R", "x.zip", "src/*.c"}, "x/lib/a.c", false},
      {{"-R", "x.zip", "a/b/c"}, "c", false},  // fewer components than the pattern
      // Patterns without wildcards, looked up by name.
      {{"-R", "x.zip", "main.c"}, "src/main.c", true},
      {{"-R", "x.zip", "main.c"}, "main.c", true},
      {{"-R", "x.zip", "main.c"}, "src/main.cc", false},
      {{"-R", "x.zip", "src/main.c", "lib/a.c"}, "x/lib/a.c", true},
      {{"-R", "x.zip", "a.c", "src/a.c"}, "y/src/a.c", true},
      {{"-R", "x.zip", "src/a.c"}, "a.c", false},
      {{"-R", "x.zip", "a/b/c"}, "a/b/c", true},
      {{"x.zip", "a", "-i", "a\\*b"}, "a*b", true},
      {{"x.zip", "a", "-i", "a\\*b"}, "axb", false},
      {{"x.zip", "a", "-i", "f", "f"}, "f", true},
      {{"x.zip", "a", "-i", "dir/*", "-x", "dir/f"}, "dir/f", false},
      {{"x.zip", "a", "-i", "dir/*", "-x", "dir/f"}, "dir/g", true},
      {{"x.zip", "a", "-x", "dir/f", "-i", "*"}, "dir/f", false},
      {{"x.zip", "a", "-i", "", "-x", "b"}, "", false},  // an empty pattern matches nothing
  };
  for (const Case& c : cases) {
    ArchiverState st;
    // The words go through the real pattern parsing, so each row tests buildpatterns and
    // selectname together.
    patterns(st, c.words);
    EXPECT_EQ(selectname(st, c.name), c.selected) << c.name << " with " << c.words.back();
    releaseall(st);
  }
}

// The same small tree is searched four times, each with its own state: without recursion, with it,
// with paths and directory entries turned off, and from ".".
TEST(CollectName, FilesDirectoriesAndRecursion) {
  InDir here;
  ASSERT_EQ(mkdir("d", 0755), 0);
  ASSERT_EQ(mkdir("d/e", 0755), 0);
  ASSERT_TRUE(writefile("d/f1", "1"));
  ASSERT_TRUE(writefile("d/e/f2", "2"));
  ASSERT_TRUE(writefile("top", "t"));
  {
    ArchiverState st;
    EXPECT_EQ(collectname(st, "d"), 0);  // no recursion: the directory only
    EXPECT_EQ(stored(st), std::vector<std::string>{"d/"});
    // A second call on the same state adds to the list; "d/" from the first call stays in front.
    EXPECT_EQ(collectname(st, "top"), 0);
    EXPECT_EQ(stored(st), (std::vector<std::string>{"d/", "top"}));
    releaseall(st);
  }
  {
    ArchiverState st;
    st.options.recursemode = RECURSE_DIRS;
    EXPECT_EQ(collectname(st, "d"), 0);
    EXPECT_EQ(sorted(stored(st)), (std::vector<std::string>{"d/", "d/e/", "d/e/f2", "d/f1"}));
    releaseall(st);
  }
  {
    ArchiverState st;
    st.options.recursemode = RECURSE_DIRS;
    // With paths dropped, "d/e/f2" is stored as "f2", and no directory appears since directory
    // entries are off too.
    st.options.keeppaths = false;
    st.options.adddirentries = false;
    EXPECT_EQ(collectname(st, "./d/"), 0);
    EXPECT_EQ(sorted(stored(st)), (std::vector<std::string>{"f1", "f2"}));
    // The disk name must keep the path as the user gave it, since the file is opened by it and the
    // stored name no longer says where it is. The slash at the end of "./d/" must not be doubled.
    std::vector<std::string> disk;
    for (auto* f = st.collect.candidatelist; f; f = f->next) disk.push_back(f->diskname);
    EXPECT_EQ(sorted(disk), (std::vector<std::string>{"./d/e/f2", "./d/f1"}));
    releaseall(st);
  }
  {
    // "." gives no entry of its own and its members carry no prefix.
    ArchiverState st;
    st.options.recursemode = RECURSE_DIRS;
    EXPECT_EQ(collectname(st, "."), 0);
    EXPECT_EQ(sorted(stored(st)),
              (std::vector<std::string>{"d/", "d/e/", "d/e/f2", "d/f1", "top"}));
    releaseall(st);
  }
}

// Both links lead to directories already on disk, but only one closes a circle. "d/side" is
// another way into e, so e's file is listed under both paths; "up" leads back to d, which is still
// being searched, and is reported instead of entered.
TEST(CollectName, LinkToAParentIsNotFollowedRoundAndRound) {
  InDir here;
  ASSERT_EQ(mkdir("d", 0755), 0);
  ASSERT_EQ(mkdir("d/e", 0755), 0);
  ASSERT_TRUE(writefile("d/e/f", "x"));
  ASSERT_EQ(symlink("..", "d/e/up"), 0);   // back to d
  ASSERT_EQ(symlink("e", "d/side"), 0);    // a second way into e, no loop
  ArchiverState st;
  st.options.recursemode = RECURSE_DIRS;
  testing::internal::CaptureStderr();
  EXPECT_EQ(collectname(st, "d"), 0);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(sorted(stored(st)),
            (std::vector<std::string>{"d/", "d/e/", "d/e/f", "d/side/", "d/side/f"}));
  // Each way to the loop is reported once.
  EXPECT_EQ(err,
            "\tarvik warning: directory loop, not searched again: d/e/up\n"
            "\tarvik warning: directory loop, not searched again: d/side/up\n")
      << err;
  releaseall(st);
}

// Three results are told apart: a fifo is skipped with a warning yet returns 0, a link to a file
// is taken under its own name, and a dangling link returns -1 unless links are stored as links.
TEST(CollectName, SymlinksAndSpecialFiles) {
  InDir here;
  ASSERT_TRUE(writefile("real", "r"));
  ASSERT_EQ(symlink("real", "link"), 0);
  ASSERT_EQ(symlink("nowhere", "dangling"), 0);
  ASSERT_EQ(mkfifo("fifo", 0644), 0);
  ArchiverState st;
  testing::internal::CaptureStderr();
  EXPECT_EQ(collectname(st, "fifo"), 0);  // never opened, so never blocks
  EXPECT_EQ(collectname(st, "link"), 0);
  EXPECT_EQ(collectname(st, "dangling"), -1);  // followed: not on disk
  // The option is switched on the same state, so the one name "dangling" is tried both ways.
  st.options.storesymlinks = true;
  EXPECT_EQ(collectname(st, "dangling"), 0);  // the link itself
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "\tarvik warning: ignoring special file: fifo\n");
  EXPECT_EQ(stored(st), (std::vector<std::string>{"link", "dangling"}));
  releaseall(st);
}

// The search looks at each name in a directory once, relative to it, and
// keeps what it saw with the candidate: a link as its target, or itself
// under -y; a dangling link is no file unless stored as a link.
TEST(CollectName, WhatTheSearchSawIsKeptWithEachCandidate) {
  InDir here;
  ASSERT_EQ(mkdir("d", 0755), 0);
  ASSERT_EQ(mkdir("d/sub", 0755), 0);
  ASSERT_TRUE(writefile("d/file", "12345"));
  // A fixed time in the past, so that the mtime kept with a candidate can be told from the time at
  // which the test runs.
  struct utimbuf stamp {1600000000, 1600000000};
  ASSERT_EQ(utime("d/file", &stamp), 0);
  ASSERT_EQ(symlink("file", "d/link"), 0);
  ASSERT_EQ(symlink("nowhere", "d/dangling"), 0);
  ASSERT_EQ(mkfifo("d/fifo", 0644), 0);
  struct Seen {
    std::string name;
    mode_t type;
    // A negative size means it is not compared, as the size of a directory depends on the file
    // system.
    off_t size;
  };
  struct Case {
    bool storesymlinks;
    std::vector<Seen> seen;
    std::string warnings;
  };
  // The rows must stand in the order of the list, as the loop compares them by position. The size
  // of a stored link is the length of its target: 7 for "nowhere" and 4 for "file". A followed
  // link has the 5 bytes of the file it leads to.
  const std::vector<Case> cases = {
      {false,
       {{"d/", S_IFDIR, -1}, {"d/file", S_IFREG, 5}, {"d/link", S_IFREG, 5}, {"d/sub/", S_IFDIR, -1}},
       "\tarvik warning: name not matched: d/dangling\n\tarvik warning: ignoring special file: d/fifo\n"},
      {true,
       {{"d/", S_IFDIR, -1}, {"d/dangling", S_IFLNK, 7}, {"d/file", S_IFREG, 5}, {"d/link", S_IFLNK, 4},
        {"d/sub/", S_IFDIR, -1}},
       "\tarvik warning: ignoring special file: d/fifo\n"},
  };
  for (const Case& c : cases) {
    ArchiverState st;
    st.options.recursemode = RECURSE_DIRS;
    st.options.storesymlinks = c.storesymlinks;
    st.options.sourcedate = 0;  // names in byte order
    testing::internal::CaptureStderr();
    EXPECT_EQ(collectname(st, "d"), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.warnings) << c.storesymlinks;
    std::size_t i = 0;
    for (const CandidateFile* f = st.collect.candidatelist; f; f = f->next, ++i) {
      // Ends the test before c.seen is read past its end if the search found too much; the check
      // of i after the loop catches a search that found too little.
      ASSERT_LT(i, c.seen.size());
      const Seen& want = c.seen[i];
      EXPECT_EQ(f->storedname, want.name);
      EXPECT_TRUE(f->found.known) << want.name;
      EXPECT_EQ(f->found.mode & S_IFMT, want.type) << want.name;
      if (want.size >= 0) {
        EXPECT_EQ(f->found.size, want.size) << want.name;
      }
      // The time was set on d/file alone. A followed link must show that same time, while a link
      // stored as itself has its own, which the test does not fix.
      if (want.name == "d/file" || (want.name == "d/link" && !c.storesymlinks)) {
        EXPECT_EQ(f->found.mtime, 1600000000) << want.name;
      }
    }
    EXPECT_EQ(i, c.seen.size()) << c.storesymlinks;
    releaseall(st);
  }
}

// Each directory is closed before its members are searched: a tree deeper
// than the descriptors the process may hold is searched whole.
TEST(CollectName, DeepTreeNeedsNoDescriptorPerLevel) {
  InDir here;
  constexpr int depth = 64;
  std::string path = "t";
  ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
  // Starts at 1 because "t" is the first level: "t" and l1 to l63 make 64 nested directories,
  // twice the number of descriptors allowed below.
  for (int i = 1; i < depth; ++i) {
    path += "/l" + std::to_string(i);
    ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
  }
  ASSERT_TRUE(writefile(path + "/leaf", "x"));
  struct rlimit before;
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &before), 0);
  // Only the soft limit is lowered. The hard limit stays as it was, so the process may raise the
  // soft one again without privileges.
  struct rlimit low = before;
  low.rlim_cur = 32;  // standard streams, the test's own, and a few more
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  ArchiverState st;
  st.options.recursemode = RECURSE_DIRS;
  const int r = collectname(st, "t");
  // The old limit comes back before the result is checked, so that a failed search does not leave
  // later tests in this process with 32 descriptors.
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &before), 0);
  EXPECT_EQ(r, 0);
  std::vector<std::string> names = stored(st);
  // One name for each of the 64 directories and one for the leaf make 65. No sorting is needed, as
  // each directory holds a single member and the leaf must come last.
  EXPECT_EQ(names.size(), static_cast<std::size_t>(depth + 1));
  EXPECT_EQ(names.back(), path + "/leaf");
  releaseall(st);
}

// "/" has nothing left once its leading slash is removed. With full paths and no recursion that
// ends the program, so this half runs in a child process; the second half calls addcandidate
// directly and expects 0 with nothing added.
TEST(CollectName, EmptyNameIsAnInternalError) {
  EXPECT_EXIT(
      {
        ArchiverState st;
        st.run.messagestream = stdout;
        collectname(st, "/");
      },
      testing::ExitedWithCode(AR_INTERNAL), "Internal logic error \\(empty name without -j or -r\\)");
  // With -j the empty name is just not added.
  ArchiverState st;
  st.options.keeppaths = false;
  EXPECT_EQ(addcandidate(st, "/", true), 0);
  EXPECT_EQ(st.collect.candidatecount, 0u);
}

// No .c file exists on disk here, so the pattern can match entries of the archive alone. "*.c"
// reaches "sub/c.c" because * crosses "/", "b.c" matches but is held back by the exclusion, and
// "d.h" is neither marked nor mentioned. A pattern matching no entry returns -1.
TEST(CollectName, WildcardsMarkOldEntries) {
  InDir here;
  ZipBuilder z;
  z.addstored("a.c", "1");
  z.addstored("b.c", "2");
  z.addstored("sub/c.c", "3");
  z.addstored("d.h", "4");
  z.finish();
  ASSERT_TRUE(z.save("x.zip"));
  ArchiverState st;
  // The diagnostics go to messagestream, so it must be stdout for the capture below to see them.
  st.run.messagestream = stdout;
  st.options.archivename = "x.zip";
  patterns(st, {"x.zip", "*.c", "-x", "b*"});
  ASSERT_EQ(readarchive(st), 0);
  st.options.verbosity = 1;
  testing::internal::CaptureStdout();
  EXPECT_EQ(collectname(st, "*.c"), 0);
  EXPECT_EQ(collectname(st, "*.txt"), -1);
  std::string out = testing::internal::GetCapturedStdout();
  std::vector<int> marks;
  for (auto* e = st.directory.entrylist; e; e = e->next) marks.push_back(e->mark);
  // Marks in the order the entries were added: a.c, b.c, sub/c.c, d.h.
  EXPECT_EQ(marks, (std::vector<int>{1, 0, 1, 0}));
  EXPECT_EQ(out,
            "arvik diagnostic: including a.c\n"
            "arvik diagnostic: excluding b.c\n"
            "arvik diagnostic: including sub/c.c\n");
  EXPECT_EQ(st.collect.candidatecount, 0u);
  releaseall(st);
}

// "./a" becomes the stored name "a", which the archive already has. The old entry is marked for it
// and no candidate is made; "b" is new and becomes the one candidate.
TEST(AddCandidate, NamesOfOldEntriesMarkThemInstead) {
  InDir here;
  ZipBuilder z;
  z.addstored("a", "old");
  z.finish();
  ASSERT_TRUE(z.save("x.zip"));
  ASSERT_TRUE(writefile("a", "new"));
  ASSERT_TRUE(writefile("b", "new"));
  ArchiverState st;
  st.options.archivename = "x.zip";
  ASSERT_EQ(readarchive(st), 0);
  EXPECT_EQ(collectname(st, "./a"), 0);
  EXPECT_EQ(collectname(st, "b"), 0);
  EXPECT_EQ(st.directory.entrylist->mark, 1);
  EXPECT_EQ(st.directory.entrylist->diskname, "./a");  // the path given
  EXPECT_EQ(st.directory.entrylist->displayname, "a");
  EXPECT_EQ(stored(st), std::vector<std::string>{"b"});
  releaseall(st);
}

// The search of "." meets the archive twice, by its own name and through "alias", which is
// followed. Both must be skipped, so the message appears twice; comparing names alone would let
// "alias" through.
TEST(AddCandidate, TheArchiveIsNeverAddedToItself) {
  InDir here;
  ZipBuilder z;
  z.addstored("f", "x");
  z.finish();
  ASSERT_TRUE(z.save("x.zip"));
  ASSERT_TRUE(writefile("f", "y"));
  ASSERT_EQ(symlink("x.zip", "alias"), 0);
  ArchiverState st;
  st.run.messagestream = stdout;
  st.options.archivename = "x.zip";
  st.options.recursemode = RECURSE_DIRS;
  st.options.verbosity = 1;
  ASSERT_EQ(readarchive(st), 0);
  testing::internal::CaptureStdout();
  EXPECT_EQ(collectname(st, "."), 0);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(stored(st), std::vector<std::string>{});  // f marks the old entry
  EXPECT_EQ(out, "file matches zip file -- skipping\nfile matches zip file -- skipping\n");
  releaseall(st);
}

// When links are stored as links, "alias" stands for the link and not for the archive it leads to,
// so it is added. The single message belongs to "x.zip".
TEST(AddCandidate, StoredLinkToTheArchiveIsNotTheArchive) {
  InDir here;
  ZipBuilder z;
  z.addstored("f", "x");
  z.finish();
  ASSERT_TRUE(z.save("x.zip"));
  ASSERT_EQ(symlink("x.zip", "alias"), 0);
  ArchiverState st;
  st.run.messagestream = stdout;
  st.options.archivename = "x.zip";
  st.options.storesymlinks = true;
  st.options.verbosity = 1;
  ASSERT_EQ(readarchive(st), 0);
  testing::internal::CaptureStdout();
  EXPECT_EQ(collectname(st, "alias"), 0);
  EXPECT_EQ(collectname(st, "x.zip"), 0);  // the archive itself still is
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "file matches zip file -- skipping\n");
  EXPECT_EQ(stored(st), std::vector<std::string>{"alias"});
  releaseall(st);
}

TEST(AddCandidate, PatternsMeetTheFullPathUnderJunkPaths) {
  InDir here;
  ASSERT_EQ(mkdir("keep", 0755), 0);
  ASSERT_EQ(mkdir("skip", 0755), 0);
  ASSERT_TRUE(writefile("keep/f1", "1"));
  ASSERT_TRUE(writefile("skip/f2", "2"));
  ArchiverState st;
  patterns(st, {"x.zip", "keep", "skip", "-x", "skip/*"});
  st.options.keeppaths = false;
  st.options.recursemode = RECURSE_DIRS;
  EXPECT_EQ(collectname(st, "keep"), 0);
  EXPECT_EQ(collectname(st, "skip"), 0);
  EXPECT_EQ(stored(st), std::vector<std::string>{"f1"});
  releaseall(st);
}

// addcandidate takes repeated names as they come; removing them is left to checkduplicates, which
// keeps the first of each. From b, a, b, c, a remain b, a, c. No such files are created, as
// neither call needs them here.
TEST(CheckDuplicates, SameFileTwiceIsKeptOnce) {
  ArchiverState st;
  for (const char* n : {"b", "a", "b", "c", "a"}) ASSERT_EQ(addcandidate(st, n, false), 0);
  EXPECT_EQ(checkduplicates(st), 0);
  EXPECT_EQ(stored(st), (std::vector<std::string>{"b", "a", "c"}));  // order found
  EXPECT_EQ(st.collect.candidatecount, 3u);
  // The list is still sound after the drops: append and walk back links.
  ASSERT_EQ(addcandidate(st, "z", false), 0);
  EXPECT_EQ(stored(st), (std::vector<std::string>{"b", "a", "c", "z"}));
  // backlink holds the address of the pointer that leads to this node, either the list head or the
  // next field of the one before, so following it must give the node itself. A drop that forgot to
  // update it would show here.
  for (CandidateFile* f = st.collect.candidatelist; f; f = f->next) EXPECT_EQ(*f->backlink, f);
  releaseall(st);
}

// Here the disk names differ and only the stored names agree once the paths are gone. Dropping one
// would lose a file, so this is an error that names both files, unlike the same file given twice.
TEST(CheckDuplicates, TwoFilesUnderOneStoredName) {
  ArchiverState st;
  st.options.keeppaths = false;
  ASSERT_EQ(addcandidate(st, "d1/f", false), 0);
  ASSERT_EQ(addcandidate(st, "d2/f", false), 0);
  testing::internal::CaptureStderr();
  EXPECT_EQ(checkduplicates(st), AR_BADARGS);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "\tarvik warning:   first full name: d1/f\n"
            "\tarvik warning:  second full name: d2/f\n"
            "\tarvik warning: name in zip file repeated: f\n");
  releaseall(st);
}

// dropcandidate returns the node after the dropped one, or null at the end, so a caller can go on
// walking the list. From 1, 2, 3, 4 the drop of "2" returns "3", the drop of the head "1" returns
// "3" again, and the drop of "4" returns null.
TEST(DropCandidate, UnlinksFirstMiddleAndLast) {
  ArchiverState st;
  for (const char* n : {"1", "2", "3", "4"}) ASSERT_EQ(addcandidate(st, n, false), 0);
  CandidateFile* second = st.collect.candidatelist->next;
  EXPECT_EQ(dropcandidate(st, second)->storedname, "3");
  EXPECT_EQ(dropcandidate(st, st.collect.candidatelist)->storedname, "3");
  CandidateFile* last = st.collect.candidatelist->next;
  EXPECT_EQ(dropcandidate(st, last), nullptr);
  EXPECT_EQ(stored(st), std::vector<std::string>{"3"});
  EXPECT_EQ(st.collect.candidatecount, 1u);
  // An append after the last node was dropped is the test of the tail: if it still led to "4", "5"
  // would not be reachable from the head.
  ASSERT_EQ(addcandidate(st, "5", false), 0);  // the tail was moved back
  EXPECT_EQ(stored(st), (std::vector<std::string>{"3", "5"}));
  releaseall(st);
}

TEST(BuildPatterns, ManyPatternsKeepTheirOrder) {
  TempDir dir;
  std::string text;
  // Each name ends its line, giving exactly 1000 patterns, p0 to p999, so the text at index i must
  // be "p" followed by i.
  for (int i = 0; i < 1000; ++i) text += "p" + std::to_string(i) + "\n";
  ASSERT_TRUE(writefile(dir.file("list"), text));
  ArchiverState st;
  patterns(st, {"x.zip", "a", "-i@" + dir.file("list")});
  ASSERT_EQ(st.collect.patterncount, 1000u);
  // Samples both ends and the places around 8 and 512, so that entries lost or moved while the
  // list grows would be noticed.
  for (int i : {0, 7, 8, 9, 511, 512, 999}) EXPECT_EQ(st.collect.patternlist[i].text, "p" + std::to_string(i));
  EXPECT_TRUE(selectname(st, "p999"));
  // "p1000" begins with the pattern "p100", so this also shows that a pattern without wildcards
  // must match the whole name.
  EXPECT_FALSE(selectname(st, "p1000"));
}
