// Archiving with many workers writes what one worker writes: the same
// archive bytes, lines, messages and status, also to a pipe, on an update
// and with files that cannot be read; an interrupt keeps the old archive.
#include <gtest/gtest.h>

#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <dirent.h>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "e2e/archiver_run/aespeers.h"
#include "e2e/archiver_run/peers.h"
#include "support/support.h"

using namespace testsupport;
using archivertest::arvik;

namespace {

std::uint32_t nextrandom(std::uint32_t& seed) {
  seed = seed * 1664525u + 1013904223u;
  return seed >> 8;
}

std::string text(std::uint32_t& seed, std::size_t size) {
  static const char* words[] = {"alpha ", "beta ", "gamma\n", "delta ", "include ", "struct ", "{\n", "};\n"};
  std::string s;
  while (s.size() < size) s += words[nextrandom(seed) % 8];
  s.resize(size);
  return s;
}

std::string noise(std::uint32_t& seed, std::size_t size) {
  std::string s(size, '\0');
  for (char& c : s) c = static_cast<char>(nextrandom(seed));
  return s;
}

// The archive records access times, and a read moves one that is not
// later than the file's change time: an access time ahead keeps every
// run's times the same.
void aheadaccess(const std::string& name, int flags = 0) {
  struct timespec times[2] = {{std::time(nullptr) + 3600, 0}, {0, UTIME_OMIT}};
  utimensat(AT_FDCWD, name.c_str(), times, flags);
}

void put(const std::string& name, const std::string& data) {
  writefile(name, data);
  aheadaccess(name);
}

// A tree of a few thousand files: text, binary, empty, one file too large
// to be held in memory ahead of its turn, a few more of some MiB, links
// (one dangling), and a FIFO that is left out.
void maketree(const std::string& root, int files) {
  std::uint32_t seed = 12345;
  mkdir(root.c_str(), 0755);
  for (int d = 0; d < 20; ++d) mkdir((root + "/d" + std::to_string(d)).c_str(), 0755);
  for (int i = 0; i < files; ++i) {
    std::string name = root + "/d" + std::to_string(i % 20) + "/f" + std::to_string(i);
    std::size_t size = nextrandom(seed) % 20000;
    switch (i % 5) {
      case 0: put(name + ".bin", noise(seed, size)); break;
      case 1: put(name + ".empty", ""); break;
      case 2: put(name + ".zip", text(seed, size)); break;  // stored by suffix
      default: put(name + ".txt", text(seed, size)); break;
    }
  }
  put(root + "/d3/large.txt", text(seed, 20 << 20));
  put(root + "/d4/medium.bin", noise(seed, 3 << 20));
  put(root + "/d5/medium.txt", text(seed, 5 << 20) + noise(seed, 1 << 20));
  EXPECT_EQ(symlink("../d3/large.txt", (root + "/d1/tolarge").c_str()), 0);
  EXPECT_EQ(symlink("nowhere", (root + "/d2/dangling").c_str()), 0);
  EXPECT_EQ(symlink("../d6", (root + "/d7/todir").c_str()), 0);
  mkfifo((root + "/d8/fifo").c_str(), 0644);
  // Reading a link or listing a directory moves its access time too.
  for (const char* link : {"/d1/tolarge", "/d2/dangling", "/d7/todir"})
    aheadaccess(root + link, AT_SYMLINK_NOFOLLOW);
  for (int d = 0; d < 20; ++d) aheadaccess(root + "/d" + std::to_string(d));
  aheadaccess(root);
}

struct Outcome {
  RunResult run;
  std::string archive;
};

RunOptions withworkers(int workers) {
  RunOptions o;
  o.setenv.emplace_back("ARVIK_WORKERS", std::to_string(workers));
  o.timeoutseconds = 600;
  return o;
}

// Runs arvik with args in dir (archive x.zip unless the output is "-")
// and takes what it left; x.zip is removed afterwards, or put back to old.
Outcome archive(const TempDir& dir, const std::vector<std::string>& args, int workers,
                const std::string& old = {}) {
  if (!old.empty()) writefile(dir.file("x.zip"), old);
  Outcome o;
  o.run = arvik(dir, args, withworkers(workers));
  o.archive = readfile(dir.file("x.zip"));
  unlink(dir.file("x.zip").c_str());
  return o;
}

void expectsame(const Outcome& one, const Outcome& many, const std::string& what) {
  EXPECT_EQ(one.run.status, many.run.status) << what;
  EXPECT_EQ(one.run.err, many.run.err) << what;
  EXPECT_TRUE(one.run.out == many.run.out) << what << ": standard output differs";
  EXPECT_TRUE(one.archive == many.archive) << what << ": archives differ";
}

// A few thousand files; WORKER_TEST_FILES makes the tree smaller where the
// programs run many times slower (the ThreadSanitizer build).
int treefiles() {
  const char* value = std::getenv("WORKER_TEST_FILES");
  const int n = value != nullptr ? std::atoi(value) : 0;
  return n > 0 ? n : 3000;
}

class ArchiverManyWorkers : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    maketree(dir_->file("tree"), treefiles());
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  static TempDir* dir_;
};
TempDir* ArchiverManyWorkers::dir_ = nullptr;

}  // namespace

