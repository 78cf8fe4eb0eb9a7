// Questions answered on a terminal, as a person would: replace, rename,
// passwords; and the paths without a terminal.
#include <csignal>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <string>

#include <gtest/gtest.h>

#include "e2ehelpers.h"

using namespace extracte2e;
using testsupport::exists;
using testsupport::fixture;
using testsupport::PtySession;
using testsupport::readfile;
using testsupport::TempDir;
using testsupport::writefile;

namespace {

// Options for the tests that answer on a pseudo-terminal. The child must not start a session of
// its own, or it would lose the terminal that PtySession gives it and the questions could not be
// answered there. Tests that feed piped input build their own options and leave this setting
// alone.
RunOptions in(const TempDir& dir) {
  RunOptions o;
  o.cwd = dir.path();
  o.newsession = false;
  return o;
}

// Each of the three entries collides with a file holding "old", so each can raise one replace
// question, in the order one, two, three. Entry contents differ from "old" and from each other, so
// reading a file back tells whether it was replaced.
struct Replace : ::testing::Test {
  TempDir dir;
  void SetUp() override {
    writefile(dir.file("a.zip"), archive({{"one", "new1"}, {"two", "new2"}, {"three", "new3"}}));
    for (const char* n : {"one", "two", "three"}) writefile(dir.file(n), "old");
  }
};

TEST_F(Replace, YesNoAndInvalidAnswers) {
  PtySession s(testsupport::ravlinpath(), {"a.zip"}, in(dir));
  ASSERT_TRUE(s.expect("replace one? [y]es, [n]o, [A]ll, [N]one, [r]ename: "));
  s.sendline("y");
  ASSERT_TRUE(s.expect("replace two? [y]es, [n]o, [A]ll, [N]one, [r]ename: "));
  // An answer outside the offered letters must not use up the question: the error names what was
  // typed, and the same file, "two", is asked about again before "three" comes up.
  s.sendline("x");
  ASSERT_TRUE(s.expect("error:  invalid response [x]"));
  ASSERT_TRUE(s.expect("replace two? "));
  s.sendline("n");
  ASSERT_TRUE(s.expect("replace three? "));
  s.sendline("yes please");  // only the first character counts
  EXPECT_EQ(s.wait(), 0) << s.output();
  EXPECT_EQ(readfile(dir.file("one")), "new1");
  EXPECT_EQ(readfile(dir.file("two")), "old");
  EXPECT_EQ(readfile(dir.file("three")), "new3");
}

// An answer longer than the question reads is still one answer: what is
// left of its line must not answer the next question (here a "y" nobody
// gave to "two"), and a line of exactly eight characters leaves no empty
// answer behind.
TEST_F(Replace, LongAnswerLineAnswersOneQuestion) {
  RunOptions o;
  o.cwd = dir.path();
  // Three lines for three questions, of 12, 8 and 1 characters. If the "yyyy" left from the first
  // line answered the second question, "two" would become "new2"; if the newline after the eight
  // characters counted as an answer of its own, it would show up as an invalid response.
  o.input = "nnnnnnnnyyyy\nnnnnnnnn\nn\n";
  RunResult r = ravlin({"a.zip"}, o);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.err.find("invalid response"), std::string::npos) << r.err;
  for (const char* n : {"one", "two", "three"}) EXPECT_EQ(readfile(dir.file(n)), "old") << n;
}

TEST_F(Replace, AllAndNoneLastForTheRun) {
  {
    PtySession s(testsupport::ravlinpath(), {"a.zip"}, in(dir));
    ASSERT_TRUE(s.expect("replace one? "));
    // "A" replaces "one" and the two files after it, so "three" changes although no further
    // question appears.
    s.sendline("A");
    EXPECT_EQ(s.wait(), 0) << s.output();
    EXPECT_EQ(s.output().find("replace two?"), std::string::npos);
    EXPECT_EQ(readfile(dir.file("three")), "new3");
  }
  // The run above replaced these files, so they are put back; otherwise there would be no "old"
  // content to show that nothing was replaced.
  for (const char* n : {"one", "two", "three"}) writefile(dir.file(n), "old");
  // A second archive on the same command line keeps the answer.
  writefile(dir.file("b.zip"), archive({{"one", "b1"}}));
  // The program gets the pattern unexpanded and matches a.zip and b.zip itself. Both hold an entry
  // "one", so that file still reading "old" afterwards shows that a single "N" covered both
  // archives, whichever came first.
  PtySession s(testsupport::ravlinpath(), {"?.zip"}, in(dir));
  ASSERT_TRUE(s.expect("replace one? "));
  s.sendline("N");
  EXPECT_EQ(s.wait(), 0) << s.output();
  EXPECT_EQ(s.output().find("replace two?"), std::string::npos);
  EXPECT_EQ(readfile(dir.file("one")), "old");
  EXPECT_EQ(readfile(dir.file("three")), "old");
}

