// An extraction stopped by a signal leaves no file that looks complete:
// whatever was still being written, by the coordinator or by a worker, is
// dated at the epoch, so that -u and -f extract it again.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "support/support.h"

extern char** environ;

using namespace testsupport;

namespace {

constexpr int ENTRIES = 8;
// Has to be a whole number of MiB: the script compresses size >> 20 chunks of 1 MiB, here 64, yet
// writes size itself into the headers, so a remainder would make the two disagree.
constexpr long long ENTRYSIZE = 64LL << 20;  // zeros: long to write, short to store

// ENTRIES deflated entries big0 ... big7 of ENTRYSIZE zero bytes each,
// sharing one deflate stream.
void makearchive(const std::string& path) {
  // The data are compressed once as raw deflate (window bits -15, no zlib header), then repeated
  // behind each local header; only the name and offset change. The DOS date 45 << 9 | 1 << 5 | 1
  // is 1 January 2025 (1980 + 45), so a fully extracted file cannot be mistaken for one dated at
  // the epoch.
  const std::string script =
      "import sys, struct, zlib\n"
      "n, size, path = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]\n"
      "c = zlib.compressobj(6, zlib.DEFLATED, -15)\n"
      "chunk = bytes(1 << 20); parts = []; crc = 0\n"
      "for _ in range(size >> 20):\n"
      "    parts.append(c.compress(chunk)); crc = zlib.crc32(chunk, crc)\n"
      "parts.append(c.flush()); data = b''.join(parts)\n"
      "when = (45 << 9 | 1 << 5 | 1) << 16\n"
      "out = bytearray(); central = bytearray()\n"
      "for i in range(n):\n"
      "    name = b'big%d' % i; at = len(out)\n"
      "    out += struct.pack('<IHHHIIIIHH', 0x04034b50, 20, 0, 8, when, crc, len(data), size,"
      " len(name), 0) + name + data\n"
      "    central += struct.pack('<IHHHHIIIIHHHHHII', 0x02014b50, 0x0314, 20, 0, 8, when, crc,"
      " len(data), size, len(name), 0, 0, 0, 0, 0o100644 << 16, at) + name\n"
      "start = len(out); out += central\n"
      "out += struct.pack('<IHHHHIIH', 0x06054b50, 0, 0, n, n, len(central), start, 0)\n"
      "open(path, 'wb').write(out)\n";
  RunResult r = python(script, {std::to_string(ENTRIES), std::to_string(ENTRYSIZE), path});
  ASSERT_EQ(r.status, 0) << r.err;
}

// ravlin started in dir with RAVLIN_WORKERS=workers, no terminal and no
// input; its pid.
pid_t startravlin(const std::string& dir, int workers, const std::vector<std::string>& args) {
  std::vector<std::string> env;
  // Inherited variables starting with RAVLIN are dropped, so the caller's settings cannot affect
  // the run and the worker count added below is the only one.
  for (char** e = environ; *e != nullptr; ++e)
    if (std::strncmp(*e, "RAVLIN", 6) != 0) env.emplace_back(*e);
  env.push_back("RAVLIN_WORKERS=" + std::to_string(workers));
  std::vector<std::string> argv{ravlinpath()};
  argv.insert(argv.end(), args.begin(), args.end());
  const pid_t pid = ::fork();
  // Only the child goes on from here; its new session has no controlling terminal.
  if (pid != 0) return pid;
  ::setsid();
  const int null = ::open("/dev/null", O_RDWR);
  for (int fd = 0; fd < 3; ++fd) ::dup2(null, fd);
  if (::chdir(dir.c_str()) != 0) ::_exit(126);
  // These hold pointers into argv and env, which must stay unchanged until execve; both lists end
  // in a null pointer.
  std::vector<char*> av, ev;
  for (auto& a : argv) av.push_back(a.data());
  for (auto& e : env) ev.push_back(e.data());
  av.push_back(nullptr);
  ev.push_back(nullptr);
  ::execve(av[0], av.data(), ev.data());
  ::_exit(127);
}

bool statof(const std::string& path, struct stat& sb) { return ::lstat(path.c_str(), &sb) == 0; }

// Every one of the first count outputs exists and holds data.
bool writing(const std::string& out, int count) {
  struct stat sb;
  for (int i = 0; i < count; ++i)
    if (!statof(out + "/big" + std::to_string(i), sb) || sb.st_size == 0) return false;
  return true;
}

int waitstatus(pid_t pid) {
  int status = 0;
  ::waitpid(pid, &status, 0);
  // Death by a signal becomes 128 plus its number, 130 for SIGINT, so it cannot pass for the exit
  // status 80 the test expects.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

struct Interruption {
  int workers;
  int signal;
  const char* again;  // the run that takes the unfinished files up again
};

constexpr Interruption interruptions[] = {
    {1, SIGINT, "-uo"}, {1, SIGHUP, "-fo"}, {8, SIGTERM, "-uo"}, {8, SIGHUP, "-fo"}, {8, SIGINT, "-fo"},
};

TEST(InterruptedExtraction, UnfinishedFilesAreDatedAtTheEpochAndExtractedAgain) {
  TempDir dir;
  makearchive(dir.file("big.zip"));
  const std::string out = dir.file("out");
  for (const Interruption& c : interruptions) {
    SCOPED_TRACE(std::string("workers ") + std::to_string(c.workers) + ", signal " +
                 std::to_string(c.signal) + ", then " + c.again);
    // Files left by the previous case would satisfy writing() before this run had written
    // anything.
    removetree(out);
    const pid_t pid = startravlin(dir.path(), c.workers, {"-o", "big.zip", "-d", "out"});
    ASSERT_GT(pid, 0);
    bool caught = false;
    for (int i = 0; i < 10000 && !caught; ++i) {
      // One worker need only have started big0; eight must have all eight files under way at once.
      caught = writing(out, std::min(c.workers, ENTRIES));
      if (!caught) std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    ::kill(pid, c.signal);
    // The child is reaped before caught is checked, so a run that was missed leaves no process
    // behind.
    ASSERT_EQ(waitstatus(pid), 80);
    ASSERT_TRUE(caught) << "the run was not caught writing";

    int unfinished = 0;
    for (int i = 0; i < ENTRIES; ++i) {
      const std::string name = out + "/big" + std::to_string(i);
      struct stat sb;
      // A missing file was never begun, and one of full size counts as finished whatever its date.
      if (!statof(name, sb) || sb.st_size == ENTRYSIZE) continue;
      ++unfinished;
      EXPECT_EQ(sb.st_mtime, 0) << name << " holds " << sb.st_size << " bytes";
    }
    // Without an unfinished file the date check above would have passed without testing anything.
    ASSERT_GT(unfinished, 0) << "every file was finished before the signal";

    RunOptions o;
    o.cwd = dir.path();
    RunResult r = run(ravlinpath(), {c.again, "big.zip", "-d", "out"}, o);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    for (int i = 0; i < ENTRIES; ++i) {
      const std::string name = out + "/big" + std::to_string(i);
      struct stat sb;
      // An entry not begun before the signal may still be absent after the second run, so only
      // existing files are checked.
      if (!statof(name, sb)) continue;
      EXPECT_EQ(sb.st_size, ENTRYSIZE) << name;
      EXPECT_NE(sb.st_mtime, 0) << name;
    }
  }
}

}  // namespace
