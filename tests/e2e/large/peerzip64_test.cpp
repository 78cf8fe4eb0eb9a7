// Zip64 archives that 7-Zip and bsdtar write: a deflated entry of more
// than 4 GiB, and a stored one that puts the next entry's local header past
// 4 GiB. ravlin tests, lists and pipes them byte for byte. The inputs are
// sparse; the stored archive takes 4 GiB of disk.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <string>

#include "e2e/large/largehelpers.h"
#include "support/support.h"

using testsupport::RunOptions;
using testsupport::RunResult;
using testsupport::TempDir;

namespace {

using largetest::GIB;
using largetest::HUGESIZE;
using largetest::roomfor;

RunResult shell(const TempDir& dir, const std::string& command) {
  RunOptions o;
  o.cwd = dir.path();
  o.timeoutseconds = 900;
  return testsupport::run("/bin/sh", {"-c", command}, o);
}

std::string ravlin() { return "'" + testsupport::ravlinpath() + "'"; }

// ravlin -t passes, -l shows the true length, and -p gives every byte of
// huge (compared with the file itself) and of small.txt.
void readback(const TempDir& dir, const std::string& archive) {
  SCOPED_TRACE(archive);
  RunResult t = shell(dir, ravlin() + " -t " + archive);
  EXPECT_EQ(t.status, 0) << t.out << t.err;
  EXPECT_NE(t.out.find("No errors detected in compressed data of " + archive + "."),
            std::string::npos)
      << t.out;
  RunResult l = shell(dir, ravlin() + " -l " + archive);
  EXPECT_EQ(l.status, 0) << l.err;
  EXPECT_NE(l.out.find(std::to_string(HUGESIZE) + "  "), std::string::npos) << l.out;
  RunResult p = shell(dir, ravlin() + " -p " + archive + " huge | cmp - huge && echo same");
  EXPECT_EQ(p.out, "same\n") << p.err;
  RunResult s = shell(dir, ravlin() + " -p " + archive + " small.txt");
  EXPECT_EQ(s.out, "small\n");
}

}  // namespace

TEST(PeerZip64, EntryOverFourGibibytesFromSevenZipAndBsdtar) {
  TempDir dir;
  if (!roomfor(dir, 2 * GIB)) GTEST_SKIP() << "needs 2 GiB of free disk";
  largetest::sparse(dir.file("huge"), HUGESIZE, "last\n");
  testsupport::writefile(dir.file("small.txt"), "small\n");
  int made = 0;
  if (testsupport::havecommand("7zz")) {
    RunResult r = shell(dir, "7zz a -tzip -mx1 seven.zip huge small.txt >/dev/null");
    ASSERT_EQ(r.status, 0) << r.err;
    readback(dir, "seven.zip");
    ++made;
  }
  if (testsupport::havecommand("bsdtar")) {
    RunResult r = shell(dir, "bsdtar --format zip -cf bsd.zip huge small.txt");
    ASSERT_EQ(r.status, 0) << r.err;
    readback(dir, "bsd.zip");
    // Written to a pipe: sizes in 8-byte data descriptors.
    r = shell(dir, "bsdtar --format zip -cf - huge small.txt | cat > bsdpipe.zip");
    ASSERT_EQ(r.status, 0) << r.err;
    readback(dir, "bsdpipe.zip");
    ++made;
  }
  if (made == 0) GTEST_SKIP() << "neither 7zz nor bsdtar is installed";
}

TEST(PeerZip64, LocalHeaderPastFourGibibytesFromSevenZip) {
  TempDir dir;
  if (!testsupport::havecommand("7zz")) GTEST_SKIP() << "7zz not installed";
  if (!roomfor(dir, 6 * GIB)) GTEST_SKIP() << "needs 6 GiB of free disk";
  largetest::sparse(dir.file("huge"), HUGESIZE, "last\n");
  testsupport::writefile(dir.file("small.txt"), "small\n");
  RunResult r = shell(dir, "7zz a -tzip -mx0 stored.zip huge small.txt >/dev/null");
  ASSERT_EQ(r.status, 0) << r.err;
  readback(dir, "stored.zip");
  // The small entry alone, found through its offset past 4 GiB.
  RunResult x = shell(dir, ravlin() + " -q stored.zip small.txt -d out && cat out/small.txt");
  EXPECT_EQ(x.out, "small\n") << x.err;
}