TEST_F(Replace, RenameExtractsUnderTheTypedName) {
  ::mkdir(dir.file("sub").c_str(), 0755);
  // SetUp has just written "one", so its time is the present. It is set back so that -f takes the
  // entry for the newer of the two and gets as far as asking.
  struct utimbuf old = {946684800, 946684800};  // older than the entry
  ::utime(dir.file("one").c_str(), &old);
  // -f would skip a missing file, but a typed name is extracted anyway.
  PtySession s(testsupport::ravlinpath(), {"-f", "a.zip", "one"}, in(dir));
  ASSERT_TRUE(s.expect("replace one? "));
  s.sendline("r");
  ASSERT_TRUE(s.expect("new name: "));
  s.sendline("");  // an empty name asks again
  ASSERT_TRUE(s.expect("new name: "));
  s.sendline("sub/renamed");
  EXPECT_EQ(s.wait(), 0) << s.output();
  EXPECT_EQ(readfile(dir.file("sub/renamed")), "new1");
  // Renaming diverts the entry; the file that caused the question keeps its content.
  EXPECT_EQ(readfile(dir.file("one")), "old");
}

TEST_F(Replace, TypedAbsoluteNameIsTakenFromTheRoot) {
  // A second directory outside the extraction directory. Had the typed name been joined to the "."
  // given with -d, the file would land under dir and the read from target would fail. "made" does
  // not exist beforehand, so the run also has to create it.
  TempDir target;
  PtySession s(testsupport::ravlinpath(), {"a.zip", "one", "-d", "."}, in(dir));
  ASSERT_TRUE(s.expect("replace ./one? "));
  s.sendline("r");
  ASSERT_TRUE(s.expect("new name: "));
  s.sendline(target.file("made/here"));
  EXPECT_EQ(s.wait(), 0) << s.output();
  EXPECT_EQ(readfile(target.file("made/here")), "new1");
}

TEST_F(Replace, EndOfInputAssumesNone) {
  RunOptions o;
  o.cwd = dir.path();
  o.input = "";
  auto r = ravlin({"a.zip"}, o);
  // Assuming none ends with status 1, whereas an "N" typed by the user ends with 0.
  EXPECT_EQ(r.status, 1);
  // The two spaces before NULL are the one that ends the prompt and the one that begins " NULL".
  EXPECT_NE(r.err.find("replace one? [y]es, [n]o, [A]ll, [N]one, [r]ename:  NULL\n(assuming [N]one)\n"),
            std::string::npos)
      << r.err;
  // Asked once: none from then on.
  EXPECT_EQ(r.err.find("replace two?"), std::string::npos) << r.err;
  EXPECT_EQ(readfile(dir.file("two")), "old");
}

TEST_F(Replace, EndOfInputAtTheNewNameAssumesNone) {
  RunOptions o;
  o.cwd = dir.path();
  // The single line answers the replace question, so input ends at the follow-up question for the
  // name. That falls back to none for the whole run as well, and the existing file stays as it
  // was.
  o.input = "r\n";
  auto r = ravlin({"a.zip"}, o);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("new name:  NULL\n(assuming [N]one)\n"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("replace two?"), std::string::npos) << r.err;
  EXPECT_EQ(readfile(dir.file("one")), "old");
}

