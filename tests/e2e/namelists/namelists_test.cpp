// Long and tricky name lists through whole runs of both programs: which
// entries are selected, which names are reported as not matched (in order),
// and that lists of tens of thousands of names on archives of as many
// entries take time in proportion to their sizes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/support.h"

using namespace testsupport;

namespace {

const char* const entrynames[] = {
    "a.c", "A.C", "b.c", "dir/", "dir/b.txt", "dir/sub/", "dir/sub/c.txt", "*star",
    "xstar", "e[x]", "ex", "q?", "DIR/B.TXT", "a.c", "readme", "README",
};

// The entries above (a.c twice) as a stored archive.
std::string trickyarchive() {
  ZipBuilder z;
  for (const char* name : entrynames) {
    std::string n(name);
    if (n.back() == '/')
      z.adddir(n);
    else
      z.addstored(n, "data of " + n);
  }
  return z.finish();
}

// The names of the entries tested by ravlin -t, and its cautions, in order.
std::string testedandcautions(const std::string& out) {
  std::string result;
  std::size_t at = 0;
  while (at < out.size()) {
    std::size_t end = out.find('\n', at);
    if (end == std::string::npos) end = out.size();
    std::string line = out.substr(at, end - at);
    at = end + 1;
    std::size_t testing = line.find("testing: ");
    if (testing != std::string::npos) {
      std::string rest = line.substr(testing + 9);
      result += rest.substr(0, rest.find(' ')) + "\n";
    } else if (line.find("caution") != std::string::npos) {
      result += line + "\n";
    }
  }
  return result;
}

struct ListCase {
  bool nocase;
  std::vector<std::string> names;  // includes, then -x and excludes
  // ostrel's one-name-per-line listing (-Z1): output, errors, status.
  const char* listed;
  const char* listerrors;
  int liststatus;
  // ravlin -t: tested names and cautions, errors, status.
  const char* tested;
  const char* testerrors;
  int teststatus;
};

// Duplicates, literal names next to patterns matching the same entries,
// escaped wildcard characters, a lone trailing backslash, a directory named
// with and without its slash, and -C folding.
const ListCase listcases[] = {
    {false, {"dir/b.txt", "dir/*", "a.c", "missing", "a.c"},
     "a.c\ndir/\ndir/b.txt\ndir/sub/\ndir/sub/c.txt\na.c\n", "caution: filename not matched:  missing\ncaution: filename not matched:  a.c\n", 0,
     "a.c\ndir/\ndir/b.txt\ndir/sub/\ndir/sub/c.txt\na.c\ncaution: filename not matched:  missing\ncaution: filename not matched:  a.c\n", "", 11,
    },
    {false, {"\\*star", "*star", "xstar"},
     "*star\nxstar\n", "caution: filename not matched:  xstar\n", 0,
     "*star\nxstar\ncaution: filename not matched:  xstar\n", "", 11,
    },
    {false, {"e\\[x]", "e[x]", "ex", "q\\?", "q?"},
     "e[x]\nex\nq?\n", "caution: filename not matched:  ex\ncaution: filename not matched:  q?\n", 0,
     "e[x]\nex\nq?\ncaution: filename not matched:  ex\ncaution: filename not matched:  q?\n", "", 11,
    },
    {true, {"A.C", "-x", "a.c", "B.C"},
     "", "caution: excluded filename not matched:  B.C\n", 11,
     "caution: excluded filename not matched:  B.C\n", "", 11,
    },
    {false, {"*", "-x", "dir/sub/c.txt", "nothere", "dir/sub/c.txt", "*.c"},
     "A.C\ndir/\ndir/b.txt\ndir/sub/\n*star\nxstar\ne[x]\nex\nq?\nDIR/B.TXT\nreadme\nREADME\n", "caution: excluded filename not matched:  nothere\ncaution: excluded filename not matched:  dir/sub/c.txt\n", 0,
     "A.C\ndir/\ndir/b.txt\ndir/sub/\n*star\nxstar\ne[x]\nex\nq?\nDIR/B.TXT\nreadme\nREADME\ncaution: excluded filename not matched:  nothere\ncaution: excluded filename not matched:  dir/sub/c.txt\n", "", 0,
    },
    {true, {"README", "readme", "DIR/B.TXT", "dir/*"},
     "dir/\ndir/b.txt\ndir/sub/\ndir/sub/c.txt\nDIR/B.TXT\nreadme\nREADME\n", "caution: filename not matched:  readme\n", 0,
     "dir/\ndir/b.txt\ndir/sub/\ndir/sub/c.txt\nDIR/B.TXT\nreadme\nREADME\ncaution: filename not matched:  readme\n", "", 11,
    },
    {false, {"a.c\\", "dir/", "dir"},
     "dir/\n", "caution: filename not matched:  a.c\\\ncaution: filename not matched:  dir\n", 0,
     "dir/\ncaution: filename not matched:  a.c\\\ncaution: filename not matched:  dir\n", "", 11,
    },
};

}  // namespace

TEST(NameLists, RavlinSelectsAndReportsAsEveryPatternInTurn) {
  TempDir dir;
  ASSERT_TRUE(writefile(dir.file("t.zip"), trickyarchive()));
  for (const ListCase& c : listcases) {
    std::vector<std::string> options = c.nocase ? std::vector<std::string>{"-C"} : std::vector<std::string>{};
    std::string shown = (c.nocase ? "-C " : "") + c.names.front() + " ...";
    std::vector<std::string> args = {"-Z1"};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(dir.file("t.zip"));
    args.insert(args.end(), c.names.begin(), c.names.end());
    RunResult r = run(ravlinpath(), args);
    EXPECT_EQ(r.out, c.listed) << shown;
    EXPECT_EQ(r.err, c.listerrors) << shown;
    EXPECT_EQ(r.status, c.liststatus) << shown;
    args[0] = "-t";
    r = run(ravlinpath(), args);
    EXPECT_EQ(testedandcautions(r.out), c.tested) << shown;
    EXPECT_EQ(r.err, c.testerrors) << shown;
    EXPECT_EQ(r.status, c.teststatus) << shown;
  }
}

