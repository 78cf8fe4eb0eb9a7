// SOURCE_DATE_EPOCH makes archives reproducible: stored times clamped to
// it (older ones kept), no access times or owners, directories searched in
// byte order, so copies of a tree made at other times, in another order,
// by another owner give the same bytes.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

#include "support/support.h"

using testsupport::RunOptions;
using testsupport::RunResult;
using testsupport::TempDir;

namespace {

constexpr const char* SOURCE_DATE = "1700000000";  // 2023-11-14 22:13:20 UTC

// The same tree below root, its files made in the order given, their
// modification times "now" but for old.txt (2001); the last gets an owner
// of its own when the test may give one.
void maketree(const std::string& root, const std::vector<std::string>& order, unsigned owner) {
  ASSERT_EQ(::mkdir((root + "/t").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir((root + "/t/sub").c_str(), 0755), 0);
  for (const std::string& name : order) ASSERT_TRUE(testsupport::writefile(root + "/t/" + name, name + "\n"));
  RunResult r = testsupport::run("/bin/sh", {"-c", "touch -d 2001-05-05T10:00:00 t/old.txt"}, [&] {
    RunOptions o;
    o.cwd = root;
    return o;
  }());
  ASSERT_EQ(r.status, 0) << r.err;
  if (::geteuid() == 0) {
    for (const std::string& name : order) EXPECT_EQ(::chown((root + "/t/" + name).c_str(), owner, owner), 0);
  }
}

RunResult archive(const std::string& root, bool reproducible) {
  RunOptions o;
  o.cwd = root;
  o.setenv.emplace_back("TZ", "UTC0");
  if (reproducible) o.setenv.emplace_back("SOURCE_DATE_EPOCH", SOURCE_DATE);
  return testsupport::run(testsupport::arvikpath(), {"-qr", "out.zip", "t"}, o);
}

TEST(Reproducible, SameTreeGivesSameBytes) {
  TempDir one, two;
  maketree(one.path(), {"B.txt", "a.txt", "old.txt", "sub/in.txt", "\xc3\xa9.txt", "~x"}, 1001);
  ::sleep(1);
  maketree(two.path(), {"~x", "\xc3\xa9.txt", "sub/in.txt", "old.txt", "a.txt", "B.txt"}, 2002);
  ASSERT_EQ(archive(one.path(), true).status, 0);
  ASSERT_EQ(archive(two.path(), true).status, 0);
  const std::string first = testsupport::readfile(one.file("out.zip"));
  ASSERT_NE(first, "");
  EXPECT_TRUE(first == testsupport::readfile(two.file("out.zip")));

  // Without the variable the two differ (times, owners), as before.
  ASSERT_EQ(archive(one.path(), false).status, 0);
  ASSERT_EQ(archive(two.path(), false).status, 0);
  EXPECT_FALSE(testsupport::readfile(one.file("out.zip")) == testsupport::readfile(two.file("out.zip")));
}

// A directory of its own on another file system (the memory file system
// at /dev/shm), removed with everything in it; empty when there is none.
class OtherFileSystemDir {
 public:
  explicit OtherFileSystemDir(const std::string& besides) {
    struct stat here, shm;
    if (::stat(besides.c_str(), &here) != 0 || ::stat("/dev/shm", &shm) != 0 || here.st_dev == shm.st_dev) return;
    char name[] = "/dev/shm/reproducible-XXXXXX";
    if (::mkdtemp(name) != nullptr) path_ = name;
  }
  ~OtherFileSystemDir() {
    if (!path_.empty()) std::filesystem::remove_all(path_);
  }
  OtherFileSystemDir(const OtherFileSystemDir&) = delete;
  OtherFileSystemDir& operator=(const OtherFileSystemDir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// File systems return a directory's names in orders of their own (by hash,
// by creation): the same files made in the same order on two of them still
// give the same archive.
TEST(Reproducible, SameTreeOnAnotherFileSystemGivesSameBytes) {
  TempDir one;
  OtherFileSystemDir two(one.path());
  if (two.path().empty()) GTEST_SKIP() << "no other file system at /dev/shm";
  std::vector<std::string> order;
  for (int i = 0; i < 60; ++i) order.push_back("f" + std::to_string(i * 7919 % 1000) + ".txt");
  order.push_back("sub/in.txt");
  maketree(one.path(), order, 1001);
  maketree(two.path(), order, 1001);
  ASSERT_EQ(archive(one.path(), true).status, 0);
  ASSERT_EQ(archive(two.path(), true).status, 0);
  const std::string first = testsupport::readfile(one.file("out.zip"));
  ASSERT_NE(first, "");
  EXPECT_TRUE(first == testsupport::readfile(two.path() + "/out.zip"));
}

TEST(Reproducible, TimesClampedOwnersAndAccessTimesLeftOutNamesInByteOrder) {
  TempDir dir;
  maketree(dir.path(), {"a.txt", "B.txt", "old.txt", "\xc3\xa9.txt", "sub/in.txt", "~x"}, 1001);
  ASSERT_EQ(archive(dir.path(), true).status, 0);
  // Per entry: name, DOS date and time, and the extra blocks with the
  // universal-time flags of both headers.
  const char* script = R"(
import struct, sys, zipfile
data = open(sys.argv[1], 'rb').read()
def blocks(extra):
    out, i = [], 0
    while i + 4 <= len(extra):
        tag, size = struct.unpack_from('<HH', extra, i)
        body = extra[i + 4:i + 4 + size]
        out.append('%04x' % tag + (':%d' % body[0] if tag == 0x5455 else ''))
        i += 4 + size
    return ','.join(out)
for info in zipfile.ZipFile(sys.argv[1]).infolist():
    n, m = struct.unpack_from('<HH', data, info.header_offset + 26)
    local = data[info.header_offset + 30 + n:info.header_offset + 30 + n + m]
    print(info.filename.encode('utf-8', 'surrogateescape').hex(), '%04d-%02d-%02d %02d:%02d:%02d' % info.date_time,
          blocks(local), blocks(info.extra))
)";
  RunResult py = testsupport::python(script, {dir.file("out.zip")});
  ASSERT_EQ(py.status, 0) << py.err;
  auto hex = [](const std::string& s) {
    static const char digits[] = "0123456789abcdef";
    std::string h;
    for (unsigned char c : s) h += std::string{digits[c >> 4], digits[c & 15]};
    return h;
  };
  const std::string clamped = " 2023-11-14 22:13:20 5455:1 5455:1\n";
  const std::string expected = hex("t/") + clamped + hex("t/B.txt") + clamped + hex("t/a.txt") + clamped +
                               hex("t/old.txt") + " 2001-05-05 10:00:00 5455:1 5455:1\n" + hex("t/sub/") + clamped +
                               hex("t/sub/in.txt") + clamped + hex("t/~x") + clamped + hex("t/\xc3\xa9.txt") +
                               clamped;
  EXPECT_EQ(py.out, expected);
}

TEST(Reproducible, MalformedValueChangesNothing) {
  TempDir dir;
  maketree(dir.path(), {"a.txt", "old.txt"}, 1001);
  // The first reading moves the access times on; the second run's archive
  // is the one to compare with.
  for (int run = 0; run < 2; ++run) {
    ::unlink(dir.file("out.zip").c_str());
    ASSERT_EQ(archive(dir.path(), false).status, 0);
  }
  const std::string plain = testsupport::readfile(dir.file("out.zip"));
  ASSERT_EQ(::unlink(dir.file("out.zip").c_str()), 0);
  RunOptions o;
  o.cwd = dir.path();
  o.setenv.emplace_back("TZ", "UTC0");
  o.setenv.emplace_back("SOURCE_DATE_EPOCH", "17e8");
  ASSERT_EQ(testsupport::run(testsupport::arvikpath(), {"-qr", "out.zip", "t"}, o).status, 0);
  EXPECT_TRUE(plain == testsupport::readfile(dir.file("out.zip")));
}

}  // namespace
