// Testing and extraction with many workers say and leave exactly what a
// single-threaded run does.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "support/support.h"

using namespace testsupport;
namespace fs = std::filesystem;

namespace {

constexpr int FILES = 3000;

// Text that deflates well, or noise that does not, of a few sizes.
std::string content(int i) {
  std::string s;
  const std::size_t size = static_cast<std::size_t>((i * 7919) % 20000);
  std::uint32_t x = static_cast<std::uint32_t>(i) * 2654435761u + 1;
  for (std::size_t k = 0; k < size; ++k) {
    x = x * 1103515245u + 12345u;
    s.push_back(i % 3 == 0 ? static_cast<char>(x >> 24) : static_cast<char>('a' + (k / 7 + i) % 26));
  }
  return s;
}

void maketree(const std::string& root) {
  for (int i = 0; i < FILES; ++i) {
    const std::string dir = root + "/d" + std::to_string(i % 40) + "/s" + std::to_string(i % 7);
    fs::create_directories(dir);
    ASSERT_TRUE(writefile(dir + "/f" + std::to_string(i) + (i % 5 == 0 ? ".gz" : ".txt"), content(i)));
  }
  fs::create_directories(root + "/empty");
  ASSERT_EQ(::symlink("d1/s1/f1.txt", (root + "/link").c_str()), 0);
  ASSERT_EQ(::symlink("../d2", (root + "/d3/up").c_str()), 0);
}

// Flips the stored CRC of the entry name in its local and central header.
void breakcrc(std::string& zip, const std::string& name) {
  for (const char* sig : {"PK\x03\x04", "PK\x01\x02"}) {
    const bool local = sig[2] == '\x03';
    const std::size_t header = local ? 30 : 46;
    const std::size_t crcat = local ? 14 : 16;
    for (std::size_t at = zip.find(sig); at != std::string::npos; at = zip.find(sig, at + 4)) {
      if (zip.compare(at + header, name.size(), name) == 0) zip[at + crcat] ^= 0x5A;
    }
  }
}

std::string buildarchive(TempDir& d) {
  maketree(d.file("tree"));
  RunOptions o;
  o.cwd = d.path();
  RunResult a = run(arvikpath(), {"-rqy", "-n", ".gz", "plain.zip", "tree"}, o);
  EXPECT_EQ(a.status, 0) << a.err;
  fs::create_directories(d.file("secret"));
  for (int i = 0; i < 50; ++i)
    EXPECT_TRUE(writefile(d.file("secret/p" + std::to_string(i)), content(i + 1)));
  RunResult e = run(arvikpath(), {"-rq", "-P", "pw", "plain.zip", "secret"}, o);
  EXPECT_EQ(e.status, 0) << e.err;
  std::string zip = readfile(d.file("plain.zip"));
  breakcrc(zip, "tree/d4/s4/f4.txt");
  breakcrc(zip, "secret/p7");
  EXPECT_TRUE(writefile(d.file("all.zip"), zip));
  return d.file("all.zip");
}

RunResult withworkers(const std::string& workers, const std::vector<std::string>& args,
                      const std::string& cwd = "") {
  RunOptions o;
  o.cwd = cwd;
  o.setenv = {{"RAVLIN_WORKERS", workers}};
  return run(ravlinpath(), args, o);
}

// Every path below root with its type, mode, target or content, and the
// time of files and of the directories the run created (precreated: the
// directories made before it).
std::string describe(const std::string& root, const std::vector<std::string>& precreated,
                     bool dirtimes = true) {
  std::vector<std::string> lines;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const std::string path = it->path().string();
    struct stat sb;
    if (::lstat(path.c_str(), &sb) != 0) continue;
    const std::string name = path.substr(root.size());
    const bool made = std::any_of(precreated.begin(), precreated.end(),
                                  [&](const std::string& p) { return p.rfind(name, 0) == 0; });
    const bool timed = S_ISREG(sb.st_mode) || (S_ISDIR(sb.st_mode) && !made && dirtimes);
    std::string line = name + " " + std::to_string(sb.st_mode) + " " + std::to_string(sb.st_uid) + ":" +
                       std::to_string(sb.st_gid) + " " + (timed ? std::to_string(sb.st_mtime) : "-") + " ";
    if (S_ISLNK(sb.st_mode)) line += fs::read_symlink(it->path()).string();
    else if (S_ISREG(sb.st_mode)) line += std::to_string(std::hash<std::string>{}(readfile(path)));
    lines.push_back(line);
  }
  std::sort(lines.begin(), lines.end());
  std::string all;
  for (const auto& l : lines) all += l + "\n";
  return all;
}