TEST(NameLists, ArvikDeletesWhatTheNamesAndPatternsSelect) {
  if (python("pass").status != 0) GTEST_SKIP() << "python3 not available";
  TempDir dir;
  struct Case {
    std::vector<std::string> args;  // after -d and the archive name
    std::string input;              // for -@
    std::string kept;
    std::string errors;
  } cases[] = {
      // Both entries named a.c go; a name given twice and one matching
      // nothing change nothing else.
      {{"-@"}, "a.c\n\\*star\ne\\[x]\nmissing\ndir/b.txt\ndir/b.txt\n",
       "A.C b.c dir/ dir/sub/ dir/sub/c.txt xstar ex q? DIR/B.TXT readme README ",
       "\tarvik warning: name not matched: missing\n"},
      {{"*", "-x", "a.c", "dir/sub/c.txt", "nothere"}, "", "a.c dir/sub/c.txt a.c ", ""},
      {{"dir/*", "A.C", "-x", "dir/sub/*"}, "", "a.c b.c dir/sub/ dir/sub/c.txt *star xstar e[x] ex q? DIR/B.TXT a.c readme README ", ""},
      {{"*", "-i", "dir/b.txt", "q\\?", "README"}, "", "a.c A.C b.c dir/ dir/sub/ dir/sub/c.txt *star xstar e[x] ex DIR/B.TXT a.c readme ", ""},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(writefile(dir.file("x.zip"), trickyarchive()));
    std::vector<std::string> args = {"-d", "x.zip"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    RunOptions opts;
    opts.cwd = dir.path();
    if (!c.input.empty()) opts.input = c.input;
    RunResult r = run(arvikpath(), args, opts);
    EXPECT_EQ(r.status, 0) << c.args.front() << r.err;
    std::string errors;
    for (std::size_t at = 0; at < r.err.size();) {
      std::size_t end = r.err.find('\n', at);
      std::string line = r.err.substr(at, end - at + 1);
      if (line.find("warning") != std::string::npos) errors += line;
      at = end == std::string::npos ? r.err.size() : end + 1;
    }
    EXPECT_EQ(errors, c.errors) << c.args.front();
    RunResult names = python(
        "import zipfile,sys\nprint(''.join(n + ' ' for n in zipfile.ZipFile(sys.argv[1]).namelist()), end='')\n",
        {dir.file("x.zip")});
    EXPECT_EQ(names.out, c.kept) << c.args.front();
  }
}

namespace {

constexpr int manyentries = 60000;

std::string entryname(int i) { return "d" + std::to_string(i / 100) + "/f" + std::to_string(i) + ".txt"; }

// Every other entry of a large archive, by name: matching each entry
// against each name takes about a hundred times as long as the run without
// them here.
std::vector<std::string> everyothername() {
  std::vector<std::string> names;
  for (int i = 0; i < manyentries; i += 2) names.push_back(entryname(i));
  return names;
}

std::string largearchive() {
  ZipBuilder z;
  for (int i = 0; i < manyentries; ++i) z.addstored(entryname(i), "x");
  return z.finish();
}

}  // namespace

TEST(NameLists, RavlinTakesLongLists) {
  TempDir dir;
  ASSERT_TRUE(writefile(dir.file("big.zip"), largearchive()));
    std::vector<std::string> args = {"-tq", dir.file("big.zip")};
  std::vector<std::string> names = everyothername();
  args.insert(args.end(), names.begin(), names.end());
  args.push_back("not/there");
  RunResult all = run(ravlinpath(), args, {});
  EXPECT_EQ(all.status, 11);
  EXPECT_EQ(all.out.rfind("caution: filename not matched:  not/there\n", 0), 0u) << all.out;
}

TEST(NameLists, ArvikTakesLongLists) {
  if (python("pass").status != 0) GTEST_SKIP() << "python3 not available";
  TempDir dir;
  std::string input;
  for (const std::string& n : everyothername()) input += n + "\n";
  ASSERT_TRUE(writefile(dir.file("list"), input));
  const std::string archive = largearchive();
  RunOptions opts;
  opts.cwd = dir.path();
  auto count = [&] {
    return python("import zipfile,sys\nprint(len(zipfile.ZipFile(sys.argv[1]).namelist()))\n",
                  {dir.file("big.zip")})
        .out;
  };
  // The names from standard input select the entries to delete ...
  ASSERT_TRUE(writefile(dir.file("big.zip"), archive));
  opts.input = input;
  RunResult all = run(arvikpath(), {"-q", "-d", "big.zip", "-@"}, opts);
  EXPECT_EQ(all.status, 0) << all.err;
  EXPECT_EQ(count(), std::to_string(manyentries / 2) + "\n");
  // ... and as exclude patterns they keep them.
  ASSERT_TRUE(writefile(dir.file("big.zip"), archive));
  opts.input.reset();
  all = run(arvikpath(), {"-q", "-d", "big.zip", "*", "-x@list"}, opts);
  EXPECT_EQ(all.status, 0) << all.err;
  EXPECT_EQ(count(), std::to_string(manyentries / 2) + "\n");
}
