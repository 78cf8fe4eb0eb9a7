// AES entries on the workers: each job decrypts with its own keys and
// checks its own code, and the run says and leaves what a single-threaded
// one does.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/aes/aeshelpers.h"

namespace {

using namespace aestest;
using testsupport::readfile;
using testsupport::TempDir;
using testsupport::treelisting;
using testsupport::writefile;

std::string text(int i) {
  std::string s;
  for (int k = 0; k < (i * 797) % 9000; ++k) s += static_cast<char>('a' + (k / 5 + i) % 26);
  return s;
}

// Many AES entries of each strength, version and method, one with a
// flipped code and one with a wrong AE-1 CRC among them.
std::string manyentries() {
  testsupport::ZipBuilder z;
  for (int i = 0; i < 120; ++i) {
    AesSpec s;
    s.name = "f" + std::to_string(i) + ".txt";
    s.content = text(i);
    s.strength = 1 + static_cast<unsigned>(i % 3);
    s.version = i % 2 == 0 ? AES_VERSION_AE1 : AES_VERSION_AE2;
    s.method = i % 4 < 2 ? 8 : 0;
    if (i == 40) s.flipback = 2;
    if (i == 41) s.flip = 16 + 2 + 3;  // deflated: the code is reported, not the inflate error
    if (i == 76) s.crc = 1;  // AE-1: the CRC is checked
    addaes(z, s);
  }
  return z.finish();
}

TEST(AesWorkers, ManyEntriesReportAndLeaveWhatOneWorkerDoes) {
  TempDir one, eight;
  for (const TempDir* d : {&one, &eight}) writefile(d->file("a.zip"), manyentries());
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-t", "-P", "PASS", "a.zip"}, {"-P", "PASS", "-d", "out", "a.zip"}}) {
    const auto a = ravlin(args, in(one.path(), 1));
    const auto b = ravlin(args, in(eight.path(), 8));
    EXPECT_EQ(a.status, 2) << a.out << a.err;
    EXPECT_EQ(b.status, a.status);
    EXPECT_EQ(b.out, a.out);
    EXPECT_EQ(b.err, a.err);
    if (args[0] != "-t") continue;
    // The checks' reports, on the test's lines.
    EXPECT_EQ(a.out.find("invalid compressed data"), std::string::npos) << a.out;
    for (const char* bad : {"f40.txt", "f41.txt"}) {
      const std::size_t at = a.out.find(bad);
      ASSERT_NE(at, std::string::npos) << a.out;
      EXPECT_EQ(a.out.substr(a.out.find_first_not_of(' ', at + 7), 24), "bad authentication code\n") << bad;
    }
    EXPECT_NE(a.out.find(" bad CRC "), std::string::npos) << a.out;
  }
  EXPECT_EQ(treelisting(eight.file("out")), treelisting(one.file("out")));
  EXPECT_EQ(readfile(one.file("out/f13.txt")), text(13));
}

TEST(AesWorkers, PeerArchiveByteForByte) {
  TempDir dir;
  for (int i = 0; i < 60; ++i) ASSERT_TRUE(writefile(dir.file("f" + std::to_string(i)), text(i) + text(i + 1)));
  std::vector<std::string> files;
  for (int i = 0; i < 60; ++i) files.push_back("f" + std::to_string(i));
  if (!peerarchive("7zz", 256, false, dir.path(), "a.zip", files)) GTEST_SKIP() << "no 7zz";
  for (unsigned workers : {1u, 8u}) {
    const std::string out = "out" + std::to_string(workers);
    const auto r = ravlin({"-q", "-P", "PASS", "-d", out, "a.zip"}, in(dir.path(), workers));
    EXPECT_EQ(r.status, 0) << r.err;
    for (const std::string& f : files) EXPECT_EQ(readfile(dir.file(out + "/" + f)), readfile(dir.file(f))) << f;
    const auto t = ravlin({"-tq", "-P", "PASS", "a.zip"}, in(dir.path(), workers));
    EXPECT_EQ(t.out, "No errors detected in compressed data of a.zip.\n");
  }
}

}  // namespace
