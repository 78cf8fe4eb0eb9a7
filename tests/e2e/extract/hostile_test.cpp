// Archives made to harm: terminal escapes in names, overlapping entries,
// oversized link targets, special files named as the archive, set-ID bits,
// and directories swapped for links while an extraction runs.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "e2ehelpers.h"

using namespace extracte2e;
using testsupport::exists;
using testsupport::readfile;
using testsupport::TempDir;
using testsupport::writefile;

namespace {

// Relative names such as a.zip and out in the tests below resolve against the temporary directory,
// since it becomes the working directory of the program run.
RunOptions in(const TempDir& dir) {
  RunOptions o;
  o.cwd = dir.path();
  return o;
}

// Looks for ESC, BEL, DEL and the C1 range 0x80 to 0x9F. Other control bytes pass, newline among
// them, because ordinary output contains it.
bool hasrawcontrol(const std::string& text) {
  // The bytes must be taken as unsigned: where plain char is signed, 0x9B would be negative and
  // miss the range test.
  for (unsigned char c : text)
    if (c == 0x1B || c == 0x07 || c == 0x7F || (c >= 0x80 && c <= 0x9F)) return true;
  return false;
}

TEST(HostileArchives, NamesTargetsAndCommentsReachTheTerminalEscaped) {
  TempDir dir;
  testsupport::ZipBuilder z;
  add(z, {"d/\x1b", "x"});                          // nothing left to convert
  add(z, {"lnk", "\x1b]0;owned\x07", 0120777u << 16});  // a link target with escapes
  // The literal is split because a hex escape takes in every hex digit that follows: written in
  // one piece, the 2 would become part of the escape instead of a character after 0x9B.
  add(z, {"csi\x9b" "2J", "c"});                    // a C1 control
  add(z, {"del\x7f" "x/f", "f"});                   // in a directory component
  // The comment goes into the central record of the first entry, and has to be set before finish()
  // writes the archive out.
  z.centrals()[0].comment = "entry \x1b[2J comment";
  writefile(dir.file("a.zip"), z.finish("archive \x9b" "2J\x1b[31m comment"));
  auto r = ravlin({"-o", "a.zip", "-d", "out"}, in(dir));
  const std::string all = r.out + r.err;
  EXPECT_FALSE(hasrawcontrol(all)) << all;
  // The expected forms are caret notation: ESC 0x1B becomes ^[ since 0x1B + 0x40 is '[', and BEL
  // 0x07 becomes ^G. A byte with the high bit set gets M- in front of the form of its low seven
  // bits, so 0x9B shows as M-^[.
  EXPECT_NE(all.find("mapname:  conversion of d/^[ failed\n"), std::string::npos) << all;
  EXPECT_NE(all.find("-> ^[]0;owned^G "), std::string::npos) << all;
  EXPECT_NE(all.find("out/csiM-^[2J"), std::string::npos) << all;
  EXPECT_NE(all.find("archive M-^[2J^[[31m comment"), std::string::npos) << all;
  // Only what is displayed is escaped. The link on disk keeps the raw bytes of its target.
  EXPECT_EQ(readlinkof(dir.file("out/lnk")), "\x1b]0;owned\x07");

  // The listings show the same forms, entry comments included.
  r = ravlin({"-v", "a.zip"}, in(dir));
  EXPECT_FALSE(hasrawcontrol(r.out + r.err)) << r.out;
  EXPECT_NE(r.out.find("entry ^[[2J comment"), std::string::npos) << r.out;
  r = testsupport::run(testsupport::ostrelpath(), {"-v", "a.zip"}, in(dir));
  EXPECT_FALSE(hasrawcontrol(r.out + r.err)) << r.out;
}

TEST(HostileArchives, ExistingFileInThePathIsReportedEscaped) {
  TempDir dir;
  writefile(dir.file("a.zip"), archive({{"p\x9b" "q/f", "f"}}));
  ::mkdir(dir.file("out").c_str(), 0755);
  // The entry needs a directory of this name, so a regular file in its place makes the path
  // impossible to create and brings the name into an error message.
  writefile(dir.file("out/p\x9bq"), "in the way");
  auto r = ravlin({"-o", "a.zip", "-d", "out"}, in(dir));
  EXPECT_EQ(r.status, 2);
  EXPECT_FALSE(hasrawcontrol(r.out + r.err)) << r.err;
  EXPECT_NE(r.err.find("checkdir error:  out/pM-^[q exists but is not directory\n"
                       "                 unable to process pM-^[q/f.\n"),
            std::string::npos)
      << r.err;
}

}  // namespace