TEST(Questions, DiskFullAndVmsOnATerminal) {
  TempDir dir;
  std::string mnt = dir.file("small");
  ::mkdir(mnt.c_str(), 0755);
  // Mounting needs privileges that an ordinary test run lacks, hence the skip. The tmpfs gives a
  // file system that really runs full at 32 KiB without touching the host's disks.
  if (::mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=32k") != 0) GTEST_SKIP() << "cannot mount a small tmpfs here";
  testsupport::ZipBuilder z;
  add(z, {"vms.txt", "v"});
  // The high byte of the version needed names the host system, 2 being VMS, and the low byte 20
  // means version 2.0. This has to follow the add of vms.txt directly, since back() is the entry
  // added last.
  z.centrals().back().needed = 0x0200 | 20;
  // 100000 bytes cannot fit in 32 KiB, so the write fails partway, after the tiny vms.txt has gone
  // through. "after" follows to show that answering "n" ends the run instead of moving on to the
  // next entry.
  add(z, {"big", std::string(100000, 'b')});
  add(z, {"after", "a"});
  writefile(dir.file("a.zip"), z.finish());
  {
    PtySession s(testsupport::ravlinpath(), {"a.zip", "-d", "small"}, in(dir));
    ASSERT_TRUE(s.expect("vms.txt:  stored in VMS format.  Extract anyway? (y/n) "));
    s.sendline("y");
    ASSERT_TRUE(s.expect("small/big:  write error (disk full?).  Continue? (y/n/^C) "));
    s.sendline("n");
    EXPECT_EQ(s.wait(), 50) << s.output();
    EXPECT_NE(s.output().find("warning:  small/big is probably truncated"), std::string::npos) << s.output();
  }
  // These checks read through the mount point, so they have to come before the unmount, which
  // takes the files away.
  EXPECT_EQ(readfile(mnt + "/vms.txt"), "v");
  EXPECT_FALSE(exists(mnt + "/after"));
  ::umount(mnt.c_str());
}

// Stopped while it asks about a write past the file-size limit, the run
// leaves the cut file dated at the epoch, and -f extracts it again.
TEST(Questions, InterruptAtTheWriteErrorQuestion) {
  TempDir dir;
  testsupport::ZipBuilder z;
  add(z, {"big", std::string(100000, 'b')});
  writefile(dir.file("a.zip"), z.finish());
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    RunOptions o = in(dir);
    // A limit of 32768 bytes on a 100000-byte entry brings up the same write error question as a
    // full disk, with no mount needed.
    o.filesizelimit = 32 * 1024;
    // From the second signal on, the cut file of the previous round is still there; -o keeps a
    // replace question from coming before the one under test.
    PtySession s(testsupport::ravlinpath(), {"-o", "a.zip"}, o);
    ASSERT_TRUE(s.expect("big:  write error (disk full?).  Continue? (y/n/^C) "));
    s.kill(sig);
    EXPECT_EQ(s.wait(), 80) << sig << s.output();
    struct stat sb {};
    ASSERT_EQ(::lstat(dir.file("big").c_str(), &sb), 0);
    EXPECT_EQ(sb.st_size, 32 * 1024) << sig;
    EXPECT_EQ(sb.st_mtime, 0) << sig;
  }
  RunOptions o;
  o.cwd = dir.path();
  // Here no size limit applies. The epoch date makes the entry count as newer than the cut file,
  // which is what lets -f take it; a cut file dated at the time of the interrupt would look up to
  // date and stay at 32768 bytes.
  auto r = ravlin({"-fo", "a.zip"}, o);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(readfile(dir.file("big")), std::string(100000, 'b'));
}

// Copies the fixtures under short names, because the archive name is part of the password prompt
// and of the messages compared below. The password is "python" for data.zip and "test" for
// crypto.zip.
struct Password : ::testing::Test {
  TempDir dir;
  void SetUp() override {
    testsupport::writefile(dir.file("data.zip"), readfile(fixture("test_core.DecryptionTests.data.zip")));
    testsupport::writefile(dir.file("crypto.zip"), readfile(fixture("zipcrypto.zip")));
  }
};

TEST_F(Password, RightAnswerFirstTimeAndRememberedForTheArchive) {
  PtySession s(testsupport::ravlinpath(), {"crypto.zip"}, in(dir));
  ASSERT_TRUE(s.expect("[crypto.zip] brown.txt password: "));
  s.sendline("test");
  EXPECT_EQ(s.wait(), 0) << s.output();
  EXPECT_EQ(s.output().find("dog.txt password"), std::string::npos);
  EXPECT_EQ(readfile(dir.file("quick.txt")), "quick\n");
  EXPECT_EQ(readfile(dir.file("over.txt")), "");
}

// Three tries in all: the first question and two requests to reenter. The third wrong answer skips
// the entry with status 82 and leaves no output file behind.
TEST_F(Password, ThreeWrongAnswersSkipTheEntry) {
  PtySession s(testsupport::ravlinpath(), {"data.zip"}, in(dir));
  ASSERT_TRUE(s.expect("[data.zip] test.txt password: "));
  s.sendline("perl");
  ASSERT_TRUE(s.expect("password incorrect--reenter: "));
  s.sendline("perl");
  ASSERT_TRUE(s.expect("password incorrect--reenter: "));
  s.sendline("perl");
  EXPECT_EQ(s.wait(), 82) << s.output();
  EXPECT_NE(s.output().find("skipping: test.txt                incorrect password"), std::string::npos);
  EXPECT_FALSE(exists(dir.file("test.txt")));
}