class Workers : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir = new TempDir;
    archive = buildarchive(*dir);
  }
  static void TearDownTestSuite() { delete dir; }
  static TempDir* dir;
  static std::string archive;
};
TempDir* Workers::dir = nullptr;
std::string Workers::archive;

TEST_F(Workers, TestingSaysTheSameInTheSameOrder) {
  const std::vector<std::vector<std::string>> cases = {
      {"-t", "-P", "pw", archive},
      {"-tq", "-P", "pw", archive},
      {"-t", "-P", "wrong", archive},
      {"-tqq", "-P", "pw", archive},
      {"-t", "-P", "pw", archive, "tree/d1/*", "secret/*", "nothing"},
  };
  for (const auto& args : cases) {
    RunResult one = withworkers("1", args);
    RunResult many = withworkers("8", args);
    EXPECT_EQ(one.status, many.status) << args[0];
    EXPECT_EQ(one.out, many.out) << args[0];
    EXPECT_EQ(one.err, many.err) << args[0];
  }
  RunResult r = withworkers("8", {"-t", "-P", "pw", archive});
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.out.find("f4.txt"), std::string::npos);
  EXPECT_NE(r.out.find("bad CRC"), std::string::npos);
  EXPECT_NE(r.out.find("(may instead be incorrect password)"), std::string::npos);
}

TEST_F(Workers, ExtractionLeavesTheSameTree) {
  const std::string precreated = "/tree/d0/s0";
  for (const char* opt : {"-o", "-n", "-uo", "-fo", "-oX", "-oqq"}) {
    std::string out[2], tree[2];
    RunResult res[2];
    for (int k = 0; k < 2; ++k) {
      const std::string where = dir->file(std::string("x") + opt + std::to_string(k));
      fs::create_directories(where + precreated);
      const std::string existing = where + "/tree/d0/s0/f0.gz";
      ASSERT_TRUE(writefile(existing, "already here"));
      const struct timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
      ASSERT_EQ(::utimensat(AT_FDCWD, existing.c_str(), old, 0), 0);
      res[k] = withworkers(k == 0 ? "1" : "8", {opt, "-P", "pw", archive}, where);
      tree[k] = describe(where, {precreated});
    }
    EXPECT_EQ(res[0].status, res[1].status) << opt;
    EXPECT_EQ(res[0].out, res[1].out) << opt;
    EXPECT_EQ(res[0].err, res[1].err) << opt;
    EXPECT_EQ(tree[0], tree[1]) << opt;
    if (opt[1] != 'f') {
      EXPECT_NE(tree[0].find("/tree/link "), std::string::npos) << opt;
    }
  }
}

// The questions of an extraction on a terminal while the progress goes to
// a file: the same questions at the same places, and the same answers
// leave the same tree.
struct Session {
  int status = -1;
  std::string terminal, out, tree;
};