namespace {

TEST(HostileArchives, SetIdBitsOnlyWithTheOwnerRestored) {
  TempDir dir;
  // Owner data for the entries that carry it. "noowner" goes without, so there is no owner to
  // restore for it even when owners are asked for.
  const std::string owner = uxblock(1234, 5678);
  writefile(dir.file("a.zip"),
            archive({{"suid", "s", 0104755u << 16, 0x0314, 0x5A210000, owner},
                     {"sgid", "g", 0102755u << 16, 0x0314, 0x5A210000, owner},
                     {"noowner", "n", 0106755u << 16},
                     {"sticky/", "", 041777u << 16, 0x0314, 0x5A210000, owner},
                     {"sgdir/", "", 042775u << 16, 0x0314, 0x5A210000, owner}}));
  auto r = ravlin({"-q", "a.zip", "-d", "plain"}, in(dir));
  ASSERT_EQ(r.status, 0) << r.err;
  // Mode holds the permission bits along with set-ID and sticky, as masked by 07777 below. The
  // same type serves both tables.
  struct Case {
    const char* path;
    unsigned mode;
  } plain[] = {{"plain/suid", 0755},    {"plain/sgid", 0755},   {"plain/noowner", 0755},
               {"plain/sticky", 01777}, {"plain/sgdir", 0775}};
  // Without -X no owner is restored, so 04755, 02755 and 06755 all come out as 0755, and the
  // directory's 02775 as 0775. The sticky bit gives no one's identity away and stays: 01777.
  for (const auto& c : plain)
    EXPECT_EQ(lstatof(dir.file(c.path)).st_mode & 07777, c.mode) << c.path;

  // The checks above have already run and still count. Only the part that hands files to user 1234
  // and group 5678 is left out for other users.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give files away";
  r = ravlin({"-q", "-X", "a.zip", "-d", "owners"}, in(dir));
  ASSERT_EQ(r.status, 0) << r.err;
  // With the owner restored the set-ID bits come back, for files and for the directory. "noowner"
  // still loses both of its bits, 06755 to 0755.
  Case owners[] = {{"owners/suid", 04755},     {"owners/sgid", 02755}, {"owners/noowner", 0755},
                   {"owners/sticky", 01777}, {"owners/sgdir", 02775}};
  for (const auto& c : owners)
    EXPECT_EQ(lstatof(dir.file(c.path)).st_mode & 07777, c.mode) << c.path;
}

}  // namespace

