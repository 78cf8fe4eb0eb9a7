// What extraction leaves on disk: paths, modes, times, owners, links.
#include <dirent.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <algorithm>
#include <ctime>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2ehelpers.h"

using namespace extracte2e;
using testsupport::exists;
using testsupport::readfile;
using testsupport::TempDir;
using testsupport::writefile;

namespace {

// Runs ravlin on small archives with chosen headers, then inspects the resulting tree with lstat,
// readlink and plain reads. Most tests build the archive, prepare what already stands on disk, run
// once or more and compare modes, times, owners or link targets. DOS times carry no time zone, so
// tests that compare them with disk times start from utc(), which sets TZ for the child process.
// Where the umask matters the run goes through a shell, and tests that need root, setpriv or a
// mount skip themselves or run without it.
RunOptions utc() {
  RunOptions o;
  o.setenv = {{"TZ", "UTC"}};
  return o;
}

TEST(ExtractFiles, ModesUnderDifferentUmasks) {
  // Entries made by 0x0314 carry a Unix mode in the upper 16 attribute bits. Those made by 0x0014
  // are MS-DOS and use the low byte: 0x01 read-only, 0x10 directory, 0x20 archive.
  const std::string zip = archive({
      {"exec.sh", "#!/bin/sh\n", 0100755u << 16},
      {"plain.txt", "p", 0100640u << 16},
      {"dosro.txt", "r", 0x01, 0x0014},  // MS-DOS, read-only
      {"dosrw.txt", "w", 0x20, 0x0014},
      {"dosdir/", "", 0x10, 0x0014},
      {"dosdir/in.txt", "i", 0x20, 0x0014},
      // Java tools write directories as MS-DOS entries without attributes.
      {"META-INF/", "", 0, 0x0014},
      {"META-INF/MANIFEST.MF", "m", 0, 0x0014},
      // A Unix entry without attributes carries no mode.
      {"bare/", "", 0, 0x0314},
      {"bare/f", "b", 0, 0x0314},
      {"readable/", "", 040644u << 16},
  });
  // The expected modes are the defaults less the umask: 0666 & ~022 = 0644 for files and 0777 &
  // ~022 = 0755 for directories. Read-only drops the write bits as well, giving 0444, or 0400
  // under 077.
  struct Case {
    const char* umask;
    unsigned dosro, dosrw, dosdir;
  } cases[] = {{"022", 0444, 0644, 0755}, {"077", 0400, 0600, 0700}, {"002", 0444, 0664, 0775}};
  for (const auto& c : cases) {
    TempDir dir;
    writefile(dir.file("a.zip"), zip);
    // The umask is set in the shell that then becomes ravlin, so the test process keeps its own.
    auto r = ravlinsh(dir.path(), std::string("umask ") + c.umask + ";", {"-q", "a.zip", "-d", "out"});
    ASSERT_EQ(r.status, 0) << r.err;
    // Unix modes are the archive's own, whatever the umask.
    EXPECT_EQ(lstatof(dir.file("out/exec.sh")).st_mode & 07777, 0755u);
    EXPECT_EQ(lstatof(dir.file("out/plain.txt")).st_mode & 07777, 0640u);
    EXPECT_EQ(lstatof(dir.file("out/dosro.txt")).st_mode & 07777, c.dosro) << c.umask;
    EXPECT_EQ(lstatof(dir.file("out/dosrw.txt")).st_mode & 07777, c.dosrw) << c.umask;
    EXPECT_EQ(lstatof(dir.file("out/dosdir")).st_mode & 07777, c.dosdir) << c.umask;
    EXPECT_EQ(readfile(dir.file("out/dosdir/in.txt")), "i");
    // Directories may be searched wherever they may be read.
    EXPECT_EQ(lstatof(dir.file("out/META-INF")).st_mode & 07777, c.dosdir) << c.umask;
    EXPECT_EQ(lstatof(dir.file("out/META-INF/MANIFEST.MF")).st_mode & 07777, c.dosrw) << c.umask;
    // Taken literally, zero attributes would mean mode 0000; the entry gets the same umask
    // defaults as the MS-DOS ones instead.
    EXPECT_EQ(lstatof(dir.file("out/bare")).st_mode & 07777, c.dosdir) << c.umask;
    EXPECT_EQ(lstatof(dir.file("out/bare/f")).st_mode & 07777, c.dosrw) << c.umask;
    // The archive says 0644. Owner, group and others may all read, so each gains the search bit
    // and the result is 0755.
    EXPECT_EQ(lstatof(dir.file("out/readable")).st_mode & 07777, 0755u) << c.umask;
  }
}

TEST(ExtractFiles, TimesFromUniversalTimeAndFromDosTime) {
  TempDir dir;
  // 2025-01-01 00:00:00 UTC is the DOS time 0x5A210000.
  const std::time_t dosepoch = 1735689600;
  // The universal-time values differ widely from the DOS time beside them, so the checks show
  // which of the two was used. d/ comes before d/f, and writing d/f would change the directory's
  // time if it had been set at once.
  writefile(dir.file("a.zip"),
            archive({{"ut.txt", "u", 0100644u << 16, 0x0314, 0x5A210000, utblock(1000000000, 1100000000)},
                     {"dos.txt", "d", 0100644u << 16, 0x0314, 0x5A210000 | 0x0021},  // 00:01:02
                     {"d/", "", 040755u << 16, 0x0314, 0x5A210000, utblock(1200000000, 1200000001)},
                     {"d/f", "f"}}));
  auto o = utc();
  o.cwd = dir.path();
  auto r = ravlin({"-q", "a.zip"}, o);
  ASSERT_EQ(r.status, 0) << r.err;
  // The times are taken before anything reads the file, since reading may move the access time.
  auto ut = lstatof(dir.file("ut.txt"));
  EXPECT_EQ(ut.st_mtime, 1000000000);
  EXPECT_EQ(ut.st_atime, 1100000000);
  auto dos = lstatof(dir.file("dos.txt"));
  // The low bits 0x0021 are one minute (1 << 5) and one unit of two seconds: 60 + 2 = 62. With no
  // universal-time block the access time gets the same value.
  EXPECT_EQ(dos.st_mtime, dosepoch + 62);
  EXPECT_EQ(dos.st_atime, dosepoch + 62);
  // The directory's times are set after its contents were written.
  EXPECT_EQ(lstatof(dir.file("d")).st_mtime, 1200000000);
}

TEST(ExtractFiles, OwnerRestoredOnlyWithX) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give files away";
  TempDir dir;
  // The mode 04755 includes set-user-ID, which a change of owner normally clears, so the file also
  // reveals the order of the two steps.
  writefile(dir.file("a.zip"),
            archive({{"owned", "o", 0104755u << 16, 0x0314, 0x5A210000, uxblock(1234, 5678)},
                     {"od/", "", 040750u << 16, 0x0314, 0x5A210000, uxblock(4321, 8765)}}));
  auto r = ravlinsh(dir.path(), "", {"-q", "a.zip", "-d", "plain"});
  ASSERT_EQ(r.status, 0) << r.err;
  // Without -X the block is ignored and the file belongs to the user running the test, here root.
  EXPECT_EQ(lstatof(dir.file("plain/owned")).st_uid, 0u);
  r = ravlinsh(dir.path(), "", {"-q", "-X", "a.zip", "-d", "owners"});
  ASSERT_EQ(r.status, 0) << r.err;
  auto sb = lstatof(dir.file("owners/owned"));
  EXPECT_EQ(sb.st_uid, 1234u);
  EXPECT_EQ(sb.st_gid, 5678u);
  // The mode comes after the owner, so the set-user-ID bit survives.
  EXPECT_EQ(sb.st_mode & 07777, 04755u);
  auto db = lstatof(dir.file("owners/od"));
  // Directories get their owner too, and keep the mode of the entry.
  EXPECT_EQ(db.st_uid, 4321u);
  EXPECT_EQ(db.st_mode & 07777, 0750u);
}

