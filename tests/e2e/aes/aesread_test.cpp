// ravlin on WinZip AES entries: the peers' archives tested, extracted and
// piped byte for byte; wrong passwords given and typed; a code or CRC that
// does not match; an archive mixing both encryptions; malformed blocks and
// short data; and the listings.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/aes/aeshelpers.h"

namespace {

using namespace aestest;
using testsupport::exists;
using testsupport::PtySession;
using testsupport::readfile;
using testsupport::TempDir;
using testsupport::writefile;

// Compressible text of about 200 KB, a tiny file (AE-2 for bsdtar) and an
// empty one.
std::string bigtext() {
  std::string s;
  // 7919 and 10007 are both prime, so the numbers run 0, 7919, 5831 and so on without repeating in
  // the roughly 9100 lines it takes to pass 200000 bytes. The text is the same on each call, so a
  // test can compare output with a fresh bigtext().
  for (int i = 0; s.size() < 200000; ++i) s += "line " + std::to_string(i * 7919 % 10007) + " of the text\n";
  return s;
}

// Returns void because a failed ASSERT_TRUE leaves the function with a plain return.
void writeinputs(const TempDir& dir) {
  ASSERT_TRUE(writefile(dir.file("big.txt"), bigtext()));
  ASSERT_TRUE(writefile(dir.file("tiny.txt"), "hi\n"));
  ASSERT_TRUE(writefile(dir.file("empty.txt"), ""));
}

// One row of the peer table. method comes last and defaults to empty, so a row may leave it out
// and peerarchive then passes no -mm.
struct Peer {
  const char* tool;
  unsigned strength;
  bool stored;
  const char* method = "";  // 7zz's -mm
};

TEST(AesPeers, TestExtractAndPipeByteForByte) {
  const Peer peers[] = {{"7zz", 128, false}, {"7zz", 192, false}, {"7zz", 256, false},
                        {"7zz", 128, true},  {"7zz", 256, true},  {"7zz", 192, false, "Deflate64"},
                        {"bsdtar", 128, false},
                        {"bsdtar", 256, false}, {"bsdtar", 256, true}};
  // Counts the archives really made, so that a machine without either tool reports a skip and not
  // a pass that tested nothing.
  int made = 0;
  for (const Peer& p : peers) {
    // A new directory for each row keeps a.zip and out from one peer from being taken for the next
    // one's.
    TempDir dir;
    writeinputs(dir);
    const std::string label =
        std::string(p.tool) + " " + std::to_string(p.strength) + (p.stored ? " stored " : " ") + p.method;
    // False covers a missing tool as well as a tool that cannot make this kind of archive; either
    // way the row is passed over.
    if (!peerarchive(p.tool, p.strength, p.stored, dir.path(), "a.zip", {"big.txt", "tiny.txt", "empty.txt"},
                     "PASS", p.method))
      continue;
    ++made;
    auto r = ravlin({"-t", "-P", "PASS", "a.zip"}, in(dir.path()));
    EXPECT_EQ(r.status, 0) << label << r.out << r.err;
    EXPECT_NE(r.out.find("No errors detected in compressed data of a.zip."), std::string::npos) << label << r.out;
    // The inputs lie beside the archive under the same names, so extraction goes to out and leaves
    // them untouched as the reference for the comparison below.
    r = ravlin({"-q", "-P", "PASS", "-d", "out", "a.zip"}, in(dir.path()));
    EXPECT_EQ(r.status, 0) << label << r.err;
    for (const char* f : {"big.txt", "tiny.txt", "empty.txt"})
      EXPECT_EQ(readfile(dir.file(std::string("out/") + f)), readfile(dir.file(f))) << label << " " << f;
    r = ravlin({"-p", "-P", "PASS", "a.zip", "big.txt"}, in(dir.path()));
    EXPECT_EQ(r.status, 0) << label;
    // The whole output must equal the text, so a stray message on standard output would fail here.
    // EXPECT_TRUE keeps a failure from printing both 200 KB strings, as EXPECT_EQ would.
    EXPECT_TRUE(r.out == bigtext()) << label;
  }
  if (made == 0) GTEST_SKIP() << "neither 7zz nor bsdtar";
}

TEST(AesPasswords, WrongGivenPasswordSkipsWithoutOutput) {
  TempDir dir;
  testsupport::ZipBuilder z;
  // The empty spec stands for the defaults: secret.txt, stored, AE-1, 256 bits, password PASS. The
  // second entry differs in strength, so the refusal is seen with both a 16-byte and an 8-byte
  // salt.
  addaes(z, {});
  AesSpec second;
  second.name = "second.txt";
  second.strength = AES_STRENGTH_128;
  addaes(z, second);
  writefile(dir.file("a.zip"), z.finish());
  auto r = ravlin({"-P", "WRONG", "a.zip"}, in(dir.path()));
  EXPECT_EQ(r.status, 82) << r.out << r.err;
  // Comparing both streams in full also rules out a password prompt or any further message.
  EXPECT_EQ(r.out + r.err,
            "Archive:  a.zip\n"
            "   skipping: secret.txt              incorrect password\n"
            "   skipping: second.txt              incorrect password\n");
  EXPECT_FALSE(exists(dir.file("secret.txt")));
  EXPECT_FALSE(exists(dir.file("second.txt")));
  // The same archive passes with the right password, which shows that the skips above came from
  // the password and not from how the entries were built.
  r = ravlin({"-t", "-P", "PASS", "a.zip"}, in(dir.path()));
  EXPECT_EQ(r.status, 0) << r.out;
}

// The settings of in() with newsession turned off, shared by the tests that type their password
// through PtySession.
RunOptions onterminal(const TempDir& dir) {
  RunOptions o = in(dir.path());
  o.newsession = false;
  return o;
}

TEST(AesPasswords, TypedPasswordRetriedAndRemembered) {
  TempDir dir;
  testsupport::ZipBuilder z;
  addaes(z, {});
  AesSpec second;
  second.name = "second.txt";
  second.method = 8;
  addaes(z, second);
  writefile(dir.file("a.zip"), z.finish());

  PtySession s(testsupport::ravlinpath(), {"a.zip"}, onterminal(dir));
  // Each answer waits for its prompt; the ASSERT stops the test when a prompt does not come, since
  // the lines sent after it would answer the wrong question.
  ASSERT_TRUE(s.expect("[a.zip] secret.txt password: "));
  s.sendline("nope");
  ASSERT_TRUE(s.expect("password incorrect--reenter: "));
  s.sendline("PASS");
  EXPECT_EQ(s.wait(), 0) << s.output();
  // The second entry has the same password, so a prompt naming it would mean that the accepted
  // answer was not kept.
  EXPECT_EQ(s.output().find("second.txt password"), std::string::npos) << s.output();
  EXPECT_EQ(readfile(dir.file("secret.txt")), AesSpec{}.content);
  EXPECT_EQ(readfile(dir.file("second.txt")), AesSpec{}.content);
}

TEST(AesPasswords, ThreeWrongAnswersSkipTheEntry) {
  TempDir dir;
  testsupport::ZipBuilder z;
  addaes(z, {});
  writefile(dir.file("a.zip"), z.finish());
  PtySession s(testsupport::ravlinpath(), {"a.zip"}, onterminal(dir));
  // The first prompt names the entry and the two after it only ask again. After the third wrong
  // answer the program must end by itself, which wait() below checks through the status.
  for (const char* prompt : {"[a.zip] secret.txt password: ", "password incorrect--reenter: ",
                             "password incorrect--reenter: "}) {
    ASSERT_TRUE(s.expect(prompt)) << s.output();
    s.sendline("wrong");
  }
  EXPECT_EQ(s.wait(), 82) << s.output();
  EXPECT_NE(s.output().find("skipping: secret.txt              incorrect password"), std::string::npos);
  EXPECT_FALSE(exists(dir.file("secret.txt")));
}

// One password on an archive of a traditional and an AES entry: given,
// or typed once for the first entry and tried first for the second.
TEST(AesPasswords, MixedArchiveTakesOnePassword) {
  TempDir dir;
  writeinputs(dir);
  ASSERT_TRUE(writefile(dir.file("trad.txt"), "traditional entry\n"));
  auto a = testsupport::run(testsupport::arvikpath(), {"-q", "-P", "PASS", "m.zip", "trad.txt"}, in(dir.path()));
  ASSERT_EQ(a.status, 0) << a.err;
  // The same archive name is passed on purpose: 7zz adds big.txt to the m.zip that arvik has just
  // written, which gives one archive with both encryptions. The arvik run therefore has to come
  // first.
  if (!peerarchive("7zz", 256, false, dir.path(), "m.zip", {"big.txt"})) GTEST_SKIP() << "no 7zz";
  auto r = ravlin({"-t", "-P", "PASS", "m.zip"}, in(dir.path()));
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("No errors detected in compressed data of m.zip."), std::string::npos) << r.out;