Session answered(const std::string& workers, const std::string& where, const std::string& archive,
                 const std::vector<std::string>& inway, bool tofile) {
  fs::create_directories(where);
  std::vector<std::string> precreated;
  for (const auto& name : inway) {
    fs::create_directories(fs::path(where + "/" + name).parent_path());
    EXPECT_TRUE(writefile(where + "/" + name, "in the way"));
    const struct timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
    EXPECT_EQ(::utimensat(AT_FDCWD, (where + "/" + name).c_str(), old, 0), 0);
    precreated.push_back("/" + fs::path(name).parent_path().string());
  }
  RunOptions o;
  o.cwd = where;
  o.setenv = {{"RAVLIN_WORKERS", workers}};
  const std::string out = tofile ? " > ../out" + workers + ".txt" : "";
  PtySession s("/bin/sh", {"-c", ravlinpath() + " " + archive + out + "; echo rc=$?"}, o);
  // The files in the way come in this order in the archive.
  const char* answers[] = {"y", "n", "r"};
  for (std::size_t i = 0; i < inway.size(); ++i) {
    EXPECT_TRUE(s.expect("replace " + inway[i] + "? [y]es, [n]o, [A]ll, [N]one, [r]ename: ")) << s.output();
    s.sendline(answers[i % 3]);
    if (answers[i % 3][0] == 'r') {
      EXPECT_TRUE(s.expect("new name: ")) << s.output();
      s.sendline(inway[i] + ".renamed");
    }
  }
  EXPECT_TRUE(s.expect("password: ")) << s.output();
  s.sendline("pw");
  EXPECT_TRUE(s.expect("rc=")) << s.output();
  Session r;
  r.status = s.wait();
  r.terminal = s.output();
  r.out = readfile(where + "/../out" + workers + ".txt");
  r.tree = describe(where, precreated);
  return r;
}

TEST_F(Workers, QuestionsOnATerminalComeInTurn) {
  // In the archive's order.
  const std::vector<std::string> inway = {"tree/d0/s0/f0.gz", "tree/d1/s1/f1.txt", "tree/d2/s2/f2.txt"};
  std::vector<std::pair<std::size_t, std::string>> ordered;
  RunResult listing = withworkers("1", {"-Z1", archive});
  for (const auto& name : inway) ordered.emplace_back(listing.out.find(name + "\n"), name);
  std::sort(ordered.begin(), ordered.end());
  std::vector<std::string> names;
  for (const auto& [at, name] : ordered) {
    ASSERT_NE(at, std::string::npos) << name;
    names.push_back(name);
  }
  // The progress to a file, or on the terminal with the questions.
  for (const bool tofile : {true, false}) {
    TempDir d;
    const Session one = answered("1", d.file("one"), archive, names, tofile);
    const Session many = answered("8", d.file("many"), archive, names, tofile);
    EXPECT_EQ(one.status, many.status);
    EXPECT_EQ(one.terminal, many.terminal);
    EXPECT_EQ(one.out, many.out);
    EXPECT_EQ(one.tree, many.tree);
    EXPECT_NE(one.tree.find(names[2] + ".renamed"), std::string::npos) << one.tree;
    EXPECT_NE((tofile ? one.out : one.terminal).find("inflating: tree/d7/s0/f7.txt"), std::string::npos);
  }
}

// A later entry of the same name is newer than the earlier one, whose file
// a worker may still be writing: -u compares it with the earlier entry's
// time, as a single-threaded run does, not with the time of writing.
TEST(WorkersDuplicates, UpdateComparesWithTheEarlierEntrysTime) {
  TempDir d;
  auto made = python(R"(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:
    for i, (stamp, body) in enumerate([((2001, 1, 1, 0, 0, 0), 'older ' * 5000),
                                       ((2002, 1, 1, 0, 0, 0), 'newer ' * 5000)]):
        z.writestr(zipfile.ZipInfo('dup', stamp), body)
)", {d.file("dup.zip")});
  if (made.status != 0) GTEST_SKIP() << "needs Python: " << made.err;
  for (const char* workers : {"1", "8"}) {
    const std::string where = d.file(std::string("x") + workers);
    fs::create_directories(where);
    RunResult r = withworkers(workers, {"-uo", d.file("dup.zip")}, where);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(readfile(where + "/dup").substr(0, 6), "newer ") << workers;
  }
}