TEST(ExtractFiles, OwnerFailureIsAWarningOnly) {
  if (::geteuid() != 0 || !testsupport::havecommand("setpriv"))
    GTEST_SKIP() << "needs root and setpriv to run as another user";
  // The directory belongs to root, so it is opened to everyone before user 65534 extracts into it.
  TempDir dir;
  ::chmod(dir.path().c_str(), 0777);
  writefile(dir.file("a.zip"),
            archive({{"owned", "o", 0100644u << 16, 0x0314, 0x5A210000, uxblock(1234, 5678)},
                     {"od/", "", 040755u << 16, 0x0314, 0x5A210000, uxblock(1234, 5678)}}));
  RunOptions o;
  o.cwd = dir.path();
  // setpriv gives up user, group and supplementary groups and then runs ravlin, whose attempt to
  // set the owner is bound to fail.
  auto r = testsupport::run("/usr/bin/setpriv",
                            {"--reuid=65534", "--regid=65534", "--clear-groups",
                             testsupport::ravlinpath(), "-X", "a.zip"},
                            o);
  EXPECT_NE(r.out.find(" extracting: owned                   \n"), std::string::npos) << r.out;
  // The warning for the file does not name it, since the progress line has just done so. The one
  // for the directory names od.
  EXPECT_NE(r.err.find(" (warning) cannot set UID 1234 and/or GID 5678"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("warning:  cannot set UID 1234 and/or GID 5678 for od"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("warning:  set times/attribs failed for od"), std::string::npos) << r.err;
  // The failed change of owner costs status 1, but the contents are still written.
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(readfile(dir.file("owned")), "o");
}

TEST(ExtractFiles, ReadOnlyDirectoryEntriesStillReceiveTheirFiles) {
  TempDir dir;
  ::chmod(dir.path().c_str(), 0777);
  // Without write permission on ro and ro/sub, an ordinary user could not create the entries that
  // follow in them. The modes can therefore be applied only after the contents are there.
  writefile(dir.file("a.zip"),
            archive({{"ro/", "", 040500u << 16},
                     {"ro/sub/", "", 040500u << 16},
                     {"ro/sub/f", "x"},
                     // Unsearchable (not readable either, or it would be
                     // searchable): its attributes must come after those of
                     // the directory inside it.
                     {"closed/", "", 040200u << 16},
                     {"closed/inner/", "", 040555u << 16}}));
  // As another user, so that the directory modes really bar writing.
  std::vector<std::string> args = {testsupport::ravlinpath(), "-q", "a.zip"};
  std::string program = testsupport::ravlinpath();
  // Root ignores directory modes, which would let the test pass without proving anything; hence
  // the change of user when the test runs as root.
  if (::geteuid() == 0 && testsupport::havecommand("setpriv")) {
    program = "/usr/bin/setpriv";
    args.insert(args.begin(), {"--reuid=65534", "--regid=65534", "--clear-groups"});
  } else {
    // Without setpriv ravlin is the program itself, so its path must not also be passed as the
    // first argument.
    args.erase(args.begin());
  }
  RunOptions o;
  o.cwd = dir.path();
  auto r = testsupport::run(program, args, o);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(readfile(dir.file("ro/sub/f")), "x");
  // The final modes are exactly those of the archive, although files had to be written inside in
  // the meantime.
  EXPECT_EQ(lstatof(dir.file("ro")).st_mode & 07777, 0500u);
  EXPECT_EQ(lstatof(dir.file("ro/sub")).st_mode & 07777, 0500u);
  EXPECT_EQ(lstatof(dir.file("closed")).st_mode & 07777, 0200u);
  EXPECT_EQ(lstatof(dir.file("closed/inner")).st_mode & 07777, 0555u);
  // The owner's permissions are given back so that the tree can be removed. closed comes before
  // closed/inner, because a path through it cannot be resolved without search permission.
  for (const char* d : {"ro/sub", "ro", "closed", "closed/inner"}) ::chmod(dir.file(d).c_str(), 0700);
}

TEST(ExtractFiles, SymbolicLinksAndWhatStandsAtTheOutputPath) {
  TempDir dir;
  TempDir outside;
  writefile(outside.file("victim"), "keep");
  // link is stored before target.txt, so its target does not exist yet when the entry is read;
  // dangling never gets one.
  writefile(dir.file("a.zip"), archive({{"link", "target.txt", 0120777u << 16},
                                        {"dangling", "nowhere/at/all", 0120777u << 16},
                                        {"target.txt", "T"},
                                        {"over", "new"},
                                        {"overdangling", "new2"}}));
  std::string out = dir.file("out");
  ::mkdir(out.c_str(), 0755);
  // Links already at two output paths: one to a file outside, one dangling
  // into a place outside that must not be created.
  EXPECT_EQ(::symlink(outside.file("victim").c_str(), (out + "/over").c_str()), 0);
  EXPECT_EQ(::symlink(outside.file("created").c_str(), (out + "/overdangling").c_str()), 0);
  auto o = RunOptions{};
  o.cwd = dir.path();
  // -o replaces what stands at the output paths without a question, so no input is needed.
  auto r = ravlin({"-o", "a.zip", "-d", "out"}, o);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("    linking: out/link                -> target.txt \n"), std::string::npos) << r.out;
  EXPECT_EQ(readlinkof(out + "/link"), "target.txt");
  EXPECT_EQ(readfile(out + "/link"), "T");
  EXPECT_EQ(readlinkof(out + "/dangling"), "nowhere/at/all");
  // lstat does not follow links, so this shows that the link itself was replaced. Had ravlin
  // written through it, victim would hold "new".
  EXPECT_TRUE(S_ISREG(lstatof(out + "/over").st_mode));
  EXPECT_EQ(readfile(out + "/over"), "new");
  EXPECT_EQ(readfile(outside.file("victim")), "keep");
  EXPECT_EQ(readfile(out + "/overdangling"), "new2");
  // Opening the dangling link for writing would have created its target, so this file must be
  // absent.
  EXPECT_FALSE(exists(outside.file("created")));

  // Testing and standard output treat a link entry as plain data.
  r = ravlin({"-p", "a.zip", "link"}, o);
  // The data of a link entry are its target path, and -p prints them as they are.
  EXPECT_EQ(r.out, "target.txt");
  r = ravlin({"-t", "a.zip", "link"}, o);
  EXPECT_NE(r.out.find("    testing: link                     OK\n"), std::string::npos) << r.out;
}

// A link whose target the file system refuses (here an empty one: the data
// begin with a zero byte) stays a regular file holding the target; the run
// warns and ends with status 1. Links that can be made replace their file
// without leaving anything else behind.
TEST(ExtractFiles, LinkThatCannotBeMadeKeepsItsFile) {
  TempDir dir;
  // The length is given because the text starts with a zero byte: one plus eight letters make 9.
  // Without it the string would end at that byte and be empty.
  const std::string emptytarget("\0dangling", 9);
  writefile(dir.file("a.zip"), archive({{"empty", emptytarget, 0120777u << 16},
                                        {"fine", "t1", 0120777u << 16}}));
  auto o = RunOptions{};
  o.cwd = dir.path();
  auto r = ravlin({"-q", "a.zip", "-d", "out"}, o);
  EXPECT_EQ(r.status, 1) << r.err;
  // The system call sees an empty path, since C strings end at the first zero byte, and the system
  // answers with this error text.
  EXPECT_NE(r.err.find("symlink error: No such file or directory\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("warning:  symbolic link (out/empty) failed\n"), std::string::npos) << r.err;
  EXPECT_TRUE(S_ISREG(lstatof(dir.file("out/empty")).st_mode));
  // All nine bytes are kept, including the zero that ended the path for the system call.
  EXPECT_EQ(readfile(dir.file("out/empty")), emptytarget);
  EXPECT_EQ(readlinkof(dir.file("out/fine")), "t1");
  std::vector<std::string> names;
  // The directory is listed in full, hidden names included, so that a leftover temporary file
  // would show up.
  if (DIR* d = ::opendir(dir.file("out").c_str())) {
    while (dirent* e = ::readdir(d))
      if (e->d_name[0] != '.' || (std::string(e->d_name) != "." && std::string(e->d_name) != ".."))
        names.push_back(e->d_name);
    ::closedir(d);
  }
  // readdir promises no order, so the names are sorted before the comparison.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"empty", "fine"}));
}

TEST(ExtractFiles, ExistingLinkIsReportedWhenAsked) {
  TempDir dir;
  writefile(dir.file("a.zip"), archive({{"f", "new"}, {"g", "new"}}));
  // f points at nothing and g at a real file, which leads to the two different wordings checked
  // below.
  EXPECT_EQ(::symlink("elsewhere", dir.file("f").c_str()), 0);
  writefile(dir.file("real"), "r");
  EXPECT_EQ(::symlink("real", dir.file("g").c_str()), 0);
  RunOptions o;
  o.cwd = dir.path();
  // One "n" for each of the two entries, so both links are declined.
  o.input = "n\nn\n";
  auto r = ravlin({"a.zip"}, o);
  EXPECT_NE(r.out.find("f exists and is a symbolic link with no real file.\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("g exists and is a symbolic link.\n"), std::string::npos) << r.out;
  // After the refusal the link still has its old target.
  EXPECT_EQ(readlinkof(dir.file("f")), "elsewhere");
}

TEST(ExtractFiles, NothingIsWrittenOutsideTheExtractionDirectory) {
  TempDir dir;
  TempDir elsewhere;
  std::string out = dir.file("out");
  // Parent steps and the leading slash are dropped from the names: ../evil becomes evil and
  // sub/../../evil2 becomes sub/evil2. In the last name the control character is removed as well,
  // and what is left must still count as a parent step. The lnk entries try to go through a link
  // that the archive itself has just made.
  writefile(dir.file("a.zip"),
            archive({{"../evil", "1"},
                     {"sub/../../evil2", "2"},
                     {"/abs/evil3", "3"},
                     {"lnk", elsewhere.path(), 0120777u << 16},
                     {"lnk/evil4", "4"},
                     {"lnk/deeper/evil5", "5"},
                     {"..\x16/evil6", "6"}}));
  RunOptions o;
  o.cwd = dir.path();
  auto r = ravlin({"-q", "a.zip", "-d", "out"}, o);
  // The two names below lnk cannot be processed, which makes the status 2; the rest of the archive
  // is still extracted.
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_EQ(readfile(out + "/evil"), "1");
  EXPECT_EQ(readfile(out + "/sub/evil2"), "2");
  EXPECT_EQ(readfile(out + "/abs/evil3"), "3");
  EXPECT_EQ(readfile(out + "/evil6"), "6");
  // The link may point outside; what is refused is using it as a directory.
  EXPECT_EQ(readlinkof(out + "/lnk"), elsewhere.path());
  EXPECT_NE(r.err.find("checkdir error:  out/lnk exists but is not directory\n"
                       "                 unable to process lnk/evil4.\n"),
            std::string::npos)
      << r.err;
  // The parent of out is where ../evil and sub/../../evil2 would land if their parent steps were
  // followed.
  EXPECT_FALSE(exists(dir.file("evil")));
  EXPECT_FALSE(exists(dir.file("evil2")));
  EXPECT_FALSE(exists(elsewhere.file("evil4")));
  // The intermediate directory counts too: not even deeper may be created on the other side of the
  // link.
  EXPECT_FALSE(exists(elsewhere.file("deeper")));

  // Without -d an absolute name is refused rather than written from the root.
  writefile(dir.file("b.zip"), archive({{dir.file("fromroot"), "x"}}));
  r = ravlin({"-q", "b.zip"}, o);
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("checkdir error:  cannot create "), std::string::npos) << r.err;
  // The absolute name lies within the temporary directory, so even a run that wrote it would leave
  // nothing elsewhere.
  EXPECT_FALSE(exists(dir.file("fromroot")));
}

TEST(ExtractFiles, ExtractionRootMayBeALink) {
  TempDir dir;
  TempDir real;
  EXPECT_EQ(::symlink(real.path().c_str(), dir.file("root").c_str()), 0);
  writefile(dir.file("a.zip"), archive({{"d/x", "x"}}));
  RunOptions o;
  o.cwd = dir.path();
  // A link given by the user as the extraction directory is followed, unlike a link met further
  // down inside an entry's path.
  auto r = ravlin({"-q", "a.zip", "-d", "root"}, o);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(readfile(real.file("d/x")), "x");
}

TEST(ExtractFiles, JunkPathsAndExtractionDirectory) {
  TempDir dir;
  // The file comes before the entry of its directory, and a has no entry at all, so the path has
  // to be made on demand.
  writefile(dir.file("a.zip"), archive({{"a/b/c.txt", "c"}, {"a/b/", "", 040755u << 16}}));
  RunOptions o;
  o.cwd = dir.path();
  // The umask 027 turns 0777 into 0750, a mode that differs from the 0755 stored for a/b/.
  auto r = ravlinsh(dir.path(), "umask 027;", {"a.zip", "-d", "out"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(readfile(dir.file("out/a/b/c.txt")), "c");
  // Made for the path only: 0777 less the umask.
  EXPECT_EQ(lstatof(dir.file("out/a")).st_mode & 07777, 0750u);
  r = ravlin({"-j", "a.zip", "-d", "junk"}, o);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(readfile(dir.file("junk/c.txt")), "c");
  // -j keeps just the last part of the name, and the directory entry a/b/ leaves nothing behind.
  EXPECT_FALSE(exists(dir.file("junk/a")));
}

// Disk files older and newer than the entries, against -f, -u, -n, -o.
TEST(ExtractFiles, FreshenUpdateNeverAndOverwrite) {
  const std::string zip = archive({{"older", "archive"}, {"newer", "archive"}, {"missing", "archive"},
                                   {"dir/missing", "archive"}});
  const std::time_t entrytime = 1735689600;  // the entries' DOS time, in UTC
  // older and newer give the expected contents of the two files on disk, missing whether absent
  // files are created. -f replaces older files and creates none, -u does both, -n creates but does
  // not replace, and -o does everything.
  struct Case {
    const char* option;
    const char* older;
    const char* newer;
    bool missing;
  } cases[] = {
      {"-f", "archive", "disk", false},
      {"-u", "archive", "disk", true},
      {"-n", "disk", "disk", true},
      {"-o", "archive", "archive", true},
  };
  for (const auto& c : cases) {
    TempDir dir;
    writefile(dir.file("a.zip"), zip);
    writefile(dir.file("older"), "disk");
    writefile(dir.file("newer"), "disk");
    // 100 seconds either way is well beyond the two-second steps of DOS time, so rounding cannot
    // change which side is newer.
    struct utimbuf old = {entrytime - 100, entrytime - 100};
    struct utimbuf young = {entrytime + 100, entrytime + 100};
    ::utime(dir.file("older").c_str(), &old);
    ::utime(dir.file("newer").c_str(), &young);
    // The entries have only DOS times; in another zone they could shift by hours and reverse the
    // comparison.
    auto o = utc();
    o.cwd = dir.path();
    std::vector<std::string> args = {"-q", c.option, "a.zip"};
    // -f and -u alone would ask before replacing a file, so -o is added to answer in advance. The
    // arguments become -q -o -f a.zip.
    if (std::string(c.option) == "-f" || std::string(c.option) == "-u") args.insert(args.begin() + 1, "-o");
    auto r = ravlin(args, o);
    EXPECT_EQ(r.status, 0) << c.option << r.err;
    EXPECT_EQ(readfile(dir.file("older")), c.older) << c.option;
    EXPECT_EQ(readfile(dir.file("newer")), c.newer) << c.option;
    EXPECT_EQ(exists(dir.file("missing")), c.missing) << c.option;
    // With -f an entry inside a directory that does not exist is passed over silently.
    EXPECT_EQ(exists(dir.file("dir/missing")), c.missing) << c.option;
  }
}

TEST(ExtractFiles, FreshenIntoAMissingDirectoryTouchesNothingElse) {
  TempDir dir;
  writefile(dir.file("a.zip"), archive({{"f", "archive"}}));
  writefile(dir.file("f"), "disk");
  // The time is in the year 2000, far older than the entry. If the missing directory made ravlin
  // fall back to the working directory, this f would be replaced.
  struct utimbuf old = {946684800, 946684800};
  ::utime(dir.file("f").c_str(), &old);
  RunOptions o;
  o.cwd = dir.path();
  auto r = ravlin({"-fo", "a.zip", "-d", "missing"}, o);
  EXPECT_EQ(readfile(dir.file("f")), "disk");
  EXPECT_FALSE(exists(dir.file("missing")));
  // -q is not given, so the lone archive line also shows that no entry was extracted.
  EXPECT_EQ(r.out, "Archive:  a.zip\n");
}

TEST(ExtractFiles, TextConversionAndStandardOutput) {
  TempDir dir;
  // The last value, 1, sets the text bit in the internal attributes of t.txt; the other two
  // entries lack it.
  writefile(dir.file("a.zip"), archive({{"t.txt", "a\r\nb\rc\x1a", 0100644u << 16, 0x0314, 0x5A210000, "", "", 1},
                                        {"b.bin", "x\r\ny", 0100644u << 16},
                                        {"e.txt", "", 0100644u << 16}}));
  RunOptions o;
  o.cwd = dir.path();
  auto r = ravlin({"-a", "a.zip"}, o);
  EXPECT_EQ(r.status, 0);
  // CR LF and the lone CR both become a newline, and the 0x1A at the end is dropped.
  EXPECT_EQ(readfile(dir.file("t.txt")), "a\nb\nc");
  EXPECT_EQ(readfile(dir.file("b.bin")), "x\r\ny");  // not marked text
  EXPECT_NE(r.out.find(" extracting: t.txt                   [text]  \n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(" extracting: b.bin                   [binary]\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(" extracting: e.txt                   [empty] \n"), std::string::npos) << r.out;
  // -aa converts files that are not marked as text too. The o is needed because the first run left
  // the files in place.
  r = ravlin({"-aao", "a.zip"}, o);
  EXPECT_EQ(readfile(dir.file("b.bin")), "x\ny");

  r = ravlin({"-p", "a.zip", "t.txt", "b.bin"}, o);
  EXPECT_EQ(r.status, 0);
  // Without -a the bytes pass through unchanged, and -p adds no header or separator between the
  // two files.
  EXPECT_EQ(r.out, std::string("a\r\nb\rc\x1a") + "x\r\ny");
  EXPECT_EQ(r.err, "");
  r = ravlin({"-c", "a.zip", "b.bin"}, o);
  // -c prints the archive and entry lines as well, and a newline after the data.
  EXPECT_EQ(r.out, "Archive:  a.zip\n extracting: b.bin                   \nx\r\ny\n");
  r = ravlin({"-t", "a.zip"}, o);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "Archive:  a.zip\n"
            "    testing: t.txt                    OK\n"
            "    testing: b.bin                    OK\n"
            "    testing: e.txt                    OK\n"
            "No errors detected in compressed data of a.zip.\n");
}

// A file whose data came out wrong (bad CRC, broken compressed data) is not
// given the entry's time but the epoch, so a later -u with a sound archive
// replaces it; a sound entry beside it keeps its own time.
TEST(ExtractFiles, FailedOutputIsNotDatedAsTheEntry) {
  const std::time_t entrytime = 1735689600;  // DOS time 0x5A210000 in UTC
  testsupport::ZipBuilder badcrc;
  add(badcrc, {"good", "g"});
  addbadcrc(badcrc, "data", "payload");
  testsupport::ZipBuilder broken;
  add(broken, {"good", "g"});
  broken.adddeflated("data", "\x07\x00\x00", "payload");
  const std::string sound = archive({{"good", "g"}, {"data", "payload"}});
  // One archive fails at the CRC check after all data are written, the other while decoding; both
  // must leave the same traces.
  for (const std::string& bad : {badcrc.finish(), broken.finish()}) {
    TempDir dir;
    writefile(dir.file("bad.zip"), bad);
    writefile(dir.file("sound.zip"), sound);
    auto o = utc();
    o.cwd = dir.path();
    auto r = ravlin({"-q", "bad.zip"}, o);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_EQ(lstatof(dir.file("good")).st_mtime, entrytime);
    EXPECT_TRUE(exists(dir.file("data")));
    // Zero is the epoch, which is older than any date a DOS time can express.
    EXPECT_EQ(lstatof(dir.file("data")).st_mtime, 0);
    // The mode is still applied, so the damaged file differs from a good one in its time and
    // contents but not its permissions.
    EXPECT_EQ(lstatof(dir.file("data")).st_mode & 07777, 0644u);

    r = ravlin({"-uo", "sound.zip"}, o);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("extracting: data"), std::string::npos) << r.out;
    // good has exactly the time of its entry, and -u does not replace a file that is equally old.
    EXPECT_EQ(r.out.find("extracting: good"), std::string::npos) << r.out;
    EXPECT_EQ(readfile(dir.file("data")), "payload");
    EXPECT_EQ(lstatof(dir.file("data")).st_mtime, entrytime);
  }
}

// A full disk: a small file system of its own, answered both ways.
TEST(ExtractFiles, WriteErrorMidEntry) {
  TempDir dir;
  std::string mnt = dir.file("small");
  ::mkdir(mnt.c_str(), 0755);
  if (::mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=64k") != 0)
    GTEST_SKIP() << "cannot mount a small tmpfs here";
  std::string big(200000, 'b');
  // big1 is about three times the size of the file system. small is empty, so it can be created
  // even when no space for data is left.
  writefile(dir.file("a.zip"), archive({{"big1", big}, {"small", ""}}));
  // Both files are deleted after each round, so the second answer meets the same empty file system
  // as the first.
  for (const char* answer : {"y\n", "n\n"}) {
    RunOptions o;
    o.cwd = dir.path();
    o.input = answer;
    auto r = ravlin({"-o", "a.zip", "-d", "small"}, o);
    EXPECT_NE(r.err.find("small/big1:  write error (disk full?).  Continue? (y/n/^C) "), std::string::npos)
        << r.err;
    // Cut short either way: the file does not get the entry's time.
    EXPECT_EQ(lstatof(mnt + "/big1").st_mtime, 0) << answer;
    if (answer[0] == 'y') {
      // The rest of the stored entry is dropped, so its CRC cannot match;
      // the next entry is still extracted.
      EXPECT_EQ(r.status, 2) << r.err;
      EXPECT_NE(r.err.find(" bad CRC "), std::string::npos) << r.err;
      EXPECT_TRUE(exists(mnt + "/small"));
    } else {
      // The refusal ends the run with status 50, and the entry after the failed one is not
      // touched.
      EXPECT_EQ(r.status, 50) << r.err;
      EXPECT_NE(r.err.find("warning:  small/big1 is probably truncated\n"), std::string::npos) << r.err;
      EXPECT_FALSE(exists(mnt + "/small"));
    }
    ::unlink((mnt + "/big1").c_str());
    ::unlink((mnt + "/small").c_str());
  }
  ::umount(mnt.c_str());
}

// A file-size limit is a write error like a full disk: the same question,
// status and truncated file, on one thread or several.
TEST(ExtractFiles, FileSizeLimitIsAWriteError) {
  TempDir dir;
  writefile(dir.file("a.zip"), archive({{"big1", std::string(200000, 'b')}, {"small", ""}}));
  // With several workers later entries might be under way when the write fails, so the outcome is
  // compared with that of a single one.
  for (const char* workers : {"1", "8"}) {
    SCOPED_TRACE(std::string("workers ") + workers);
    RunOptions o;
    o.cwd = dir.path();
    o.input = "n\n";
    o.setenv = {{"RAVLIN_WORKERS", workers}};
    // Going over a file-size limit normally raises a signal that kills the process; the question
    // and status checked below require an ordinary write error instead.
    o.filesizelimit = 64 * 1024;
    auto r = ravlin({"-o", "a.zip", "-d", "out"}, o);
    EXPECT_EQ(r.status, 50) << r.err;
    EXPECT_NE(r.err.find("out/big1:  write error (disk full?).  Continue? (y/n/^C) "), std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("warning:  out/big1 is probably truncated\n"), std::string::npos) << r.err;
    // The file holds the 65536 bytes that fit within the limit out of 200000.
    EXPECT_EQ(lstatof(dir.file("out/big1")).st_size, 64 * 1024);
    EXPECT_EQ(lstatof(dir.file("out/big1")).st_mtime, 0);
    EXPECT_FALSE(exists(dir.file("out/small")));
    // Without this the second round would find big1 and its size from the first.
    testsupport::removetree(dir.file("out"));
  }
}

}  // namespace
