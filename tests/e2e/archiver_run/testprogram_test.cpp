// Which ravlin arvik -T starts: the one beside the running arvik first, the
// one on PATH only when there is none beside it.
#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>

#include "support/support.h"

using testsupport::RunOptions;
using testsupport::RunResult;
using testsupport::TempDir;
using testsupport::readfile;
using testsupport::writefile;

namespace {

// An executable shell script that leaves a mark file and exits with status.
void fakeravlin(const std::string& path, const std::string& mark, int status) {
  writefile(path, "#!/bin/sh\ntouch '" + mark + "'\nexit " + std::to_string(status) + "\n");
  chmod(path.c_str(), 0755);
}

RunOptions withpath(const TempDir& dir, const std::string& path) {
  RunOptions opts;
  opts.cwd = dir.path();
  opts.setenv.emplace_back("PATH", path);
  return opts;
}

TEST(ArchiverTestProgram, BuildTreeRavlinWithoutPath) {
  TempDir dir;
  writefile(dir.file("a"), "some text\n");
  mkdir(dir.file("empty").c_str(), 0755);
  // PATH names no ravlin at all, and then a broken one: the build tree's
  // own ravlin beside arvik does the test either way.
  for (const std::string& path : {dir.file("empty"), dir.file("broken") + ":/usr/bin:/bin"}) {
    mkdir(dir.file("broken").c_str(), 0755);
    fakeravlin(dir.file("broken/ravlin"), dir.file("broken-ran"), 1);
    std::remove(dir.file("x.zip").c_str());
    RunResult r = testsupport::run(testsupport::arvikpath(), {"-T", "x.zip", "a"}, withpath(dir, path));
    EXPECT_EQ(r.status, 0) << path << r.out << r.err;
    EXPECT_NE(r.out.find("test of x.zip OK"), std::string::npos) << r.out;
    EXPECT_FALSE(testsupport::exists(dir.file("broken-ran")));
  }
}

TEST(ArchiverTestProgram, PathWhenNoneBeside) {
  TempDir dir;
  writefile(dir.file("a"), "some text\n");
  mkdir(dir.file("alone").c_str(), 0755);
  mkdir(dir.file("onpath").c_str(), 0755);
  const std::string lonearvik = dir.file("alone/arvik");
  ASSERT_TRUE(writefile(lonearvik, readfile(testsupport::arvikpath())));
  chmod(lonearvik.c_str(), 0755);
  fakeravlin(dir.file("onpath/ravlin"), dir.file("path-ran"), 0);
  RunResult r = testsupport::run(lonearvik, {"-T", "x.zip", "a"},
                                 withpath(dir, dir.file("onpath") + ":/usr/bin:/bin"));
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(testsupport::exists(dir.file("path-ran")));
  // A directory or a file without execute permission named ravlin beside
  // arvik does not count.
  mkdir(dir.file("alone/ravlin").c_str(), 0755);
  std::remove(dir.file("path-ran").c_str());
  r = testsupport::run(lonearvik, {"-T", "y.zip", "a"},
                         withpath(dir, dir.file("onpath") + ":/usr/bin:/bin"));
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(testsupport::exists(dir.file("path-ran")));
  // Neither beside nor on PATH: the test fails, the archive is not made.
  r = testsupport::run(lonearvik, {"-T", "z.zip", "a"}, withpath(dir, dir.file("alone/ravlin")));
  EXPECT_EQ(r.status, 8) << r.out << r.err;
  EXPECT_NE(r.out.find("test of z.zip FAILED"), std::string::npos) << r.out;
  EXPECT_FALSE(testsupport::exists(dir.file("z.zip")));
}

}  // namespace
