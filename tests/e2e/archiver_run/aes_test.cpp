// Archives encrypted with WinZip AES-256 (-E): the headers of every kind of
// entry, the peers reading them back byte for byte with the password and
// refusing a wrong one, the password asked on the terminal, -e and -E
// together, updates and deletions that keep the encrypted entries as they
// were, and the repair of an archive whose directory is lost.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "e2e/archiver_run/aespeers.h"
#include "e2e/archiver_run/peers.h"
#include "support/support.h"

using namespace archivertest;
using testsupport::PtySession;
using testsupport::readfile;
using testsupport::TempDir;
using testsupport::treelisting;
using testsupport::writefile;

namespace {

const std::string PASSWORD = "pass word";

std::string textof(int lines) {
  std::string s;
  for (int i = 0; i < lines; ++i) s += "line " + std::to_string(i * 7919 % 1000) + " of some text\n";
  return s;
}

std::string binaryof(std::size_t n) {
  std::string s(n, '\0');
  std::uint32_t x = 2654435761u;
  for (auto& c : s) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x);
  }
  return s;
}

// Sizes on both sides of the 20 bytes where AE-1 (with CRC) begins.
struct TreeFile {
  const char* name;
  std::string content;
};
std::vector<TreeFile> treefiles() {
  return {{"tiny", "tiny\n"},
          {"nineteen", std::string(19, 'n')},
          {"twenty", std::string(20, 't')},
          {"text.txt", textof(3000)},
          {"random.bin", binaryof(70000)},
          {"empty", ""},
          {"sub/inner.c", "int main(void) { return 0; }\n"}};
}

void maketree(const std::string& root) {
  ASSERT_EQ(mkdir(root.c_str(), 0755), 0);
  ASSERT_EQ(mkdir((root + "/sub").c_str(), 0755), 0);
  for (const auto& f : treefiles()) ASSERT_TRUE(writefile(root + "/" + f.name, f.content));
}

// before and command run by the shell in dir.
RunResult sh(const TempDir& dir, const std::string& command, const std::string& before = "") {
  return testsupport::run("/bin/sh", {"-c", before + command}, inside(dir));
}

// What aesheaders says of one regular file written with -E: AE-2 and no
// CRC below 20 bytes, AE-1 with the CRC from 20 up; method 99, flag bit 0,
// version 5.1, strength 3; stored data 28 bytes longer than the file.
std::string expectedline(const TreeFile& f, int method, bool descriptor) {
  const bool ae2 = f.content.size() < 20;
  char crc[16];
  std::snprintf(crc, sizeof crc, "%08x", ae2 ? 0u : testsupport::refcrc32(f.content));
  std::string line = std::string("mine/") + f.name + " method=99 flags=" + (descriptor ? "9" : "1") +
                     " needed=51 crc=" + crc;
  if (method == 0) line += " stored=" + std::to_string(f.content.size() + 28);
  return line + " size=" + std::to_string(f.content.size()) + " aes=" + (ae2 ? "2" : "1") + "/3/" +
         std::to_string(method) + " local=same";
}

// The line of an entry in aesheaders' output, the stored size left out
// where method is not 0 (a deflated size is the compressor's business).
std::string lineof(const std::string& listing, const std::string& name, int method) {
  std::size_t at = listing.find(name + " ");
  if (at == std::string::npos) return "no entry " + name + " in:\n" + listing;
  std::string line = listing.substr(at, listing.find('\n', at) - at);
  if (method != 0) {
    std::size_t s = line.find(" stored=");
    line.erase(s, line.find(' ', s + 1) - s);
  }
  return line;
}

// The actual method the 0x9901 block of an entry names; -1 for none.
int actualmethod(const std::string& listing, const std::string& name) {
  std::size_t at = listing.find(name + " ");
  if (at == std::string::npos) return -1;
  std::size_t aes = listing.find(" aes=", at);
  if (aes == std::string::npos || listing.compare(aes + 5, 4, "none") == 0) return -1;
  return std::atoi(listing.c_str() + listing.find('/', listing.find('/', aes) + 1) + 1);
}

struct WriteCase {
  const char* label;
  const char* level;
  bool topipe;
};

}  // namespace

