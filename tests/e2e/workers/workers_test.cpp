// Testing and extraction with many workers say and leave exactly what a
// single-threaded run does.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <fcntl.h>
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
std::string describe(const std::string& root, const std::string& precreated) {
  std::vector<std::string> lines;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const std::string path = it->path().string();
    struct stat sb;
    if (::lstat(path.c_str(), &sb) != 0) continue;
    const std::string name = path.substr(root.size());
    const bool timed = S_ISREG(sb.st_mode) || (S_ISDIR(sb.st_mode) && precreated.rfind(name, 0) != 0);
    std::string line = name + " " + std::to_string(sb.st_mode) + " " +
                       (timed ? std::to_string(sb.st_mtime) : "-") + " ";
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
  for (const char* opt : {"-o", "-n"}) {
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
      tree[k] = describe(where, precreated);
    }
    EXPECT_EQ(res[0].status, res[1].status) << opt;
    EXPECT_EQ(res[0].out, res[1].out) << opt;
    EXPECT_EQ(res[0].err, res[1].err) << opt;
    EXPECT_EQ(tree[0], tree[1]) << opt;
    EXPECT_NE(tree[0].find("/tree/link "), std::string::npos);
  }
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
