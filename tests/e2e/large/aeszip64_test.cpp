// AES-encrypted entries past the 32-bit fields: a stored file over 4 GiB
// (sparse), and a stream of unknown size passing 4 GiB through a pipe
// (an 8-byte descriptor, no CRC); 7zz decrypts both. They need several
// GiB of disk and take a while.
#include <gtest/gtest.h>

#include <string>

#include "e2e/archiver_run/aespeers.h"
#include "e2e/archiver_run/peers.h"
#include "e2e/large/largehelpers.h"
#include "support/support.h"

using namespace archivertest;
using testsupport::TempDir;
using testsupport::writefile;

namespace {

using largetest::GIB;
using largetest::HUGESIZE;

// Pasted into shell commands without quotes, so it must stay a plain word without spaces or
// special characters.
const std::string PASSWORD = "secret";

// The long timeout leaves room for several GiB to pass through the pipe and the disk.
RunResult shell(const TempDir& dir, const std::string& command) {
  RunOptions o = inside(dir);
  o.timeoutseconds = 900;
  return testsupport::run("/bin/sh", {"-c", command}, o);
}

// 7zz tests the archive and counts the bytes it decrypts.
void sevenzipreads(const TempDir& dir, const std::string& archive, std::uint64_t bytes) {
  // Without 7zz this check is left out and the tests rest on their header checks alone.
  if (!testsupport::havecommand("7zz")) return;
  RunResult r = shell(dir, "7zz t -p" + PASSWORD + " '" + archive + "'");
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("Everything is Ok"), std::string::npos) << r.out;
  // -so sends all entries one after another to the pipe, so bytes must be the sum of their sizes.
  r = shell(dir, "7zz x -so -p" + PASSWORD + " '" + archive + "' | wc -c");
  EXPECT_EQ(r.out, std::to_string(bytes) + "\n") << r.err;
}

}  // namespace

TEST(AesZip64, StoredFileOverFourGibibytes) {
  TempDir dir;
  // The sparse input takes almost no blocks, but the stored archive takes its full length of more
  // than 4 GiB.
  if (!largetest::roomfor(dir, 6 * GIB)) GTEST_SKIP() << "needs 6 GiB of free disk";
  largetest::sparse(dir.file("huge"), HUGESIZE, "the end\n");
  writefile(dir.file("small.txt"), "small\n");
  RunResult r = arvik(dir, {"-q", "-0", "-P", PASSWORD, "-E", "big.zip", "huge", "small.txt"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string listing = aesheaders(dir.file("big.zip"));
  EXPECT_NE(listing.find("huge method=99 flags=1 needed=51 crc="), std::string::npos) << listing;
  // AES-256 adds 28 bytes to an entry: 16 of salt, 2 to verify the password and 10 of
  // authentication code. The 6 bytes of small.txt are thus stored as 34.
  EXPECT_NE(listing.find(" stored=" + std::to_string(HUGESIZE + 28) + " size=" + std::to_string(HUGESIZE) +
                         " aes=1/3/0 local=same"),
            std::string::npos)
      << listing;
  EXPECT_NE(listing.find("small.txt method=99 flags=1 needed=51 crc=00000000 stored=34 size=6 aes=2/3/0"),
            std::string::npos)
      << listing;
  // Both entries together: 4300000000 + 6 bytes.
  sevenzipreads(dir, "big.zip", HUGESIZE + 6);
}

TEST(AesZip64, StreamPassingFourGibibytesThroughAPipe) {
  TempDir dir;
  if (!largetest::roomfor(dir, 2 * GIB)) GTEST_SKIP() << "needs 2 GiB of free disk";
  // head supplies the data through a pipe, so arvik cannot know its length beforehand. The final
  // cat makes arvik's output a pipe too, where no header can be rewritten. Zeros deflate to a tiny
  // fraction, so little disk is used.
  RunResult r = shell(dir, "head -c " + std::to_string(HUGESIZE) + " /dev/zero | '" + testsupport::arvikpath() +
                               "' -q -1 -P " + PASSWORD + " -E - - | cat > pipe.zip");
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string listing = aesheaders(dir.file("pipe.zip"));
  // Flags 9 is 1 for encrypted plus 8 for sizes that follow in a data descriptor. The stored size
  // is left open, as it depends on the compression.
  EXPECT_NE(listing.find("- method=99 flags=9 needed=51 crc=00000000 stored="), std::string::npos) << listing;
  EXPECT_NE(listing.find(" size=" + std::to_string(HUGESIZE) + " aes=2/3/8 local=same"), std::string::npos)
      << listing;
  sevenzipreads(dir, "pipe.zip", HUGESIZE);
}
