// Directories swapped for symbolic links while a long extraction runs: the
// entries after the swap (new directories, new files, links, files
// replaced with -o) never land outside the extraction directory.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "e2ehelpers.h"

using namespace extracte2e;
using testsupport::exists;
using testsupport::readfile;
using testsupport::TempDir;
using testsupport::treelisting;
using testsupport::writefile;

namespace {

// Writes to path an archive whose entry p/big, 512 MiB of zeros deflated,
// takes long enough to swap p and q for links while it is written; the
// entries after it go into p and q (p/old a second time, to be replaced).
const std::string SLOWTHENVICTIMS = std::string(SLOWENTRYPY) + R"(
def plain(name, body, mode=0o100644):
    return (name, 0, body, zlib.crc32(body), len(body), mode)
entries = [plain(b'p/', b'', 0o40755), plain(b'q/', b'', 0o40755), plain(b'p/old', b'first'),
           plain(b'q/first', b'first'), (b'p/big', 8, data, crc, 512 << 20, 0o100644),
           plain(b'p/new', b'new'), plain(b'p/old', b'second'), plain(b'p/lnk', b'new', 0o120777),
           plain(b'p/sub/', b'', 0o40755), plain(b'p/sub/f', b'f'), plain(b'p/again', b'again'),
           plain(b'q/x', b'x'), plain(b'q/deep/y', b'y'), plain(b'q/lnk', b'x', 0o120777)]
writezip(sys.argv[1], entries)
)";

constexpr off_t BIGSIZE = off_t{512} << 20;

pid_t startextraction(const TempDir& dir) {
  pid_t child = ::fork();
  if (child != 0) return child;
  if (::chdir(dir.path().c_str()) != 0) ::_exit(127);
  int null = ::open("/dev/null", O_WRONLY);
  int err = ::open("err.txt", O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ::dup2(null, 1);
  ::dup2(err, 2);
  // The swap must come while the later entries are still to be decided:
  // the coordinator is held up by the slow entry only when it decodes it
  // itself, as a single-threaded run does.
  ::setenv("RAVLIN_WORKERS", "1", 1);
  const std::string program = testsupport::ravlinpath();
  ::execl(program.c_str(), program.c_str(), "-o", "-q", "a.zip", "-d", "out", static_cast<char*>(nullptr));
  ::_exit(127);
}

TEST(SwappedDirectories, EntriesAfterASwapDuringASlowEntryStayInside) {
  TempDir dir;
  auto made = testsupport::python(SLOWTHENVICTIMS, {dir.file("a.zip")});
  if (made.status != 0) GTEST_SKIP() << "needs Python's zlib: " << made.err;
  TempDir victims;
  ::mkdir(victims.file("p").c_str(), 0700);
  ::mkdir(victims.file("q").c_str(), 0700);
  writefile(victims.file("p/old"), "victim");
  writefile(victims.file("q/x"), "victim");
  const std::string before = treelisting(victims.path());

  pid_t child = startextraction(dir);
  ASSERT_GE(child, 0);
  // While p/big is written, p (the directory of the entry in progress) and
  // q (made earlier) are moved aside and links to the victims put in their
  // place.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!exists(dir.file("out/p/big")) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  const off_t sizeatswap = lstatof(dir.file("out/p/big")).st_size;
  const bool swapped =
      ::rename(dir.file("out/p").c_str(), dir.file("out/p.moved").c_str()) == 0 &&
      ::symlink(victims.file("p").c_str(), dir.file("out/p").c_str()) == 0 &&
      ::rename(dir.file("out/q").c_str(), dir.file("out/q.moved").c_str()) == 0 &&
      ::symlink(victims.file("q").c_str(), dir.file("out/q").c_str()) == 0;
  if (!swapped) ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(swapped);
  ASSERT_LT(sizeatswap, BIGSIZE) << "the slow entry was done before the swap";
  ASSERT_TRUE(WIFEXITED(status));
  const std::string err = readfile(dir.file("err.txt"));
  EXPECT_EQ(WEXITSTATUS(status), 2) << err;

  EXPECT_EQ(treelisting(victims.path()), before);
  // The entries of p went on in the directory the extraction had reached,
  // wherever it was moved; p/again (after p/sub/) and those of q reach
  // their directory anew from the extraction directory, meet the link and
  // are refused.
  EXPECT_EQ(lstatof(dir.file("out/p.moved/big")).st_size, BIGSIZE);
  for (const char* made : {"a.zip", "err.txt", "out/p.moved/big"}) ::unlink(dir.file(made).c_str());
  EXPECT_EQ(treelisting(dir.path()),
            "out/\nout/p -> " + victims.file("p") +
                "\nout/p.moved/\nout/p.moved/lnk -> new\nout/p.moved/new = new\n"
                "out/p.moved/old = second\nout/p.moved/sub/\nout/p.moved/sub/f = f\nout/q -> " +
                victims.file("q") + "\nout/q.moved/\nout/q.moved/first = first\n");
  for (const char* name : {"p/again", "q/x", "q/deep/y", "q/lnk"}) {
    const std::string directory(name, 1);
    EXPECT_NE(err.find("checkdir error:  out/" + directory + " exists but is not directory\n"
                       "                 unable to process " + name + ".\n"),
              std::string::npos)
        << err;
  }
}

}  // namespace