// Writes that fail past a file-size limit (its signal ignored): the same
// questions at the same places, answered to go on or to stop, the same
// messages, status and files left behind.
TEST(WorkersWriteErrors, SameQuestionsAndTreeAsOneWorker) {
  TempDir d;
  const std::string tree = d.file("w");
  for (int i = 0; i < 400; ++i) {
    const std::string sub = tree + "/d" + std::to_string(i / 50);
    fs::create_directories(sub);
    const bool big = i == 60 || i == 61 || i == 250;
    std::string body = content(i).substr(0, 3000);
    if (big) body = std::string(90000, 'x') + content(3 * i);
    ASSERT_TRUE(writefile(sub + "/f" + std::to_string(i) + (i == 61 ? ".gz" : ".txt"), body));
  }
  RunOptions o;
  o.cwd = d.path();
  ASSERT_EQ(run(arvikpath(), {"-rqy", "-n", ".gz", "w.zip", "w"}, o).status, 0);
  // The last case extracts with -o over files that are there already:
  // stopping at the first error must leave the later ones as they were.
  const struct {
    const char* answers;
    bool over;
  } cases[] = {{"y\ny\ny\ny\n", false}, {"y\nn\n", false}, {"n\n", false}, {"n\n", true}};
  for (const auto& [answers, over] : cases) {
    std::string tree[2];
    RunResult res[2];
    for (int k = 0; k < 2; ++k) {
      const std::string where = d.file("out" + std::to_string(k));
      fs::remove_all(where);
      fs::create_directories(where);
      if (over)
        for (int i = 0; i < 400; ++i) {
          const std::string sub = where + "/w/d" + std::to_string(i / 50);
          fs::create_directories(sub);
          const std::string name = sub + "/f" + std::to_string(i) + (i == 61 ? ".gz" : ".txt");
          ASSERT_TRUE(writefile(name, "old\n"));
          // One fixed time, so that the files a stop leaves compare alike.
          const struct timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
          ASSERT_EQ(::utimensat(AT_FDCWD, name.c_str(), times, 0), 0);
        }
      RunOptions limited;
      limited.cwd = where;
      limited.input = answers;
      limited.setenv = {{"RAVLIN_WORKERS", k == 0 ? "1" : "8"}};
      const std::string options = over ? " -o" : "";
      res[k] = run("/bin/sh",
                   {"-c", "ulimit -f 100; trap '' XFSZ; exec " + ravlinpath() + options + " ../w.zip"},
                   limited);
      // A pass that stops leaves its directories with the time of their
      // last change, not the entries' times.
      tree[k] = describe(where, {}, answers[std::strlen(answers) - 2] != 'n');
    }
    EXPECT_EQ(res[0].status, res[1].status) << answers;
    EXPECT_EQ(res[0].out, res[1].out) << answers;
    EXPECT_EQ(res[0].err, res[1].err) << answers;
    EXPECT_EQ(tree[0], tree[1]) << answers;
    EXPECT_NE(res[0].err.find(".txt:  write error (disk full?).  Continue? (y/n/^C) "), std::string::npos)
        << res[0].err;
  }
}

// A worker's write fails on a large entry while the coordinator goes on to
// a directory entry and a file in it, which one worker never reaches: once
// the pass stops there, what the coordinator made meanwhile is removed.
TEST(WorkersWriteErrors, StopUndoesWhatTheCoordinatorMadeBehindTheFailure) {
  TempDir d;
  std::string big;
  for (int i = 0; big.size() < (24u << 20); ++i) big += content(3 * i + 1);
  ASSERT_TRUE(writefile(d.file("big.txt"), big));
  fs::create_directories(d.file("later/sub"));
  ASSERT_TRUE(writefile(d.file("later/sub/f.txt"), "after the failure\n"));
  RunOptions o;
  o.cwd = d.path();
  ASSERT_EQ(run(arvikpath(), {"-rq", "w.zip", "big.txt", "later"}, o).status, 0);
  std::string tree[2];
  RunResult res[2];
  for (int k = 0; k < 2; ++k) {
    const std::string where = d.file("out" + std::to_string(k));
    fs::create_directories(where);
    RunOptions limited;
    limited.cwd = where;
    limited.input = "n\n";
    limited.setenv = {{"RAVLIN_WORKERS", k == 0 ? "1" : "8"}};
    res[k] = run("/bin/sh", {"-c", "ulimit -f 100; trap '' XFSZ; exec " + ravlinpath() + " ../w.zip"}, limited);
    tree[k] = describe(where, {}, false);
    EXPECT_FALSE(fs::exists(where + "/later")) << k;
  }
  EXPECT_EQ(res[0].status, res[1].status);
  EXPECT_EQ(res[0].err, res[1].err);
  EXPECT_EQ(tree[0], tree[1]);
  EXPECT_NE(res[1].err.find("big.txt:  write error (disk full?).  Continue? (y/n/^C) "), std::string::npos)
      << res[1].err;
}

