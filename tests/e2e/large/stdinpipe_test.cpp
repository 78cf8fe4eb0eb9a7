// A gibibyte archive through a pipe: the same test result and extraction as
// from the file, with the memory of the run as small as for a small archive
// (the copy goes to a temporary file, which is gone afterwards).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "e2e/large/largehelpers.h"
#include "support/support.h"

using testsupport::TempDir;

namespace {

using largetest::GIB;

struct ShellRun {
  int status = -1;
  long maxrsskib = -1;  // of the shell, which becomes ravlin
  std::string out;
};

// Runs command in dir with TMPDIR as given; stdout into a file.
ShellRun runshell(const TempDir& dir, const std::string& tmpdir, const std::string& command) {
  ShellRun result;
  const std::string outfile = dir.file("stdout.txt");
  pid_t pid = fork();
  if (pid < 0) return result;
  if (pid == 0) {
    if (chdir(dir.path().c_str()) != 0) _exit(126);
    setenv("TMPDIR", tmpdir.c_str(), 1);
    for (const char* name : {"RAVLIN", "RAVLINOPT", "RAVLIN_WORKERS"}) unsetenv(name);
    const std::string full = command + " > '" + outfile + "' 2>&1";
    execl("/bin/sh", "sh", "-c", full.c_str(), RAVLIN_PATH, static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  struct rusage usage {};
  if (wait4(pid, &status, 0, &usage) != pid) return result;
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  result.maxrsskib = usage.ru_maxrss;
  result.out = testsupport::readfile(outfile);
  return result;
}

// big.zip in dir: a sparse gibibyte file stored, ending in "the end\n";
// spool, the empty directory the copies of the pipe go to.
void makearchive(const TempDir& dir, const std::string& spool) {
  largetest::sparse(dir.file("huge"), GIB, "the end\n");
  testsupport::RunOptions inside;
  inside.cwd = dir.path();
  inside.timeoutseconds = 600;
  auto made = testsupport::run(testsupport::arvikpath(), {"-q", "-0", "big.zip", "huge"}, inside);
  ASSERT_EQ(made.status, 0) << made.err;
  ASSERT_EQ(unlink(dir.file("huge").c_str()), 0);
  ASSERT_EQ(mkdir(spool.c_str(), 0700), 0);
}

// The pipe's run says what the file's says, with "-" for the archive name.
void expectsameoutput(const ShellRun& file, const ShellRun& pipe) {
  EXPECT_EQ(file.status, 0) << file.out;
  EXPECT_EQ(pipe.status, 0) << pipe.out;
  std::string expected = file.out;
  for (std::size_t at; (at = expected.find("big.zip")) != std::string::npos;)
    expected.replace(at, 7, "-");
  EXPECT_EQ(pipe.out, expected);
}

TEST(LargeStream, GibibyteArchiveThroughAPipeTestsAsTheFileWithFlatMemory) {
  TempDir dir;
  if (!largetest::roomfor(dir, 3 * GIB)) GTEST_SKIP() << "needs 3 GiB of free disk";
  const std::string spool = dir.file("spool");
  ASSERT_NO_FATAL_FAILURE(makearchive(dir, spool));

  ShellRun file = runshell(dir, spool, "exec \"$0\" -t big.zip");
  ShellRun pipe = runshell(dir, spool, "cat big.zip | exec \"$0\" -t -");
  expectsameoutput(file, pipe);
  // Flat: far below the archive's size, and close to the run on the file.
  EXPECT_LT(pipe.maxrsskib, 64 * 1024);
  EXPECT_LT(pipe.maxrsskib, file.maxrsskib + 8 * 1024);
  EXPECT_EQ(testsupport::treelisting(spool), "");
}

TEST(LargeStream, GibibyteArchiveThroughAPipeExtractsAsTheFileWithFlatMemory) {
  TempDir dir;
  if (!largetest::roomfor(dir, 5 * GIB)) GTEST_SKIP() << "needs 5 GiB of free disk";
  const std::string spool = dir.file("spool");
  ASSERT_NO_FATAL_FAILURE(makearchive(dir, spool));

  ShellRun file = runshell(dir, spool, "exec \"$0\" -d fromfile big.zip");
  struct stat filemade {};
  EXPECT_EQ(stat(dir.file("fromfile/huge").c_str(), &filemade), 0);
  testsupport::removetree(dir.file("fromfile"));
  ShellRun pipe = runshell(dir, spool, "cat big.zip | exec \"$0\" -d fromfile -");
  expectsameoutput(file, pipe);
  struct stat pipemade {};
  EXPECT_EQ(stat(dir.file("fromfile/huge").c_str(), &pipemade), 0);
  EXPECT_EQ(pipemade.st_size, filemade.st_size);
  EXPECT_EQ(pipemade.st_mode, filemade.st_mode);
  EXPECT_EQ(pipemade.st_mtime, filemade.st_mtime);
  std::string tail(8, '\0');
  const int extracted = open(dir.file("fromfile/huge").c_str(), O_RDONLY);
  EXPECT_EQ(pread(extracted, tail.data(), tail.size(), static_cast<off_t>(GIB - 8)), 8);
  close(extracted);
  EXPECT_EQ(tail, "the end\n");
  EXPECT_LT(pipe.maxrsskib, 64 * 1024);
  EXPECT_LT(pipe.maxrsskib, file.maxrsskib + 8 * 1024);
  EXPECT_EQ(testsupport::treelisting(spool), "");
}

}  // namespace
