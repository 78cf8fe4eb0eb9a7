// A run that fails or is stopped before the new archive is in place leaves
// the old archive exactly as it was.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "e2e/archiver_run/peers.h"
#include "support/support.h"

using namespace archivertest;
using testsupport::TempDir;
using testsupport::readfile;
using testsupport::writefile;

namespace {

// arvik started with a pipe as standard input that the test feeds and
// holds open, so the run can be caught in the middle.
struct Running {
  pid_t pid = -1;
  int input = -1;
  std::string errfile;

  Running(const TempDir& dir, const std::vector<std::string>& args, const std::string& errname = "stderr.txt") {
    errfile = dir.file(errname);
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return;  // not inherited by later runs
    pid = fork();
    if (pid == 0) {
      setsid();
      dup2(fds[0], 0);
      int out = open("/dev/null", O_WRONLY);
      dup2(out, 1);
      int err = open(errfile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(err, 2);
      close(fds[1]);
      if (chdir(dir.path().c_str()) != 0) _exit(126);
      std::vector<char*> argv;
      std::string program = testsupport::arvikpath();
      argv.push_back(program.data());
      std::vector<std::string> copy = args;
      for (auto& a : copy) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(program.c_str(), argv.data());
      _exit(127);
    }
    close(fds[0]);
    input = fds[1];
    signal(SIGPIPE, SIG_IGN);
  }
  void feed(const std::string& data) {
    std::size_t done = 0;
    while (done < data.size()) {
      ssize_t n = write(input, data.data() + done, data.size() - done);
      if (n <= 0) return;
      done += static_cast<std::size_t>(n);
    }
  }
  int stop(int sig) {
    kill(pid, sig);
    return finish();
  }
  // Ends standard input and waits for the run to end on its own.
  int finish() {
    if (input >= 0) close(input);
    input = -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
};

std::vector<std::string> tempfiles(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string n = e->d_name;
      if (n.size() == 8 && n.rfind("ar", 0) == 0) names.push_back(n);
    }
    closedir(d);
  }
  return names;
}

bool waitfor(const std::function<bool()>& cond) {
  for (int i = 0; i < 500; ++i) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

std::string noise(std::size_t n) {
  std::string s(n, '\0');
  std::uint32_t x = 12345;
  for (auto& c : s) {
    x = x * 1103515245 + 12345;
    c = static_cast<char>(x >> 23);
  }
  return s;
}

// arvik started in dir with args, standard error to errname there and no
// input; keep is a descriptor the child must not hold open.
pid_t startarvik(const TempDir& dir, const std::vector<std::string>& args, const std::string& errname, int keep) {
  pid_t pid = fork();
  if (pid != 0) return pid;
  int err = open(dir.file(errname).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  dup2(err, 2);
  int null = open("/dev/null", O_RDWR);
  dup2(null, 0);
  dup2(null, 1);
  if (keep >= 0) close(keep);
  if (chdir(dir.path().c_str()) != 0) _exit(126);
  std::vector<char*> argv;
  std::string program = testsupport::arvikpath();
  argv.push_back(program.data());
  std::vector<std::string> copy = args;
  for (auto& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  execv(program.c_str(), argv.data());
  _exit(127);
}

// The exit status of pid once it has ended by itself within the waitfor
// time, else -1 (it is then still running).
int endedstatus(pid_t pid) {
  int status = 0;
  if (!waitfor([&] { return waitpid(pid, &status, WNOHANG) == pid; })) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::vector<std::string> lockfiles(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string n = e->d_name;
      if (n.find("lock") != std::string::npos) names.push_back(n);
    }
    closedir(d);
  }
  return names;
}

// An archive of two entries to protect.
std::string makeold(const TempDir& dir) {
  writefile(dir.file("a"), "first file\n");
  writefile(dir.file("b"), std::string(5000, 'b'));
  RunResult r = arvik(dir, {"x.zip", "a", "b"});
  EXPECT_EQ(r.status, 0) << r.err;
  return readfile(dir.file("x.zip"));
}

}  // namespace

TEST(ArchiverReliability, InterruptOrKillBeforeReplaceKeepsTheArchive) {
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGKILL}) {
    TempDir dir;
    std::string old = makeold(dir);
    Running run(dir, {"x.zip", "a", "-"});
    run.feed(noise(200000));
    ASSERT_TRUE(waitfor([&] { return !tempfiles(dir.path()).empty(); }));
    int status = run.stop(sig);
    EXPECT_EQ(readfile(dir.file("x.zip")), old) << "signal " << sig;
    if (sig == SIGKILL) {
      EXPECT_EQ(status, 128 + SIGKILL);
    } else {
      EXPECT_EQ(status, 9) << readfile(run.errfile);
      EXPECT_NE(readfile(run.errfile).find("arvik error: Interrupted (aborting)"), std::string::npos);
      EXPECT_TRUE(tempfiles(dir.path()).empty());
    }
  }
}