// A small file system of its own, mounted for the test (it needs the right
// to mount; without it the test is skipped) and unmounted with everything
// in it when the object goes away.
class SmallDisk {
 public:
  SmallDisk(const std::string& where, const char* size) : where_(where) {
    fs::create_directories(where);
    const std::string options = std::string("size=") + size + ",mode=0755";
    mounted_ = ::mount("tmpfs", where.c_str(), "tmpfs", 0, options.c_str()) == 0;
  }
  ~SmallDisk() {
    if (mounted_) ::umount2(where_.c_str(), MNT_DETACH);
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;
  bool mounted() const { return mounted_; }
  // Empties it for the next run.
  void clear() {
    for (const auto& e : fs::directory_iterator(where_)) fs::remove_all(e.path());
  }

 private:
  std::string where_;
  bool mounted_ = false;
};

// A disk that fills up holds the space of every file made before, so with
// many workers the one whose write fails depends on which of the others
// wrote first, unless the failing entry is tried again alone: the same
// entry fails, with the same question, messages, status and tree as with
// one worker, run after run.
TEST(WorkersWriteErrors, FullDiskStopsWhereOneWorkerStops) {
  TempDir d;
  const std::string tree = d.file("w");
  for (int i = 0; i < 240; ++i) {
    const std::string sub = tree + "/d" + std::to_string(i / 60);
    fs::create_directories(sub);
    // One to three pages of the disk each, and a few larger.
    const std::size_t size = i % 37 == 5 ? 40000 : 1500 + static_cast<std::size_t>((i * 2713) % 9000);
    ASSERT_TRUE(writefile(sub + "/f" + std::to_string(i), content(i).substr(0, 3000) + std::string(size, char('a' + i % 26))));
    // Links, which the coordinator makes while workers write.
    if (i % 20 == 3) {
      ASSERT_EQ(::symlink(("f" + std::to_string(i)).c_str(), (sub + "/l" + std::to_string(i)).c_str()), 0);
    }
  }
  RunOptions o;
  o.cwd = d.path();
  ASSERT_EQ(run(arvikpath(), {"-rqy", "w.zip", "w"}, o).status, 0);
  SmallDisk disk(d.file("disk"), "320k");
  if (!disk.mounted()) GTEST_SKIP() << "cannot mount a file system here";
  for (const char* answers : {"n\n", "y\ny\ny\ny\ny\ny\ny\ny\ny\ny\n"}) {
    std::string first;
    RunResult firstresult;
    for (int k = 0; k < 5; ++k) {
      disk.clear();
      RunOptions limited;
      limited.cwd = d.file("disk");
      limited.input = answers;
      limited.setenv = {{"RAVLIN_WORKERS", k == 0 ? "1" : "8"}};
      const RunResult r = run(ravlinpath(), {"-o", "../w.zip"}, limited);
      const std::string left = describe(d.file("disk"), {}, false);
      if (k == 0) {
        first = left;
        firstresult = r;
        EXPECT_NE(r.err.find("write error (disk full?).  Continue? (y/n/^C) "), std::string::npos) << r.err;
        continue;
      }
      EXPECT_EQ(firstresult.status, r.status) << answers << k;
      EXPECT_EQ(firstresult.out, r.out) << answers << k;
      EXPECT_EQ(firstresult.err, r.err) << answers << k;
      EXPECT_EQ(first, left) << answers << k;
    }
  }
}

// A large bzip2 entry is read from the archive block by block while it is
// decoded; when its write fails on a full disk and it runs again alone, it
// reads its data again from the start, so it fails as a write error, as
// with one worker, not as data that end early.
TEST(WorkersWriteErrors, FullDiskRunsALargeEntryAgainFromItsStart) {
  TempDir d;
  RunOptions o;
  o.cwd = d.path();
  const RunResult made = run("/usr/bin/python3",
                             {"-c",
                              "import zipfile, random\n"
                              "r = random.Random(7)\n"
                              "with zipfile.ZipFile('w.zip', 'w', zipfile.ZIP_BZIP2) as z:\n"
                              "    for i in range(6): z.writestr('s%d.txt' % i, 'small %d\\n' % i * 300)\n"
                              "    z.writestr('big.bin', r.randbytes(3 << 20))\n"},
                             o);
  if (made.status != 0) GTEST_SKIP() << "no python3 with bzip2: " << made.err;
  SmallDisk disk(d.file("disk"), "1m");
  if (!disk.mounted()) GTEST_SKIP() << "cannot mount a file system here";
  RunResult res[2];
  std::string tree[2];
  for (int k = 0; k < 2; ++k) {
    disk.clear();
    RunOptions limited;
    limited.cwd = d.file("disk");
    limited.input = "n\n";
    limited.setenv = {{"RAVLIN_WORKERS", k == 0 ? "1" : "8"}};
    res[k] = run(ravlinpath(), {"../w.zip"}, limited);
    tree[k] = describe(d.file("disk"), {}, false);
  }
  EXPECT_EQ(res[0].status, res[1].status);
  EXPECT_EQ(res[0].out, res[1].out);
  EXPECT_EQ(res[0].err, res[1].err);
  EXPECT_EQ(tree[0], tree[1]);
  EXPECT_NE(res[1].err.find("big.bin:  write error (disk full?).  Continue? (y/n/^C) "), std::string::npos)
      << res[1].err;
}

TEST_F(Workers, StandardOutputKeepsTheEntryOrder) {
  const std::vector<std::string> args = {"-p", "-P", "pw", archive};
  RunResult one = withworkers("1", args);
  RunResult many = withworkers("8", args);
  EXPECT_EQ(one.status, many.status);
  EXPECT_EQ(one.out, many.out);
  EXPECT_EQ(one.err, many.err);
}

}  // namespace