class AesWrite : public ::testing::TestWithParam<WriteCase> {};

TEST_P(AesWrite, PeersReadEveryKindOfEntryBack) {
  const WriteCase& c = GetParam();
  TempDir dir;
  maketree(dir.file("mine"));
  const std::string command = testsupport::arvikpath() + " -q -r " + c.level + " -P '" + PASSWORD +
                              "' -E " + (c.topipe ? "- mine | cat > x.zip" : "x.zip mine");
  RunResult r = sh(dir, command);
  ASSERT_EQ(r.status, 0) << r.out << r.err;

  const std::string listing = aesheaders(dir.file("x.zip"));
  // The directory is not encrypted.
  EXPECT_NE(listing.find(std::string("mine/sub/ method=0 flags=") + (c.topipe ? "8" : "0") +
                         " needed=10 crc=00000000 stored=0 size=0 aes=none local=same"),
            std::string::npos)
      << listing;
  for (const auto& f : treefiles()) {
    // Deflating gives way to storing where that is no larger and the
    // output can take the data back; an empty file is always stored.
    int method = std::string(c.level) == "-0" || f.content.empty() ? 0 : 8;
    if (method == 8 && !c.topipe && actualmethod(listing, std::string("mine/") + f.name) == 0) method = 0;
    EXPECT_EQ(lineof(listing, std::string("mine/") + f.name, method), expectedline(f, method, c.topipe))
        << c.label;
  }

  if (testsupport::havecommand("7zz")) {
    RunResult t = testsupport::run("/usr/bin/env", {"7zz", "t", "-p" + PASSWORD, dir.file("x.zip")});
    EXPECT_EQ(t.status, 0) << t.out << t.err;
    RunResult x = sevenzipx(dir.file("x.zip"), PASSWORD, dir.file("by7zz"));
    EXPECT_EQ(x.status, 0) << x.out << x.err;
    EXPECT_EQ(treelisting(dir.file("by7zz/mine")), treelisting(dir.file("mine")));
    RunResult wrong = testsupport::run("/usr/bin/env", {"7zz", "t", "-pwrong", dir.file("x.zip")});
    EXPECT_NE(wrong.status, 0);
    EXPECT_NE((wrong.out + wrong.err).find("Wrong password"), std::string::npos) << wrong.out << wrong.err;
  }
  if (testsupport::havecommand("bsdtar")) {
    ASSERT_EQ(mkdir(dir.file("bybsdtar").c_str(), 0755), 0);
    RunResult x = testsupport::run(
        "/usr/bin/env", {"bsdtar", "--passphrase", PASSWORD, "-xf", dir.file("x.zip"), "-C", dir.file("bybsdtar")});
    EXPECT_EQ(x.status, 0) << x.err;
    EXPECT_EQ(treelisting(dir.file("bybsdtar/mine")), treelisting(dir.file("mine")));
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, AesWrite,
                         ::testing::Values(WriteCase{"deflated", "-6", false}, WriteCase{"stored", "-0", false},
                                           WriteCase{"pipe", "-6", true}, WriteCase{"pipestored", "-0", true}),
                         [](const ::testing::TestParamInfo<WriteCase>& info) {
                           return std::string(info.param.label);
                         });

TEST(AesWrite, StandardInputThroughAPipeHasNoCrc) {
  // Its size is not known before the header goes out and cannot be
  // rewritten after it: AE-2 whatever the size.
  TempDir dir;
  const std::string data = textof(200);
  ASSERT_TRUE(writefile(dir.file("in"), data));
  RunResult r = sh(dir, testsupport::arvikpath() + " -q -P '" + PASSWORD + "' -E | cat > x.zip", "cat in | ");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(lineof(aesheaders(dir.file("x.zip")), "-", 8),
            "- method=99 flags=9 needed=51 crc=00000000 size=" + std::to_string(data.size()) +
                " aes=2/3/8 local=same");
  if (testsupport::havecommand("7zz")) {
    RunResult x = testsupport::run("/usr/bin/env", {"7zz", "x", "-so", "-p" + PASSWORD, dir.file("x.zip")});
    EXPECT_EQ(x.status, 0) << x.err;
    EXPECT_TRUE(x.out == data);
  }
}

TEST(AesWrite, PythonListsTheEntries) {
  TempDir dir;
  maketree(dir.file("mine"));
  ASSERT_EQ(arvik(dir, {"-qr", "-P", PASSWORD, "-E", "x.zip", "mine"}).status, 0);
  RunResult r = testsupport::python(
      "import sys, zipfile\n"
      "print(' '.join(sorted(i.filename for i in zipfile.ZipFile(sys.argv[1]).infolist())))\n",
      {dir.file("x.zip")});
  EXPECT_EQ(r.out, "mine/ mine/empty mine/nineteen mine/random.bin mine/sub/ mine/sub/inner.c mine/text.txt "
                   "mine/tiny mine/twenty\n")
      << r.err;
}

TEST(AesWrite, PasswordAskedTwiceOnTheTerminal) {
  TempDir dir;
  ASSERT_TRUE(writefile(dir.file("a"), textof(50)));
  RunOptions opts;
  opts.cwd = dir.path();
  {
    PtySession pty("/bin/sh", {"-c", "exec \"$0\" -E x.zip a >/dev/null", testsupport::arvikpath()}, opts);
    ASSERT_TRUE(pty.expect("Enter password: "));
    pty.sendline("typed pw");
    ASSERT_TRUE(pty.expect("Verify password: "));
    pty.sendline("typed pw");
    EXPECT_EQ(pty.wait(), 0) << pty.output();
    EXPECT_EQ(pty.output().find("typed pw"), std::string::npos);
  }
  EXPECT_NE(aesheaders(dir.file("x.zip")).find("a method=99 flags=1 needed=51"), std::string::npos);
  if (testsupport::havecommand("7zz")) {
    RunResult t = testsupport::run("/usr/bin/env", {"7zz", "t", "-ptyped pw", dir.file("x.zip")});
    EXPECT_EQ(t.status, 0) << t.out;
  }
  ASSERT_EQ(unlink(dir.file("x.zip").c_str()), 0);
  {
    PtySession pty("/bin/sh", {"-c", "exec \"$0\" -E x.zip a >/dev/null", testsupport::arvikpath()}, opts);
    ASSERT_TRUE(pty.expect("Enter password: "));
    pty.sendline("secret");
    ASSERT_TRUE(pty.expect("Verify password: "));
    pty.sendline("sekret");
    EXPECT_EQ(pty.wait(), 16);
    EXPECT_NE(pty.output().find("password verification failed"), std::string::npos) << pty.output();
  }
  EXPECT_FALSE(testsupport::exists(dir.file("x.zip")));
}

TEST(AesWrite, TraditionalAndAesTogetherRefused) {
  TempDir dir;
  ASSERT_TRUE(writefile(dir.file("a"), "a"));
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"-P", "pw", "-e", "-E", "x.zip", "a"},
           {"-P", "pw", "-E", "-e", "x.zip", "a"},
           {"-P", "pw", "-eE", "x.zip", "a"},
           {"-P", "pw", "x.zip", "-E", "a", "-e"}}) {
    RunResult r = arvik(dir, args);
    EXPECT_EQ(r.status, 16) << args[2];
    EXPECT_NE(r.err.find("(do not specify both -e and -E)"), std::string::npos) << r.err;
    EXPECT_FALSE(testsupport::exists(dir.file("x.zip")));
  }
}