namespace {

// A FIFO named as the archive is read as a stream (see the stream tests of
// the front); one the .zip fallback finds is not, nor is any device.
TEST(HostileArchives, FallbackFifosAndCharacterDevicesAreNoArchives) {
  TempDir dir;
  ASSERT_EQ(::mkfifo(dir.file("f.zip").c_str(), 0644), 0);
  RunOptions o = in(dir);
  // Turns a read that would block or never end into a failed check of timedout instead of a
  // hanging test run.
  o.timeoutseconds = 10;
  struct Case {
    const char* name;
    const char* message;
  } cases[] = {
      {"/dev/null", "ravlin:  cannot find /dev/null, /dev/null.zip or /dev/null.ZIP.\n"},
      {"/dev/zero", "ravlin:  cannot find /dev/zero, /dev/zero.zip or /dev/zero.ZIP.\n"},
  };
  // The two devices go wrong in different ways if read as archives: /dev/null ends at once, while
  // /dev/zero never ends. Both must be turned down with the same message as a missing file.
  for (const auto& c : cases) {
    for (const char* option : {"-t", "-l"}) {
      auto r = ravlin({option, c.name}, o);
      EXPECT_FALSE(r.timedout) << c.name;
      EXPECT_EQ(r.status, 9) << c.name;
      // The whole output is compared, so a second message or a partial listing would fail as well.
      EXPECT_EQ(r.out + r.err, c.message) << c.name;
    }
  }
  // No writer ever opens the FIFO: reading it would block.
  auto r = ravlin({"-t", "f"}, o);
  EXPECT_FALSE(r.timedout);
  EXPECT_EQ(r.status, 9);
  EXPECT_EQ(r.out + r.err, "ravlin:  cannot find f, f.zip or f.ZIP.\n");
}

}  // namespace

namespace {

TEST(HostileArchives, LinkTargetsBeyondThePathLimitAreRefused) {
  TempDir dir;
  // 8 MiB of one letter, 8388608 bytes, which deflates to very little: a small archive can thus
  // declare a huge link target.
  const std::string big(8u << 20, 'a');
  auto deflated = testsupport::rawdeflate(big, 9);
  if (!deflated) GTEST_SKIP() << "needs Python's zlib";
  testsupport::ZipBuilder z;
  // PATH_MAX counts the terminating null, so the longest target that fits has PATH_MAX - 1 bytes.
  // "long" is one byte over that limit and "edge" lies exactly on it.
  add(z, {"long", std::string(PATH_MAX, 't'), 0120777u << 16});
  z.adddeflated("huge", *deflated, big, 0120777u << 16);
  add(z, {"edge", std::string(PATH_MAX - 1, 'e'), 0120777u << 16});
  add(z, {"short", "target", 0120777u << 16});
  writefile(dir.file("a.zip"), z.finish());
  auto r = ravlin({"a.zip", "-d", "out"}, in(dir));
  // The refusals set the exit status but do not stop the run: "edge" and "short" come later in the
  // archive and are checked below as created.
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("error:  cannot create symbolic link out/long:  target too long (" +
                       std::to_string(PATH_MAX) + " bytes)\n"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("error:  cannot create symbolic link out/huge:  target too long (8388608 bytes)\n"),
            std::string::npos)
      << r.err;
  EXPECT_LT(r.out.size() + r.err.size(), 20000u);  // no target was printed
  EXPECT_FALSE(exists(dir.file("out/long")));
  EXPECT_FALSE(exists(dir.file("out/huge")));
  EXPECT_EQ(readlinkof(dir.file("out/short")), "target");
  // For a symbolic link st_size is the length of the target, so this shows that the longest
  // permitted target was written whole.
  struct stat sb = lstatof(dir.file("out/edge"));
  EXPECT_TRUE(S_ISLNK(sb.st_mode));
  EXPECT_EQ(static_cast<std::size_t>(sb.st_size), static_cast<std::size_t>(PATH_MAX - 1));
  // Tested or sent to standard output, a link entry stays plain data.
  r = ravlin({"-tq", "a.zip"}, in(dir));
  EXPECT_EQ(r.status, 0) << r.out;
}

}  // namespace