// Long runs of one-byte files in one directory, kept by the coordinator or
// handed out in batches of one directory, with a bad CRC in each run and
// larger entries between them.
TEST(TinyEntries, SayAndLeaveWhatOneWorkerDoes) {
  TempDir d;
  constexpr int PERDIR = 1500;
  for (const char* sub : {"a", "b", "c"}) {
    fs::create_directories(d.file(std::string("tree/") + sub));
    for (int i = 0; i < PERDIR; ++i)
      ASSERT_TRUE(writefile(d.file(std::string("tree/") + sub + "/f" + std::to_string(i)), std::string(1, char('a' + i % 26))));
    ASSERT_TRUE(writefile(d.file(std::string("tree/") + sub + "/zbig"), content(3 * 1111) + content(4001)));
  }
  RunOptions o;
  o.cwd = d.path();
  ASSERT_EQ(run(arvikpath(), {"-rq", "tiny.zip", "tree"}, o).status, 0);
  std::string zip = readfile(d.file("tiny.zip"));
  breakcrc(zip, "tree/a/f700");
  breakcrc(zip, "tree/c/f3");
  ASSERT_TRUE(writefile(d.file("tiny.zip"), zip));
  const std::string archive = d.file("tiny.zip");
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"-t", archive}, {"-tqq", archive}, {"-o", archive}, {"-n", archive}, {"-q", archive, "tree/b/*"}}) {
    std::string tree[2];
    RunResult res[2];
    for (int k = 0; k < 2; ++k) {
      const std::string where = d.file("x" + std::to_string(k));
      fs::remove_all(where);
      fs::create_directories(where + "/tree/b");
      ASSERT_TRUE(writefile(where + "/tree/b/f9", "already here"));
      const struct timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
      ASSERT_EQ(::utimensat(AT_FDCWD, (where + "/tree/b/f9").c_str(), old, 0), 0);
      res[k] = withworkers(k == 0 ? "1" : "8", args, where);
      tree[k] = describe(where, {"/tree/b"});
    }
    EXPECT_EQ(res[0].status, res[1].status) << args[0];
    EXPECT_EQ(res[0].out, res[1].out) << args[0];
    EXPECT_EQ(res[0].err, res[1].err) << args[0];
    EXPECT_EQ(tree[0], tree[1]) << args[0];
    if (args.size() == 2) {
      EXPECT_NE(res[0].out.find("f700"), std::string::npos) << args[0];
    }
  }
}