TEST(AesWrite, UpdatesAndDeletionsKeepEncryptedEntries) {
  TempDir dir;
  maketree(dir.file("mine"));
  ASSERT_EQ(arvik(dir, {"-qr", "-P", PASSWORD, "-E", "x.zip", "mine"}).status, 0);
  const std::string before = entrybytes(dir.file("x.zip"));

  // A file added without a password: the AES entries are copied as they
  // were, the new one is not encrypted.
  ASSERT_TRUE(writefile(dir.file("plain.txt"), textof(10)));
  ASSERT_EQ(arvik(dir, {"-q", "x.zip", "plain.txt"}).status, 0);
  std::string after = entrybytes(dir.file("x.zip"));
  std::size_t plain = after.find("plain.txt ");
  ASSERT_NE(plain, std::string::npos) << after;
  EXPECT_EQ(after.substr(0, plain), before);
  EXPECT_NE(aesheaders(dir.file("x.zip")).find("plain.txt method=8 flags=0 needed=20"), std::string::npos);

  // Deleting and freshening: the entries not named keep their bytes, the
  // one freshened with -E is encrypted afresh.
  ASSERT_EQ(arvik(dir, {"-q", "-d", "x.zip", "mine/random.bin"}).status, 0);
  ASSERT_TRUE(writefile(dir.file("mine/text.txt"), textof(4000)));
  archivertest::settime(dir.file("mine/text.txt"), time(nullptr) + 10);
  ASSERT_EQ(arvik(dir, {"-q", "-f", "-P", PASSWORD, "-E", "x.zip", "mine/text.txt"}).status, 0);
  after = entrybytes(dir.file("x.zip"));
  auto entryline = [](const std::string& listing, const std::string& name) {
    std::size_t at = listing.find(name + " ");
    return at == std::string::npos ? std::string() : listing.substr(at, listing.find('\n', at) - at);
  };
  for (const char* kept : {"mine/tiny", "mine/twenty", "mine/empty", "mine/sub/inner.c", "mine/sub/"})
    EXPECT_EQ(entryline(after, kept), entryline(before, kept)) << kept;
  EXPECT_EQ(entryline(after, "mine/random.bin"), "");
  EXPECT_NE(entryline(after, "mine/text.txt"), entryline(before, "mine/text.txt"));

  if (testsupport::havecommand("7zz")) {
    // Encrypted and plain entries under one password.
    RunResult x = sevenzipx(dir.file("x.zip"), PASSWORD, dir.file("out"));
    EXPECT_EQ(x.status, 0) << x.out << x.err;
    EXPECT_EQ(readfile(dir.file("out/mine/text.txt")), textof(4000));
    EXPECT_EQ(readfile(dir.file("out/plain.txt")), textof(10));
    EXPECT_EQ(readfile(dir.file("out/mine/tiny")), "tiny\n");
  }
}