  PtySession s(testsupport::ravlinpath(), {"-d", "out", "m.zip"}, onterminal(dir));
  ASSERT_TRUE(s.expect(" password: "));
  s.sendline("PASS");
  EXPECT_EQ(s.wait(), 0) << s.output();
  EXPECT_EQ(s.output().find("password incorrect"), std::string::npos) << s.output();
  // The second search starts one character after the first prompt, so npos means there was exactly
  // one. The expect() above guarantees the first; without it npos + 1 would wrap to 0 and search
  // from the start.
  EXPECT_EQ(s.output().find(" password: ", s.output().find(" password: ") + 1), std::string::npos) << s.output();
  EXPECT_EQ(readfile(dir.file("out/trad.txt")), "traditional entry\n");
  EXPECT_EQ(readfile(dir.file("out/big.txt")), bigtext());
}

// Data that do not pass their check: the entry is an error, reported in
// the bad CRC's form with the password hint, the others go on, and an
// extracted file does not get the entry's time.
TEST(AesChecks, CodeOrCrcMismatchIsAnErrorOfTheEntry) {
  struct Case {
    const char* label;
    AesSpec spec;
    const char* message;
  };
  // Builds a spec named bad.txt and applies one row's change, so each row states only what is
  // wrong. The expected messages contain that name and its padding, so the two must change
  // together.
  auto with = [](auto change) {
    AesSpec s;
    s.name = "bad.txt";
    change(s);
    return s;
  };
  // flip counts from 1 over salt, verifier, data and code. With the 16-byte salt and 2-byte
  // verifier, 16 + 2 + 5 is the fifth encrypted byte; the verifier stays intact, so the password
  // is still accepted and only the later check can fail. flipback = 1 inverts the last byte of the
  // code. The CRC row leaves data and code right, so only the CRC comparison can object.
  const Case cases[] = {
      {"ciphertext byte, AE-1", with([](AesSpec& s) { s.flip = 16 + 2 + 5; }), " bad authentication code\n"},
      {"ciphertext byte, AE-2", with([](AesSpec& s) { s.version = AES_VERSION_AE2; s.flip = 16 + 2 + 1; }),
       " bad authentication code\n"},
      {"ciphertext byte, deflated: the code is the report, not the inflate error",
       with([](AesSpec& s) { s.method = 8; s.flip = 16 + 2 + 1; }), " bad authentication code\n"},
      {"code byte, deflated",
       with([](AesSpec& s) { s.strength = AES_STRENGTH_192; s.method = 8; s.flipback = 1; }),
       " bad authentication code\n"},
      {"AE-1 CRC", with([](AesSpec& s) { s.crc = 0x12345678; }), " bad CRC "},
  };
  for (const Case& c : cases) {
    TempDir dir;
    testsupport::ZipBuilder z;
    addaes(z, c.spec);
    // The intact entry comes after the bad one, so its OK line proves that the run went on past
    // the error.
    AesSpec good;
    good.name = "good.txt";
    addaes(z, good);
    writefile(dir.file("a.zip"), z.finish());
    auto r = ravlin({"-t", "-P", "PASS", "a.zip"}, in(dir.path()));
    EXPECT_EQ(r.status, 2) << c.label << r.out;
    EXPECT_NE(r.out.find("    testing: bad.txt                 " + std::string(c.message)), std::string::npos)
        << c.label << r.out;
    EXPECT_NE(r.out.find("    (may instead be incorrect password)\n"), std::string::npos) << c.label;
    EXPECT_NE(r.out.find("    testing: good.txt                 OK\n"), std::string::npos) << c.label << r.out;
    r = ravlin({"-q", "-P", "PASS", "a.zip"}, in(dir.path()));
    EXPECT_EQ(r.status, 2) << c.label;
    struct stat bad {}, good2 {};
    // The file of the failed entry is expected to exist: the error is reported after data has been
    // written, and the file stays.
    ASSERT_EQ(::stat(dir.file("bad.txt").c_str(), &bad), 0) << c.label;
    ASSERT_EQ(::stat(dir.file("good.txt").c_str(), &good2), 0) << c.label;
    // addaes sets no time, so both entries carry the same default one. Equal times on disk would
    // mean the failed file had been given it too.
    EXPECT_NE(bad.st_mtime, good2.st_mtime) << c.label << ": a failed entry's file looks complete";
  }
}