// Names in directories the run makes are not looked up until an entry has
// used them: a second entry of a name, and a file where a directory was
// made, still find what the first one left, with the questions and
// messages of an existing file.
TEST(FreshDirectories, LaterEntriesFindWhatEarlierOnesMade) {
  TempDir d;
  auto made = python(R"(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:
    for i in range(400):
        z.writestr('new/f%d' % i, ('first %d ' % i) * (1 + i % 700))
    z.writestr('new/sub/', '')
    z.writestr('new/sub/inner', 'inner')
    z.writestr('new/f5', 'second five ' * 300)
    z.writestr('new/f399', 'second last')
    z.writestr('new/sub', 'a file where a directory stands')
    z.writestr('new/f7/below', 'below a file')
)", {d.file("dup.zip")});
  if (made.status != 0) GTEST_SKIP() << "needs Python: " << made.err;
  const struct {
    const char* option;
    const char* answers;
    const char* five;  // how new/f5 begins
  } cases[] = {{"-n", "", "first 5 "}, {"-o", "", "second five "}, {"-q", "n\ny\nn\n", "first 5 "},
               {"-q", "y\nn\ny\n", "second five "}};
  for (const auto& c : cases) {
    RunResult res[2];
    std::string tree[2];
    for (int k = 0; k < 2; ++k) {
      const std::string where = d.file(std::string("x") + std::to_string(k));
      fs::remove_all(where);
      fs::create_directories(where);
      RunOptions o;
      o.cwd = where;
      o.input = c.answers;
      o.setenv = {{"RAVLIN_WORKERS", k == 0 ? "1" : "8"}};
      res[k] = run(ravlinpath(), {c.option, d.file("dup.zip")}, o);
      // "new" has no entry: its time is that of the run's last change in it.
      tree[k] = describe(where, {}, false);
      EXPECT_EQ(readfile(where + "/new/f5").substr(0, std::strlen(c.five)), c.five) << c.option << c.answers;
      EXPECT_TRUE(fs::is_directory(where + "/new/sub")) << c.option;
      EXPECT_FALSE(fs::exists(where + "/new/f7/below")) << c.option;
    }
    EXPECT_EQ(res[0].status, res[1].status) << c.option << c.answers;
    EXPECT_EQ(res[0].out, res[1].out) << c.option << c.answers;
    EXPECT_EQ(res[0].err, res[1].err) << c.option << c.answers;
    EXPECT_EQ(tree[0], tree[1]) << c.option << c.answers;
    EXPECT_NE(res[0].err.find("new/f7 exists but is not directory"), std::string::npos) << res[0].err;
    if (c.answers[0] != '\0') {
      EXPECT_NE(res[0].err.find("replace new/f5? [y]es, [n]o, [A]ll, [N]one, [r]ename: "), std::string::npos)
          << res[0].err;
      EXPECT_NE(res[0].err.find("replace new/f399? "), std::string::npos) << res[0].err;
    }
  }
}