TEST(ArchiverReliability, InterruptedNewArchiveLeavesNoLockFile) {
  // The lock file that stands for an archive not made yet goes with the
  // run, however it is stopped (but for SIGKILL).
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    TempDir dir;
    writefile(dir.file("a"), "first file\n");
    Running run(dir, {"new.zip", "a", "-"});
    run.feed(noise(200000));
    ASSERT_TRUE(waitfor([&] { return !tempfiles(dir.path()).empty(); }));
    EXPECT_EQ(run.stop(sig), 9) << readfile(run.errfile);
    EXPECT_FALSE(testsupport::exists(dir.file("new.zip")));
    EXPECT_TRUE(lockfiles(dir.path()).empty()) << "signal " << sig << ": " << lockfiles(dir.path()).front();
    EXPECT_TRUE(tempfiles(dir.path()).empty());
  }
}

TEST(ArchiverReliability, AnEntryRunningPastTheEndOfTheFileStopsTheMove) {
  // The local extra length of the only entry points past the end of the
  // file: copying it would come out short and shift every later offset.
  // The run fails before anything is replaced, and the moved file stays.
  TempDir dir;
  auto py = testsupport::python(
      "import zipfile, struct, sys\n"
      "z = zipfile.ZipFile(sys.argv[1], 'w')\n"
      "z.writestr('a', bytes(range(256)) * 2)\n"
      "z.close()\n"
      "d = bytearray(open(sys.argv[1], 'rb').read())\n"
      "struct.pack_into('<H', d, 28, 300)\n"
      "open(sys.argv[1], 'wb').write(d)\n",
      {dir.file("x.zip")});
  ASSERT_EQ(py.status, 0) << py.err;
  const std::string old = readfile(dir.file("x.zip"));
  writefile(dir.file("precious.txt"), "data\n");
  RunResult r = arvik(dir, {"-m", "x.zip", "precious.txt"});
  EXPECT_NE(r.status, 0) << r.out << r.err;
  EXPECT_EQ(readfile(dir.file("x.zip")), old);
  EXPECT_EQ(readfile(dir.file("precious.txt")), "data\n");
  EXPECT_TRUE(tempfiles(dir.path()).empty());
}

TEST(ArchiverReliability, InterruptedAppendInPlaceIsRestored) {
  TempDir dir;
  std::string old = makeold(dir);
  Running run(dir, {"-g", "x.zip", "-"});
  // Standard input's first 4 MiB are read before any of it is compressed,
  // and beyond them a piece is written once it is done and the reading
  // goes on: input is fed until new bytes have reached the archive.
  const std::string chunk = noise(1 << 20);
  bool changed = false;
  for (int i = 0; i < 64 && !changed; ++i) {
    run.feed(chunk);
    changed = readfile(dir.file("x.zip")) != old;
  }
  ASSERT_TRUE(changed || waitfor([&] { return readfile(dir.file("x.zip")) != old; }));
  int status = run.stop(SIGINT);
  EXPECT_EQ(status, 9);
  EXPECT_NE(readfile(run.errfile).find("attempting to restore x.zip to its previous state"), std::string::npos)
      << readfile(run.errfile);
  EXPECT_EQ(readfile(dir.file("x.zip")), old);
  EXPECT_EQ(pycheck(dir.file("x.zip"), {{"a", "first file\n"}, {"b", std::string(5000, 'b')}}), "");
  peersaccept(dir.file("x.zip"));
}