// AE-2 has no CRC: whatever the headers hold there, the code decides.
TEST(AesChecks, Ae2IgnoresTheCrcField) {
  TempDir dir;
  testsupport::ZipBuilder z;
  AesSpec s;
  s.version = AES_VERSION_AE2;
  // Without this override addaes would write 0 for AE-2, and a program that wrongly compared the
  // field might not be told apart so plainly.
  s.crc = 0xdeadbeef;
  addaes(z, s);
  writefile(dir.file("a.zip"), z.finish());
  auto r = ravlin({"-t", "-P", "PASS", "a.zip"}, in(dir.path()));
  EXPECT_EQ(r.status, 0) << r.out;
}

// Blocks and data this program cannot use: an error of that entry, with
// a good entry after it still tested.
TEST(AesMalformed, BadBlocksAndShortDataAreErrorsOfTheEntry) {
  const std::string unsupported = "   skipping: bad.txt                 `AES encryption' method not supported\n";
  // status is 81 where the entry is skipped as unsupported and 2 where its data is too short to
  // use.
  struct Case {
    const char* label;
    AesSpec spec;
    std::string message;
    int status;
  };
  auto with = [](auto change) {
    AesSpec s;
    s.name = "bad.txt";
    change(s);
    return s;
  };
  // The short block has 5 of the 7 bytes, lacking the method; its length is given because it
  // contains a zero byte. For unknown strengths aesstored falls back to 256-bit keys, so the data
  // is well formed and only the block is at fault. The cuts leave 10 bytes, less than the 16-byte
  // salt; 16 + 2 + 5, five bytes where the code alone needs ten; and, with the 8-byte salt of 128
  // bits, 8 + 2 + 9, one byte short of a code.
  const Case cases[] = {
      {"no block", with([](AesSpec& s) { s.block = false; }), unsupported, 81},
      {"short block", with([](AesSpec& s) { s.blockdata = std::string("\x01\x00\x41\x45\x03", 5); }), unsupported, 81},
      {"unknown strength", with([](AesSpec& s) { s.strength = 4; }), unsupported, 81},
      {"unknown version", with([](AesSpec& s) { s.version = 3; }), unsupported, 81},
      {"unknown vendor", with([](AesSpec& s) { s.vendor = 0x5958; }), unsupported, 81},
      {"actual method not decoded", with([](AesSpec& s) { s.method = 97; }),
       "   skipping: bad.txt                 unsupported compression method 97\n", 81},
      {"short salt", with([](AesSpec& s) { s.storedsize = 10; }),
       "  error:  invalid compressed data to extract bad.txt\n", 2},
      {"no code", with([](AesSpec& s) { s.storedsize = 16 + 2 + 5; }),
       "  error:  invalid compressed data to extract bad.txt\n", 2},
      {"no code, deflated", with([](AesSpec& s) { s.method = 8; s.storedsize = 8 + 2 + 9; s.strength = AES_STRENGTH_128; }),
       "  error:  invalid compressed data to inflate bad.txt\n", 2},
  };
  for (const Case& c : cases) {
    TempDir dir;
    testsupport::ZipBuilder z;
    addaes(z, c.spec);
    AesSpec good;
    good.name = "good.txt";
    addaes(z, good);
    writefile(dir.file("a.zip"), z.finish());
    auto r = ravlin({"-t", "-P", "PASS", "a.zip"}, in(dir.path()));
    // The good entry does not bring the status back to 0: the bad entry's result decides it, in
    // testing and in extraction alike.
    EXPECT_EQ(r.status, c.status) << c.label << r.out;
    EXPECT_NE(r.out.find(c.message), std::string::npos) << c.label << r.out;
    EXPECT_NE(r.out.find("    testing: good.txt                 OK\n"), std::string::npos) << c.label << r.out;
    r = ravlin({"-q", "-P", "PASS", "a.zip"}, in(dir.path()));
    EXPECT_EQ(r.status, c.status) << c.label;
    EXPECT_EQ(readfile(dir.file("good.txt")), good.content) << c.label;
  }
}

