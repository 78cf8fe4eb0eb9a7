// Checks of the test helpers themselves, so a failing program test never
// hides a fault of the harness.
#include <gtest/gtest.h>

#include "support/support.h"

using namespace testsupport;

TEST(Harness, RunCapturesStatusOutputAndInput) {
  RunOptions o;
  o.input = "hello\n";
  RunResult r = run("/bin/sh", {"-c", "cat; echo err >&2; exit 3"}, o);
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.out, "hello\n");
  EXPECT_EQ(r.err, "err\n");
}

TEST(Harness, RunHasNoTerminalAndTimesOut) {
  // The subshell keeps a failed redirection on the special builtin : from ending the shell before
  // it can echo none.
  RunResult r = run("/bin/sh", {"-c", "( : </dev/tty ) 2>/dev/null && echo tty || echo none"});
  EXPECT_EQ(r.out, "none\n");
  RunOptions o;
  o.timeoutseconds = 1;
  r = run("/bin/sleep", {"30"}, o);
  EXPECT_TRUE(r.timedout);
}

TEST(Harness, EnvironmentIsCleanedAndSet) {
  setenv("RAVLIN", "-q", 1);
  RunOptions o;
  // ARVIK is also among the variables cleared for a child, but the setenv entries are added after
  // that, so it arrives.
  o.setenv = {{"ARVIK", "-v"}};
  RunResult r = run("/bin/sh", {"-c", "echo \"[$RAVLIN][$ARVIK]\""}, o);
  unsetenv("RAVLIN");
  EXPECT_EQ(r.out, "[][-v]\n");
}

TEST(Harness, PtySessionAnswersPrompts) {
  PtySession s("/bin/sh", {"-c", "printf 'Name? '; read a; stty -echo; printf 'Secret? '; read b; stty echo;"
                                 " echo; echo \"got $a/$b\"; exit 4"});
  ASSERT_TRUE(s.expect("Name? "));
  s.sendline("ann");
  // Echo is switched off before this prompt is printed, so once it has been seen the next line
  // sent is not echoed.
  ASSERT_TRUE(s.expect("Secret? "));
  s.sendline("pw");
  EXPECT_TRUE(s.expect("got ann/pw"));
  EXPECT_EQ(s.wait(), 4);
  // With echo off the typed secret does not appear before the result line.
  EXPECT_EQ(s.output().find("Secret? pw"), std::string::npos) << s.output();
}

TEST(Harness, TempDirIsRemoved) {
  // Declared outside the block so that the path can be checked after the destructor has run.
  std::string kept;
  {
    TempDir d;
    kept = d.path();
    ASSERT_TRUE(writefile(d.file("x"), "data"));
    EXPECT_EQ(readfile(d.file("x")), "data");
  }
  EXPECT_FALSE(exists(kept));
}

TEST(Harness, ZipBuilderArchiveReadsInPython) {
  TempDir d;
  ZipBuilder z;
  z.addstored("a.txt", "alpha\n");
  z.adddir("dir/");
  auto deflated = rawdeflate(std::string(5000, 'x'));
  ASSERT_TRUE(deflated);
  // The CRC and size in the headers come from the uncompressed text, passed beside the raw stream;
  // testzip() in the script would report an entry whose data disagreed.
  z.adddeflated("dir/x", *deflated, std::string(5000, 'x'));
  z.finish("comment");
  ASSERT_TRUE(z.save(d.file("t.zip")));
  RunResult r = python(
      "import sys,zipfile\n"
      "z=zipfile.ZipFile(sys.argv[1])\n"
      "assert z.testzip() is None\n"
      "print(z.comment.decode(), [(i.filename, len(z.read(i))) for i in z.infolist()])\n",
      {d.file("t.zip")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "comment [('a.txt', 6), ('dir/', 0), ('dir/x', 5000)]\n");
  // The standard CRC-32 check value, computed over the nine ASCII digits.
  EXPECT_EQ(refcrc32("123456789"), 0xCBF43926u);
}