TEST_F(Password, WrongThenRight) {
  PtySession s(testsupport::ravlinpath(), {"-t", "data.zip"}, in(dir));
  ASSERT_TRUE(s.expect("password: "));
  s.sendline("perl");
  ASSERT_TRUE(s.expect("password incorrect--reenter: "));
  // Earlier wrong tries leave no mark on the result: once the right password is given, the test
  // passes with status 0.
  s.sendline("python");
  EXPECT_EQ(s.wait(), 0) << s.output();
  EXPECT_NE(s.output().find("No errors detected in compressed data of data.zip."), std::string::npos);
}

TEST_F(Password, EmptyAnswerStopsQuestionsUntilTheNextArchive) {
  // With data.zip removed, "*.zip" matches crypto.zip and more.zip, two copies of one archive, so
  // the order they are visited in does not matter. The first gets the empty answer and the second
  // the right password.
  testsupport::writefile(dir.file("more.zip"), readfile(fixture("zipcrypto.zip")));
  ::unlink(dir.file("data.zip").c_str());
  PtySession s(testsupport::ravlinpath(), {"-t", "*.zip"}, in(dir));
  ASSERT_TRUE(s.expect("brown.txt password: "));
  s.sendline("");
  // No question for the rest of this archive; the next archive asks again.
  ASSERT_TRUE(s.expect("brown.txt password: "));
  s.sendline("test");
  // The second archive tests without errors, but the files skipped in the first still keep the
  // overall status from being 0.
  EXPECT_NE(s.wait(), 0);
  const std::string& out = s.output();
  EXPECT_EQ(out.find("dog.txt password"), std::string::npos) << out;
  // The count includes brown.txt, whose question got the empty answer, along with the entries that
  // were not asked about.
  EXPECT_NE(out.find("8 files skipped because of incorrect password."), std::string::npos) << out;
  EXPECT_NE(out.find("No errors detected in compressed data of"), std::string::npos) << out;
}

TEST_F(Password, GivenPasswordAsksNothing) {
  RunOptions o;
  o.cwd = dir.path();
  auto r = ravlin({"-P", "wrong", "crypto.zip"}, o);
  // A wrong -P password gives the same status as three wrong answers typed at the terminal, but
  // without any question, so no terminal is needed here.
  EXPECT_EQ(r.status, 82);
  EXPECT_NE(r.err.find("   skipping: brown.txt               incorrect password\n"), std::string::npos) << r.err;
  r = ravlin({"-t", "-P", "wrong", "crypto.zip"}, o);
  EXPECT_EQ(r.status, 82);
  EXPECT_NE(r.out.find("Caution:  zero files tested in crypto.zip.\n"
                       "8 files skipped because of incorrect password.\n"),
            std::string::npos)
      << r.out;
  // -qq silences the skip messages, which leaves the status as the sign that entries were skipped.
  r = ravlin({"-qq", "-P", "wrong", "crypto.zip"}, o);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 82);
}

TEST_F(Password, WithoutATerminalThePasswordCannotBeHad) {
  RunOptions o;
  o.cwd = dir.path();  // new session: no /dev/tty
  auto r = ravlin({"data.zip"}, o);
  // Having no way to ask is kept apart from a wrong password: status 5 and its own message, not
  // 82.
  EXPECT_EQ(r.status, 5);
  EXPECT_NE(r.err.find("   skipping: test.txt                unable to get password\n"), std::string::npos)
      << r.err;
}

TEST_F(Password, FixturesDecryptWithTheirPasswords) {
  testsupport::writefile(dir.file("data2.zip"), readfile(fixture("test_core.DecryptionTests.data2.zip")));
  testsupport::writefile(dir.file("pk.zip"), readfile(fixture("Zip.deflate.pkware.zip")));
  RunOptions o;
  o.cwd = dir.path();
  struct Case {
    const char* zip;
    const char* password;
    const char* name;
    // A std::string because one expected content is 512 zero bytes, which a C string would cut to
    // nothing at its first byte.
    std::string content;
  } cases[] = {
      {"data.zip", "python", "test.txt", "zipfile.py encryption test"},
      {"data2.zip", "12345", "zero", std::string(512, '\0')},  // check byte from the DOS time
      {"pk.zip", "12345678", "Folder/File.txt", "bla-bla-bla-bla-bla"},
  };
  for (const auto& c : cases) {
    // -p writes the entry's data to standard output, so the output can be compared whole; naming
    // the entry keeps other entries of the archive out of it.
    auto r = ravlin({"-p", "-P", c.password, c.zip, c.name}, o);
    EXPECT_EQ(r.status, 0) << c.zip << r.err;
    EXPECT_EQ(r.out, c.content) << c.zip;
  }
}

}  // namespace