namespace {

// An archive whose entries share data: "outer" holds in its stored data the
// whole local entry of "inner", a second central record points at outer's
// header again, and "after" stands on its own.
std::string overlapping() {
  // Used only to produce the bytes of a local header and its data. finish() is not called on it,
  // so no central directory ends up inside outer's data.
  testsupport::ZipBuilder innerpart;
  testsupport::LocalSpec inner;
  inner.name = "inner";
  const std::string innerdata = "inner data";
  inner.crc = testsupport::refcrc32(innerdata);
  inner.compsize = inner.size = static_cast<std::uint32_t>(innerdata.size());
  innerpart.local(inner).raw(innerdata);

  testsupport::ZipBuilder z;
  // The result is a reference into z's central records. Both copies are made from it before the
  // next addstored(), which may move those records.
  testsupport::CentralSpec& outer = z.addstored("outer", innerpart.bytes());
  // Only the name changes in this copy, so its offset, sizes and CRC remain those of outer.
  testsupport::CentralSpec again = outer;
  again.name = "again";
  testsupport::CentralSpec quoted = outer;
  quoted.name = "inner";
  // A local header has 30 fixed bytes followed by the name, here the 5 bytes of "outer". Outer
  // starts at offset 0, so its data, and with it the local header of inner, begin at 35.
  quoted.offset = static_cast<std::uint32_t>(30 + 5);
  quoted.crc = inner.crc;
  quoted.compsize = quoted.size = inner.size;
  z.addstored("after", "after data");
  // The directory order becomes outer, inner, again, after. The file numbers #1 to #3 in the
  // expected warnings depend on it.
  z.centrals().insert(z.centrals().begin() + 1, {quoted, again});
  return z.finish();
}

TEST(HostileArchives, OverlappingEntriesAreReportedAndTakenOnce) {
  TempDir dir;
  writefile(dir.file("a.zip"), overlapping());
  auto r = ravlin({"-t", "a.zip"}, in(dir));
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find("    testing: outer                    OK\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("warning:  skipping file #2 (inner):  its data overlap those of file #1 (outer)\n"),
            std::string::npos)
      << r.out;
  // The second record points at outer's header: its name there is not the
  // record's, which the entry keeps.
  EXPECT_NE(r.out.find("warning:  file #3 (again):  its local name (outer) differs; the central "
                       "name is used\n"
                       "warning:  skipping file #3 (again):  its data overlap those of file #1 (outer)\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("    testing: after                    OK\n"), std::string::npos) << r.out;
  // The skipped entry must not be tested at all, besides being warned about.
  EXPECT_EQ(r.out.find("testing: inner"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("At least one warning-error was detected in a.zip.\n"), std::string::npos);

  r = ravlin({"-q", "a.zip", "-d", "out"}, in(dir));
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_TRUE(exists(dir.file("out/outer")));
  EXPECT_EQ(readfile(dir.file("out/after")), "after data");
  EXPECT_FALSE(exists(dir.file("out/inner")));

  // Listings show every central record as before.
  r = ravlin({"-l", "a.zip"}, in(dir));
  // The listing succeeds with status 0, where testing and extracting the same archive give 1 for
  // the overlaps.
  EXPECT_EQ(r.status, 0) << r.err;
  for (const char* name : {"outer", "inner", "again", "after"})
    EXPECT_NE(r.out.find(std::string(name) + "\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("4 files\n"), std::string::npos) << r.out;
}

// Builds the Info-ZIP Unicode Path extra field: tag, size, version 1, CRC of the name stored in
// the header, then the replacement name. The size covers 1 byte of version and 4 of CRC besides
// the name, so "dir/evil.sh" with 11 bytes gives 16.
std::string unicodepath(const std::string& stored, const std::string& name) {
  std::string b;
  testsupport::put16(b, 0x7075);
  testsupport::put16(b, static_cast<std::uint16_t>(5 + name.size()));
  b += '\x01';
  testsupport::put32(b, testsupport::refcrc32(stored));
  return b + name;
}

// The name a listing shows and a pattern selects is the name written, with
// one worker and with several, whatever the local header says.
TEST(HostileArchives, EntriesAreWrittenUnderTheirCentralName) {
  // Both fields carry the CRC of "good.txt", which must equal the name in the header they are
  // attached to. With another stored name the field would count as stale and be ignored.
  const std::string evil = unicodepath("good.txt", "dir/evil.sh");
  const std::string alias = unicodepath("good.txt", "alias.txt");
  struct Case {
    const char* what;
    std::string localname, localextra, centralextra;
    std::string written, warning;  // no warning: status 0
  } cases[] = {
      {"local name", "dir/evil.sh", "", "", "good.txt",
       "warning:  file #1 (good.txt):  its local name (dir/evil.sh) differs; the central name is used\n"},
      {"local Unicode path", "good.txt", evil, "", "good.txt",
       "warning:  file #1 (good.txt):  its local Unicode path (dir/evil.sh) differs; the central name "
       "is used\n"},
      {"local Unicode path against the central one", "good.txt", evil, alias, "alias.txt",
       "warning:  file #1 (alias.txt):  its local Unicode path (dir/evil.sh) differs; the central "
       "name is used\n"},
      {"the same Unicode path in both", "good.txt", alias, alias, "alias.txt", ""},
      {"a central Unicode path only", "good.txt", "", alias, "alias.txt", ""},
  };
  for (const Case& c : cases) {
    // The local header and central record are filled in separately so that their names and extra
    // fields can disagree, while CRC and sizes agree and the data stay valid.
    testsupport::ZipBuilder z;
    testsupport::LocalSpec l;
    l.name = c.localname;
    l.extra = c.localextra;
    l.crc = testsupport::refcrc32("payload");
    l.compsize = l.size = 7;
    testsupport::CentralSpec central;
    central.name = "good.txt";
    central.extra = c.centralextra;
    central.crc = l.crc;
    central.compsize = central.size = l.size;
    central.offset = 0;
    z.local(l).raw("payload");
    z.centrals().push_back(central);
    // A second, ordinary entry shows that the disagreement of the first one does not disturb its
    // neighbours.
    z.addstored("plain", "plain data");
    const std::string zip = z.finish();
    for (const char* workers : {"1", "8"}) {
      SCOPED_TRACE(std::string(c.what) + ", workers " + workers);
      TempDir dir;
      writefile(dir.file("x.zip"), zip);
      RunOptions o = in(dir);
      o.setenv = {{"RAVLIN_WORKERS", workers}};
      auto r = ravlin({"-l", "x.zip"}, o);
      EXPECT_NE(r.out.find("   " + c.written + "\n"), std::string::npos) << r.out;
      // The entry is selected by the name the listing showed, which ties together what is listed,
      // what is matched and what is written.
      r = ravlin({"-o", "x.zip", c.written, "plain", "-d", "out"}, o);
      EXPECT_EQ(r.status, c.warning.empty() ? 0 : 1) << r.out << r.err;
      EXPECT_EQ(readfile(dir.file("out/" + c.written)), "payload");
      EXPECT_EQ(readfile(dir.file("out/plain")), "plain data");
      // The local names that differ all lie under dir/, so its absence shows that none of them was
      // used for writing.
      EXPECT_FALSE(exists(dir.file("out/dir")));
      if (c.warning.empty())
        EXPECT_EQ((r.out + r.err).find("differs"), std::string::npos) << r.out << r.err;
      else
        EXPECT_NE((r.out + r.err).find(c.warning), std::string::npos) << r.out << r.err;
      // Nothing is selected by the local name.
      r = ravlin({"-o", "x.zip", "dir/*", "-d", "other"}, o);
      EXPECT_EQ(r.status, 11) << r.out << r.err;
      EXPECT_FALSE(exists(dir.file("other/dir")));
      r = ravlin({"-t", "x.zip"}, o);
      EXPECT_EQ(r.status, c.warning.empty() ? 0 : 1) << r.out << r.err;
      EXPECT_NE(r.out.find("    testing: " + c.written), std::string::npos) << r.out;
    }
  }
}

}  // namespace

namespace {

// Writes to path an archive of the directory entries d/, p/ and p/q/ (mode
// 0751) followed by p/q/big, 512 MiB of zeros deflated: slow enough to
// change the tree while it is written.
const std::string SLOWARCHIVE = std::string(SLOWENTRYPY) + R"(
entries = [(b'd/', 0, b'', 0, 0, 0o40751), (b'p/', 0, b'', 0, 0, 0o40751),
           (b'p/q/', 0, b'', 0, 0, 0o40751), (b'p/q/big', 8, data, crc, 512 << 20, 0o100644)]
writezip(sys.argv[1], entries)
)";

// Uses lstatof() so that a link would report its own mode rather than that of the directory it
// points to.
unsigned modeof(const std::string& path) { return lstatof(path).st_mode & 07777; }

TEST(HostileArchives, DirectoriesSwappedForLinksDuringExtractionAreNotFollowed) {
  TempDir dir;
  auto made = testsupport::python(SLOWARCHIVE, {dir.file("a.zip")});
  if (made.status != 0) GTEST_SKIP() << "needs Python's zlib: " << made.err;
  // The victims have mode 0700 while the archive's directories have 0751, so attributes applied
  // through a link would show up in the checks at the end.
  TempDir victims;
  ::mkdir(victims.file("top").c_str(), 0700);
  ::mkdir(victims.file("parent").c_str(), 0700);
  ::mkdir(victims.file("parent/q").c_str(), 0700);

  // The program runs in a child of its own so that the test can change the tree while extraction
  // is under way.
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child leaves through _exit() on every failure, so it never returns into the test
    // framework or flushes its copies of the buffers. Status 127 stays distinct from the 1
    // expected below.
    if (::chdir(dir.path().c_str()) != 0) ::_exit(127);
    int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::dup2(null, 2);
    const std::string program = testsupport::ravlinpath();
    ::execl(program.c_str(), program.c_str(), "-q", "a.zip", "-d", "out", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  // Once the large entry is being written, its directories exist and wait
  // for their attributes: swap d and p for links to the victims.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // If the file never appears, the loop ends at the deadline, and the renames below then fail and
  // leave swapped false.
  while (!exists(dir.file("out/p/q/big")) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  // Each rename must precede its symlink, which needs the name to be free. Swapping p also
  // redirects p/q, as out/p/q then leads to parent/q among the victims.
  const bool swapped =
      ::rename(dir.file("out/d").c_str(), dir.file("out/d.moved").c_str()) == 0 &&
      ::symlink(victims.file("top").c_str(), dir.file("out/d").c_str()) == 0 &&
      ::rename(dir.file("out/p").c_str(), dir.file("out/p.moved").c_str()) == 0 &&
      ::symlink(victims.file("parent").c_str(), dir.file("out/p").c_str()) == 0;
  int status = 0;
  // With WNOHANG, 0 means that the child has not ended yet. Asked after the swap, it proves that
  // the swap came first. If the child has ended, this call already collects it and fills in
  // status, so the second wait is made only when running.
  const bool running = ::waitpid(child, &status, WNOHANG) == 0;
  if (running) {
    // Without a complete swap the rest of the extraction is of no use, so it is cut short. The
    // child is still waited for.
    if (!swapped) ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
  }
  // The assertions come only after the child has been collected, because a failing one leaves the
  // test at once.
  ASSERT_TRUE(swapped);
  ASSERT_TRUE(running) << "the extraction ended before the swap";
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);  // the attributes could not be set

  EXPECT_EQ(modeof(victims.file("top")), 0700u);
  EXPECT_EQ(modeof(victims.file("parent")), 0700u);
  EXPECT_EQ(modeof(victims.file("parent/q")), 0700u);
  // The large file went on being written in the renamed directory: an open file is not affected
  // when a directory above it is renamed. All 536870912 bytes arrived there.
  EXPECT_EQ(lstatof(dir.file("out/p.moved/q/big")).st_size, 512 << 20);
}

}  // namespace