TEST_F(ArchiverManyWorkers, SameArchiveAtEveryLevel) {
  const std::vector<std::vector<std::string>> cases = {
      {"-0", "-ry", "x.zip", "tree"}, {"-1", "-ry", "x.zip", "tree"}, {"-6", "-r", "x.zip", "tree"},
      {"-9", "-ry", "x.zip", "tree"}, {"-l", "-r", "x.zip", "tree"},  {"-v", "-r", "x.zip", "tree/d1", "tree/d4"},
  };
  for (const auto& args : cases) {
    std::string what = args[0];
    Outcome one = archive(*dir_, args, 1);
    ASSERT_FALSE(one.archive.empty()) << what << one.run.err;
    EXPECT_EQ(one.run.status, 0) << what << one.run.err;
    expectsame(one, archive(*dir_, args, 8), what);
  }
}

TEST_F(ArchiverManyWorkers, SameArchiveToAPipe) {
  const std::vector<std::string> args = {"-ry", "-", "tree"};
  Outcome one = archive(*dir_, args, 1);
  ASSERT_GT(one.run.out.size(), 1000000u) << one.run.err;
  expectsame(one, archive(*dir_, args, 8), "pipe");
}

TEST_F(ArchiverManyWorkers, SameUpdateOfAnOldArchive) {
  // The old archive holds part of the tree; its entries are replaced in
  // place, then the new files follow; -T tests the result.
  RunResult made = arvik(*dir_, {"-rq", "x.zip", "tree/d1", "tree/d2", "tree/d3"}, withworkers(1));
  std::string old = readfile(dir_->file("x.zip"));
  ASSERT_FALSE(old.empty()) << made.err;
  const std::vector<std::string> args = {"-rT", "x.zip", "tree/d2", "tree/d3", "tree/d9"};
  Outcome one = archive(*dir_, args, 1, old);
  EXPECT_NE(one.run.out.find("test of x.zip OK"), std::string::npos) << one.run.out;
  expectsame(one, archive(*dir_, args, 8, old), "update");
}

TEST_F(ArchiverManyWorkers, EncryptedArchivesHoldTheSameEntries) {
  // The encryption headers are random, so only what the entries decrypt
  // to, and every size and offset, can be compared.
  const std::vector<std::string> args = {"-r", "-P", "secret", "x.zip", "tree/d0", "tree/d4", "tree/d5"};
  Outcome one = archive(*dir_, args, 1);
  Outcome many = archive(*dir_, args, 8);
  EXPECT_EQ(one.run.out, many.run.out);
  EXPECT_EQ(one.run.err, many.run.err);
  ASSERT_EQ(one.archive.size(), many.archive.size());
  writefile(dir_->file("one.zip"), one.archive);
  writefile(dir_->file("many.zip"), many.archive);
  RunResult r = python(R"(
import sys, zipfile
def entries(name):
    z = zipfile.ZipFile(name)
    z.setpassword(b'secret')
    return [(i.filename, i.CRC, i.compress_type, i.compress_size, i.file_size, i.header_offset,
             i.flag_bits, z.read(i)) for i in z.infolist()]
a, b = entries(sys.argv[1]), entries(sys.argv[2])
print(len(a), a == b)
)", {dir_->file("one.zip"), dir_->file("many.zip")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find(" True"), std::string::npos) << r.out;
}