TEST(ArchiverReliability, FullDiskLeavesTheArchive) {
  TempDir dir;
  std::string old = makeold(dir);
  writefile(dir.file("big"), noise(1 << 20));
  std::string mnt = dir.file("small");
  mkdir(mnt.c_str(), 0755);
  if (mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=128k") != 0) GTEST_SKIP() << "cannot mount a small tmpfs";
  RunResult r = arvik(dir, {"-b", mnt, "x.zip", "big"});
  EXPECT_TRUE(r.status == 10 || r.status == 14) << r.status << r.err;
  EXPECT_NE(r.err.find("arvik I/O error"), std::string::npos) << r.err;
  EXPECT_EQ(readfile(dir.file("x.zip")), old);
  EXPECT_TRUE(tempfiles(mnt).empty());
  umount(mnt.c_str());

  // The archive itself on a full file system, appended in place.
  mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=128k");
  writefile(mnt + "/x.zip", old);
  r = arvik(dir, {"-g", mnt + "/x.zip", "big"});
  EXPECT_EQ(r.status, 14) << r.err;
  EXPECT_EQ(readfile(mnt + "/x.zip"), old);

  // Reached through a link, the archive is written through it: a new
  // archive that does not fit is found out before the old one is touched,
  // and the complete new one is left beside.
  EXPECT_EQ(symlink((mnt + "/x.zip").c_str(), dir.file("link.zip").c_str()), 0);
  r = arvik(dir, {"link.zip", "big"});
  EXPECT_EQ(r.status, 14) << r.err;
  EXPECT_NE(r.err.find("new zip file left as: "), std::string::npos) << r.err;
  EXPECT_EQ(readfile(mnt + "/x.zip"), old);
  std::vector<std::string> left = tempfiles(dir.path());
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(pycheck(dir.file(left[0]), {{"a", "first file\n"}, {"b", std::string(5000, 'b')}, {"big", noise(1 << 20)}}), "");
  umount(mnt.c_str());
}

// A file-size limit: the write past it fails like any other, whether the
// new archive is a temporary file or the old one appended in place.
TEST(ArchiverReliability, FileSizeLimitIsAWriteError) {
  for (bool inplace : {false, true}) {
    TempDir dir;
    std::string old = makeold(dir);
    writefile(dir.file("big"), noise(1 << 20));
    RunOptions o;
    o.filesizelimit = 256 * 1024;
    std::vector<std::string> args{"x.zip", "big"};
    if (inplace) args.insert(args.begin(), "-g");
    RunResult r = arvik(dir, args, o);
    EXPECT_EQ(r.status, 14) << inplace << r.err;
    EXPECT_NE(r.err.find("arvik I/O error: File too large\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("arvik error: Output file write failure (write error on zip file)\n"),
              std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("attempting to restore") != std::string::npos, inplace) << r.err;
    EXPECT_EQ(readfile(dir.file("x.zip")), old) << inplace;
    EXPECT_TRUE(tempfiles(dir.path()).empty()) << inplace;
  }
}

TEST(ArchiverReliability, WriteErrorOnStandardOutput) {
  TempDir dir;
  writefile(dir.file("big"), noise(100000));
  RunResult r = testsupport::run("/bin/sh", {"-c", "'" + testsupport::arvikpath() + "' - big > /dev/full"}, inside(dir));
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.err.find("arvik error:"), std::string::npos) << r.err;
}

// A FIFO, device or socket is never opened in a way that waits, and never
// replaced: as the archive it is refused; as the file of an old entry
// under -u the entry is copied over.
TEST(ArchiverReliability, SpecialFilesNeverBlockTheRun) {
  TempDir dir;
  writefile(dir.file("a"), "first file\n");
  ASSERT_EQ(mkfifo(dir.file("f.zip").c_str(), 0644), 0);
  RunOptions quick;
  quick.timeoutseconds = 10;
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"f.zip", "a"}, {"-b", dir.path(), "f.zip", "a"}, {"-A", "/dev/null", "a"}}) {
    RunResult r = arvik(dir, args, quick);
    EXPECT_FALSE(r.timedout) << args[0];
    EXPECT_EQ(r.status, 15) << r.err;
    EXPECT_NE(r.err.find("arvik error: Could not create output file ("), std::string::npos) << r.err;
  }
  struct stat sb;
  ASSERT_EQ(lstat(dir.file("f.zip").c_str(), &sb), 0);
  EXPECT_TRUE(S_ISFIFO(sb.st_mode));
  ASSERT_EQ(stat("/dev/null", &sb), 0);
  EXPECT_TRUE(S_ISCHR(sb.st_mode));
  EXPECT_TRUE(tempfiles(dir.path()).empty());

  std::string old = makeold(dir);
  unlink(dir.file("a").c_str());
  ASSERT_EQ(mkfifo(dir.file("a").c_str(), 0644), 0);
  settime(dir.file("a"), time(nullptr) + 100);  // newer than its entry
  RunResult r = arvik(dir, {"-u", "x.zip"}, quick);
  EXPECT_FALSE(r.timedout);
  EXPECT_EQ(r.status, 18) << r.err;
  EXPECT_NE(r.err.find("could not open for reading: a"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("will just copy entry over: a"), std::string::npos) << r.err;
  EXPECT_EQ(pycheck(dir.file("x.zip"), {{"a", "first file\n"}, {"b", std::string(5000, 'b')}}), "");
}