TEST(AesListing, ActualMethodSizesAndTheBlock) {
  TempDir dir;
  testsupport::ZipBuilder z;
  AesSpec stored;
  stored.name = "stored.txt";
  stored.version = AES_VERSION_AE2;
  addaes(z, stored);
  AesSpec deflated;
  deflated.name = "deflated.txt";
  deflated.method = 8;
  deflated.strength = AES_STRENGTH_128;
  addaes(z, deflated);
  writefile(dir.file("a.zip"), z.finish());
  const std::string size = std::to_string(stored.content.size());
  // The expected column below is spaced for a two-digit size; the default content has 50 bytes. A
  // longer text should fail here and not in the spacing.
  ASSERT_EQ(size.size(), 2u);

  // No listing here is given a password, since the headers are readable without one. The size
  // after Stored is 50, though the header's stored size is 16 + 2 + 50 + 10 = 78, so the
  // encryption's own bytes are left out and the ratio is 0%.
  auto r = ravlin({"-v", "a.zip"}, in(dir.path()));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("  Stored       " + size + "   0%  "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("  Defl:N  "), std::string::npos) << r.out;

  r = testsupport::run(testsupport::ostrelpath(), {"a.zip"}, in(dir.path()));
  EXPECT_NE(r.out.find(" Bx stor "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(" Bx defN "), std::string::npos) << r.out;
  r = testsupport::run(testsupport::ostrelpath(), {"-m", "a.zip", "stored.txt"}, in(dir.path()));
  EXPECT_NE(r.out.find(" Bx  0% stor "), std::string::npos) << r.out;

  r = testsupport::run(testsupport::ostrelpath(), {"-v", "a.zip"}, in(dir.path()));
  EXPECT_NE(r.out.find("  compression method:                               none (stored)\n"
                       "  file security status:                             encrypted\n"),
            std::string::npos) << r.out;
  // The 7 bytes are version 2, vendor 2, strength 1 and method 2. The strength is stored as a
  // code, here 3, and printed as its key length.
  EXPECT_NE(r.out.find("  - A subfield with ID 0x9901 (WinZip AES) and 7 data bytes.\n"
                       "    Vendor version AE-2 (without CRC), vendor ID AE, key strength 256 bits,\n"
                       "    actual compression method none (stored).\n"),
            std::string::npos) << r.out;
  EXPECT_NE(r.out.find("    Vendor version AE-1 (with CRC), vendor ID AE, key strength 128 bits,\n"
                       "    actual compression method deflated.\n"),
            std::string::npos) << r.out;
}

TEST(AesListing, UnknownFieldsAreNamed) {
  TempDir dir;
  testsupport::ZipBuilder z;
  AesSpec s;
  s.version = 7;
  // Stored low byte first, so the block holds 58 59, the order in which the listing prints it.
  s.vendor = 0x5958;
  s.strength = 9;
  s.method = 97;
  addaes(z, s);
  writefile(dir.file("a.zip"), z.finish());
  auto r = testsupport::run(testsupport::ostrelpath(), {"-v", "a.zip"}, in(dir.path()));
  // Each unknown value is shown as its number beside the word unknown, so the listing still tells
  // what the block holds.
  EXPECT_NE(r.out.find("    Vendor version 7 (unknown), vendor ID 58 59 (unknown), key strength 9 (unknown),\n"
                       "    actual compression method unknown (97).\n"),
            std::string::npos) << r.out;
}

}  // namespace