TEST(ArchiverWorkers, UnreadableFileGivesTheSameMessages) {
  if (::geteuid() != 0 || !havecommand("setpriv")) GTEST_SKIP() << "needs root and setpriv";
  TempDir dir;
  chmod(dir.path().c_str(), 0777);
  maketree(dir.file("tree"), 300);
  std::string locked = dir.file("tree/d3/f103.txt");
  ASSERT_EQ(chmod(locked.c_str(), 0), 0);
  RunOptions opts;
  opts.cwd = dir.path();
  opts.timeoutseconds = 300;
  auto runas = [&](int workers) {
    RunOptions o = opts;
    o.setenv.emplace_back("ARVIK_WORKERS", std::to_string(workers));
    RunResult r = run("/usr/bin/setpriv", {"--reuid=65534", "--regid=65534", "--clear-groups", arvikpath(), "-r", "-", "tree"}, o);
    return Outcome{r, ""};
  };
  Outcome one = runas(1);
  EXPECT_EQ(one.run.status, 18) << one.run.err;
  EXPECT_NE(one.run.err.find("could not open for reading: tree/d3/f103.txt"), std::string::npos) << one.run.err;
  expectsame(one, runas(8), "unreadable");
}

TEST(ArchiverWorkers, InterruptKeepsTheOldArchive) {
  // The run reads standard input first, while the workers compress the
  // files after it; the interrupt comes meanwhile.
  TempDir dir;
  maketree(dir.file("tree"), 400);
  RunResult made = arvik(dir, {"-q", "x.zip", "tree/d0"}, withworkers(1));
  std::string old = readfile(dir.file("x.zip"));
  ASSERT_FALSE(old.empty()) << made.err;
  int input[2];
  ASSERT_EQ(pipe(input), 0);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(input[0], 0);
    close(input[0]);
    close(input[1]);
    if (chdir(dir.path().c_str()) != 0) _exit(127);
    setenv("ARVIK_WORKERS", "8", 1);
    execl(arvikpath().c_str(), "arvik", "-9rq", "x.zip", "-", "tree", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(input[0]);
  std::string chunk(1 << 16, 'a');
  ASSERT_EQ(write(input[1], chunk.data(), chunk.size()), static_cast<ssize_t>(chunk.size()));
  usleep(300000);
  kill(pid, SIGINT);
  int status = 0;
  waitpid(pid, &status, 0);
  close(input[1]);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 9);
  EXPECT_EQ(readfile(dir.file("x.zip")), old);
  // No temporary archive is left beside it.
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.path().c_str())) {
    while (dirent* e = readdir(d)) names.push_back(e->d_name);
    closedir(d);
  }
  EXPECT_EQ(names.size(), 4u);  // ".", "..", tree, x.zip
}

TEST_F(ArchiverManyWorkers, AesArchivesDifferOnlyInWhatIsEncrypted) {
  // Every entry has a salt of its own, so the stored data differ run to
  // run; everything else is the same, and so is what they decrypt to.
  const std::vector<std::string> args = {"-ry", "-P", "secret", "-E", "x.zip", "tree/d0", "tree/d4", "tree/d5"};
  Outcome one = archive(*dir_, args, 1);
  Outcome many = archive(*dir_, args, 8);
  EXPECT_EQ(one.run.status, 0) << one.run.err;
  EXPECT_EQ(one.run.out, many.run.out);
  EXPECT_EQ(one.run.err, many.run.err);
  EXPECT_FALSE(one.archive == many.archive);
  writefile(dir_->file("one.zip"), one.archive);
  writefile(dir_->file("many.zip"), many.archive);
  const std::string masked = archivertest::withoutdata(dir_->file("one.zip"));
  ASSERT_NE(masked.find(' '), std::string::npos) << masked;
  EXPECT_EQ(masked.size() - masked.find(' '), 66u) << masked;  // " " digest "\n"
  EXPECT_EQ(masked, archivertest::withoutdata(dir_->file("many.zip")));
  // The salts made ahead by threads of their own are never handed out twice.
  const std::string salts = archivertest::saltsdistinct(dir_->file("many.zip"));
  const std::size_t of = salts.find(" of ");
  ASSERT_NE(of, std::string::npos) << salts;
  EXPECT_EQ(salts.substr(0, of), salts.substr(of + 4, salts.size() - of - 5)) << salts;
  EXPECT_GT(std::atoi(salts.c_str()), 50) << salts;
  if (!havecommand("7zz")) GTEST_SKIP() << "7zz is needed to decrypt";
  for (const char* name : {"one", "many"}) {
    RunResult x = archivertest::sevenzipx(dir_->file(std::string(name) + ".zip"), "secret",
                                          dir_->file(std::string("out-") + name));
    EXPECT_EQ(x.status, 0) << name << x.out << x.err;
  }
  EXPECT_EQ(treelisting(dir_->file("out-one")), treelisting(dir_->file("out-many")));
  EXPECT_EQ(treelisting(dir_->file("out-one/tree/d4")), treelisting(dir_->file("tree/d4")));
  removetree(dir_->file("out-one"));
  removetree(dir_->file("out-many"));
}