// A file whose reading fails (memory of a process: "Input/output error" at
// offset 0) is never stored as if it had been read, and -m keeps it: a new
// file is left out, an old entry is copied over as it was, and on standard
// output, where nothing can be taken back, the run fails.
TEST(ArchiverReliability, FileThatCannotBeReadIsNeitherStoredNorMoved) {
  const std::string unreadable = "/proc/self/mem";
  int probe = open(unreadable.c_str(), O_RDONLY);
  char byte;
  bool fails = probe >= 0 && read(probe, &byte, 1) < 0;
  if (probe >= 0) close(probe);
  if (!fails) GTEST_SKIP() << unreadable << " can be read here";

  TempDir dir;
  writefile(dir.file("keep"), "kept\n");
  RunResult r = arvik(dir, {"-m", "x.zip", unreadable, "keep"});
  EXPECT_EQ(r.status, 11) << r.err;
  EXPECT_NE(r.err.find("could not read input file: proc/self/mem"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("not stored, could not be read to its end: proc/self/mem"), std::string::npos)
      << r.err;
  EXPECT_FALSE(testsupport::exists(dir.file("keep")));  // stored whole, so moved
  EXPECT_EQ(pycheck(dir.file("x.zip"), {{"keep", "kept\n"}}), "");

  testsupport::ZipBuilder old;
  old.addstored("proc/self/mem", "old entry");
  old.finish();
  ASSERT_TRUE(old.save(dir.file("y.zip")));
  r = arvik(dir, {"-m", "y.zip", unreadable});
  EXPECT_EQ(r.status, 11) << r.err;
  EXPECT_NE(r.err.find("will just copy entry over: proc/self/mem"), std::string::npos) << r.err;
  EXPECT_EQ(pycheck(dir.file("y.zip"), {{"proc/self/mem", "old entry"}}), "");

  r = testsupport::run("/bin/sh", {"-c", "'" + testsupport::arvikpath() + "' - " + unreadable + " | cat >/dev/null"},
                       inside(dir));
  EXPECT_NE(r.err.find("arvik error: Input file read failure (was zipping proc/self/mem)"),
            std::string::npos)
      << r.err;
  EXPECT_TRUE(tempfiles(dir.path()).empty());
}

// An interrupt while the new archive is copied through a link into the old
// one's place: the copy is finished first, so the archive is complete,
// never half old and half new.
TEST(ArchiverReliability, InterruptWhileReplacingThroughALink) {
  TempDir dir;
  std::string old = makeold(dir);
  ASSERT_EQ(rename(dir.file("x.zip").c_str(), dir.file("real.zip").c_str()), 0);
  ASSERT_EQ(symlink("real.zip", dir.file("x.zip").c_str()), 0);
  writefile(dir.file("big"), noise(48 << 20));
  pid_t pid = fork();
  if (pid == 0) {
    setsid();
    int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
    if (chdir(dir.path().c_str()) != 0) _exit(126);
    execl(testsupport::arvikpath().c_str(), "arvik", "-0", "x.zip", "big", static_cast<char*>(nullptr));
    _exit(127);
  }
  // The old archive grows to the new size once the copy into it starts.
  bool caught = waitfor([&] {
    struct stat sb;
    return stat(dir.file("real.zip").c_str(), &sb) == 0 && sb.st_size > static_cast<off_t>(old.size());
  });
  kill(pid, SIGINT);
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  std::string now = readfile(dir.file("real.zip"));
  if (now == old) {
    EXPECT_FALSE(caught);
    return;
  }
  EXPECT_EQ(pycheck(dir.file("real.zip"), {{"a", "first file\n"}, {"b", std::string(5000, 'b')}, {"big", noise(48 << 20)}}),
            "");
  EXPECT_TRUE(tempfiles(dir.path()).empty());
}

// While it is written the temporary archive is the owner's alone; the new
// archive gets the old one's permissions (a new one those of a new file).
TEST(ArchiverReliability, TemporaryArchiveIsPrivateUntilFinished) {
  TempDir dir;
  makeold(dir);
  ASSERT_EQ(chmod(dir.file("x.zip").c_str(), 0644), 0);
  Running run(dir, {"x.zip", "a", "-"});
  run.feed(noise(200000));
  ASSERT_TRUE(waitfor([&] { return !tempfiles(dir.path()).empty(); }));
  struct stat sb;
  ASSERT_EQ(stat(dir.file(tempfiles(dir.path())[0]).c_str(), &sb), 0);
  EXPECT_EQ(sb.st_mode & 07777, 0600u);
  EXPECT_EQ(run.finish(), 0) << readfile(run.errfile);
  ASSERT_EQ(stat(dir.file("x.zip").c_str(), &sb), 0);
  EXPECT_EQ(sb.st_mode & 07777, 0644u);

  mode_t old = umask(027);
  RunResult r = arvik(dir, {"-b", dir.path(), "new.zip", "a"});
  umask(old);
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(stat(dir.file("new.zip").c_str(), &sb), 0);
  EXPECT_EQ(sb.st_mode & 07777, 0640u);
}

// Two runs on one archive: the second waits for the first to end, then
// works on the archive the first one left, so no addition is lost.
TEST(ArchiverReliability, ASecondRunWaitsForTheFirst) {
  for (bool exists : {true, false}) {
    TempDir dir;
    if (exists) makeold(dir);
    writefile(dir.file("a"), "first file\n");
    writefile(dir.file("c"), "third file\n");
    Running first(dir, {exists ? "-g" : "-q", "x.zip", "-"});
    first.feed(noise(100000));
    // The first run holds the lock once it has read the archive.
    ASSERT_TRUE(waitfor([&] { return !tempfiles(dir.path()).empty() || exists; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    pid_t second = fork();
    if (second == 0) {
      int err = open(dir.file("second.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(err, 2);
      int null = open("/dev/null", O_RDWR);
      dup2(null, 0);
      dup2(null, 1);
      close(first.input);  // the first run's input must end when the test closes it
      if (chdir(dir.path().c_str()) != 0) _exit(126);
      execl(testsupport::arvikpath().c_str(), "arvik", "x.zip", "c", static_cast<char*>(nullptr));
      _exit(127);
    }
    EXPECT_TRUE(waitfor([&] { return readfile(dir.file("second.txt")).find("waiting") != std::string::npos; }))
        << readfile(dir.file("second.txt"));
    EXPECT_EQ(readfile(dir.file("second.txt")), "arvik: waiting for another run on x.zip to finish\n");
    int status = 0;
    EXPECT_EQ(waitpid(second, &status, WNOHANG), 0);  // still waiting
    first.feed(noise(1000));
    EXPECT_EQ(first.finish(), 0) << readfile(first.errfile);
    waitpid(second, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << readfile(dir.file("second.txt"));
    std::vector<std::pair<std::string, std::string>> want;
    if (exists) want = {{"a", "first file\n"}, {"b", std::string(5000, 'b')}};
    want.push_back({"-", noise(100000) + noise(1000)});
    want.push_back({"c", "third file\n"});
    EXPECT_EQ(pycheck(dir.file("x.zip"), want), "") << exists;
  }
}

// Runs on different archives never wait for each other, also while the
// archives are new in one directory; nothing of the lock stays behind, it
// is never archived, and a lock file left by a killed run is taken over.
TEST(ArchiverReliability, RunsOnOtherNewArchivesDoNotWait) {
  TempDir dir;
  writefile(dir.file("c"), "third file\n");
  Running first(dir, {"-q", "x.zip", "-"});
  first.feed(noise(100000));
  ASSERT_TRUE(waitfor([&] { return !tempfiles(dir.path()).empty(); }));
  pid_t other = startarvik(dir, {"-q", "y.zip", "c"}, "other.txt", first.input);
  int status = endedstatus(other);
  if (status < 0) {
    first.finish();
    waitpid(other, nullptr, 0);
  }
  EXPECT_EQ(status, 0) << readfile(dir.file("other.txt"));
  EXPECT_EQ(readfile(dir.file("other.txt")), "");
  first.feed(noise(1000));
  EXPECT_EQ(first.finish(), 0) << readfile(first.errfile);
  EXPECT_EQ(pycheck(dir.file("x.zip"), {{"-", noise(100000) + noise(1000)}}), "");
  EXPECT_EQ(pycheck(dir.file("y.zip"), {{"c", "third file\n"}}), "");
  EXPECT_EQ(lockfiles(dir.path()), std::vector<std::string>{});

  TempDir tree;
  writefile(tree.file("c"), "third file\n");
  writefile(tree.file(".z.zip.arvik-lock"), "");  // left by a killed run
  RunResult r = arvik(tree, {"-q", "-r", "new.zip", "."});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(pycheck(tree.file("new.zip"), {{"c", "third file\n"}, {".z.zip.arvik-lock", ""}}), "");
  r = arvik(tree, {"-q", "z.zip", "c"});
  ASSERT_EQ(r.status, 0) << r.err;
  r = arvik(tree, {"-q", "gone.zip", "missing"});  // fails: nothing to do
  EXPECT_NE(r.status, 0);
  EXPECT_EQ(lockfiles(tree.path()), std::vector<std::string>{});
}

// Three runs adding to one archive: the second waits for the first and
// then works on the archive the first put in place, so the third, begun
// after the first has ended, waits for the second. All three additions stay.
TEST(ArchiverReliability, ThreeRunsOnOneArchiveTakeTurns) {
  TempDir dir;
  makeold(dir);
  writefile(dir.file("a1"), "first\n");
  writefile(dir.file("a2"), "second\n");
  writefile(dir.file("a3"), "third\n");
  Running first(dir, {"-q", "x.zip", "a1", "-"}, "first.txt");
  first.feed(noise(100000));
  ASSERT_TRUE(waitfor([&] { return !tempfiles(dir.path()).empty(); }));
  Running second(dir, {"-q", "x.zip", "a2", "-"}, "second.txt");
  EXPECT_TRUE(waitfor([&] { return readfile(second.errfile).find("waiting") != std::string::npos; }));
  EXPECT_EQ(first.finish(), 0) << readfile(first.errfile);
  // The second run has read the first one's archive and is writing its own.
  ASSERT_TRUE(waitfor([&] { return !tempfiles(dir.path()).empty(); }));
  pid_t third = startarvik(dir, {"-q", "x.zip", "a3"}, "third.txt", second.input);
  EXPECT_TRUE(waitfor([&] { return readfile(dir.file("third.txt")).find("waiting") != std::string::npos; }))
      << readfile(dir.file("third.txt"));
  second.feed(noise(2000));
  EXPECT_EQ(second.finish(), 0) << readfile(second.errfile);
  int status = 0;
  waitpid(third, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << readfile(dir.file("third.txt"));
  EXPECT_EQ(pycheck(dir.file("x.zip"), {{"a", "first file\n"},
                                        {"b", std::string(5000, 'b')},
                                        {"a1", "first\n"},
                                        {"-", noise(2000)},
                                        {"a2", "second\n"},
                                        {"a3", "third\n"}}),
            "");
}

// SIGINT at any moment of a run: the handler never corrupts the heap, the
// status is never 0 unless the run had finished, and the archive is either
// the old one or the complete new one.
TEST(ArchiverReliability, InterruptAtAnyMomentLeavesOldOrNew) {
  TempDir dir;
  std::string old = makeold(dir);
  writefile(dir.file("big"), noise(400000));
  std::srand(7);
  for (int i = 0; i < 40; ++i) {
    writefile(dir.file("x.zip"), old);
    pid_t pid = fork();
    if (pid == 0) {
      setsid();
      int err = open(dir.file("err.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(err, 2);
      int null = open("/dev/null", O_RDWR);
      dup2(null, 0);
      dup2(null, 1);
      if (chdir(dir.path().c_str()) != 0) _exit(126);
      std::string ravlin = testsupport::ravlinpath();
      std::string path = ravlin.substr(0, ravlin.rfind('/')) + ":/usr/bin:/bin";
      setenv("PATH", path.c_str(), 1);
      const char* grow = i % 2 ? "-g" : "-T";
      execl(testsupport::arvikpath().c_str(), "arvik", grow, "x.zip", "big", static_cast<char*>(nullptr));
      _exit(127);
    }
    usleep(static_cast<useconds_t>(std::rand() % 60000));
    kill(pid, SIGINT);
    usleep(static_cast<useconds_t>(std::rand() % 2000));
    kill(pid, SIGINT);  // a second one, perhaps during the undoing
    int status = 0;
    waitpid(pid, &status, 0);
    std::string err = readfile(dir.file("err.txt"));
    if (WIFSIGNALED(status)) {
      // Before the handler is installed the signal ends the program
      // outright; nothing has been read or written yet.
      EXPECT_EQ(WTERMSIG(status), SIGINT);
      EXPECT_EQ(readfile(dir.file("x.zip")), old);
      continue;
    }
    int code = WEXITSTATUS(status);
    std::string now = readfile(dir.file("x.zip"));
    bool updated = err.find("x.zip was updated") != std::string::npos;
    if (code == 0 || updated) {
      EXPECT_EQ(pycheck(dir.file("x.zip"), {{"a", "first file\n"}, {"b", std::string(5000, 'b')}, {"big", noise(400000)}}), "")
          << i << err;
    } else {
      EXPECT_EQ(code, 9) << i << err;
      EXPECT_EQ(now, old) << i << err;
    }
    EXPECT_EQ(err.find("free"), std::string::npos) << err;
    EXPECT_TRUE(tempfiles(dir.path()).empty()) << i;
  }
}

// Reached through a symbolic link, the archive the link leads to is
// replaced by a rename beside it: the link stays, and at no moment is the
// old archive partly overwritten.
TEST(ArchiverReliability, ArchiveBehindASymbolicLinkIsRenamedBesideItsTarget) {
  TempDir dir;
  makeold(dir);
  mkdir(dir.file("store").c_str(), 0755);
  ASSERT_EQ(rename(dir.file("x.zip").c_str(), dir.file("store/real.zip").c_str()), 0);
  ASSERT_EQ(symlink("store/real.zip", dir.file("x.zip").c_str()), 0);
  struct stat before, after, link;
  ASSERT_EQ(stat(dir.file("store/real.zip").c_str(), &before), 0);
  writefile(dir.file("c"), "third\n");
  RunResult r = arvik(dir, {"x.zip", "c"});
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(lstat(dir.file("x.zip").c_str(), &link), 0);
  EXPECT_TRUE(S_ISLNK(link.st_mode));
  ASSERT_EQ(stat(dir.file("store/real.zip").c_str(), &after), 0);
  EXPECT_NE(after.st_ino, before.st_ino);  // a new file, renamed into place
  EXPECT_EQ(pycheck(dir.file("store/real.zip"), {{"a", "first file\n"}, {"b", std::string(5000, 'b')}, {"c", "third\n"}}), "");
  EXPECT_TRUE(tempfiles(dir.path()).empty());
  EXPECT_TRUE(tempfiles(dir.file("store")).empty());
}

// A file with several names is copied into; the complete new archive is
// put beside it first, so when the copy fails, what is left (and named)
// lies next to the archive, not in the -b directory.
TEST(ArchiverReliability, HardLinkedArchiveKeepsACompleteCopyBesideIt) {
  TempDir dir;
  std::string old = makeold(dir);
  std::string mnt = dir.file("small");
  mkdir(mnt.c_str(), 0755);
  if (mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=1m") != 0) GTEST_SKIP() << "cannot mount a small tmpfs";
  writefile(mnt + "/x.zip", old);
  ASSERT_EQ(link((mnt + "/x.zip").c_str(), (mnt + "/y.zip").c_str()), 0);
  writefile(dir.file("big"), noise(600000));
  std::string temps = dir.file("temps");
  mkdir(temps.c_str(), 0755);
  RunResult r = arvik(dir, {"-0", "-b", temps, mnt + "/x.zip", "big"});
  EXPECT_EQ(r.status, 14) << r.err;
  EXPECT_EQ(readfile(mnt + "/x.zip"), old);
  std::vector<std::string> left = tempfiles(mnt);
  ASSERT_EQ(left.size(), 1u) << r.err;
  EXPECT_NE(r.err.find("new zip file left as: " + mnt + "/" + left[0]), std::string::npos) << r.err;
  EXPECT_TRUE(tempfiles(temps).empty());
  EXPECT_EQ(pycheck(mnt + "/" + left[0], {{"a", "first file\n"}, {"b", std::string(5000, 'b')}, {"big", noise(600000)}}), "");
  umount(mnt.c_str());
}