TEST(AesWrite, RepairKeepsEncryptedEntries) {
  // The central directory is lost (the archive ends in some garbage);
  // -F and -FF find every entry again from its local header, written to a
  // file (sizes in the header) and to a pipe (sizes in a descriptor).
  TempDir dir;
  maketree(dir.file("mine"));
  for (bool topipe : {false, true}) {
    const std::string command = testsupport::arvikpath() + " -q -r -P '" + PASSWORD + "' -E " +
                                (topipe ? "- mine | cat > whole.zip" : "whole.zip mine");
    ASSERT_EQ(sh(dir, command).status, 0);
    const std::string whole = readfile(dir.file("whole.zip"));
    const std::size_t first = whole.find(std::string("PK\1\2", 4));
    const std::string lost = whole.substr(0, first) + "garbage";
    for (const char* level : {"-qF", "-qFF"}) {
      if (topipe && std::string(level) == "-qF") continue;  // -F trusts the local sizes, which a pipe leaves 0
      const std::string what = std::string(level) + (topipe ? " pipe" : " file");
      ASSERT_TRUE(writefile(dir.file("x.zip"), lost));
      RunResult r = arvik(dir, {level, "x.zip"});
      EXPECT_EQ(r.status, 0) << what << r.err;
      // -FF writes the local headers afresh, with the sizes a pipe left
      // to the descriptors.
      const bool headers = !topipe;
      EXPECT_EQ(entrybytes(dir.file("x.zip"), headers), entrybytes(dir.file("whole.zip"), headers)) << what;
      EXPECT_NE(aesheaders(dir.file("x.zip")).find("mine/text.txt method=99"), std::string::npos) << what;
      if (testsupport::havecommand("7zz")) {
        testsupport::removetree(dir.file("out"));
        RunResult x = sevenzipx(dir.file("x.zip"), PASSWORD, dir.file("out"));
        EXPECT_EQ(x.status, 0) << what << x.out << x.err;
        EXPECT_EQ(treelisting(dir.file("out/mine")), treelisting(dir.file("mine"))) << what;
      }
    }
  }
}
