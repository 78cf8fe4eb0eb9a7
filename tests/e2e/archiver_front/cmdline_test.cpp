// The archiver's command line as a user meets it: screens, refusals with
// their messages, questions on the terminal, environment options, and
// archives that cannot be read. Nothing here depends on writing an archive.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "support/support.h"

using namespace testsupport;

namespace {

// Counts newline characters, so a last line without one is not counted, and "\r\n" from a terminal
// still counts as one line.
std::size_t countlines(const std::string& s) { return std::count(s.begin(), s.end(), '\n'); }

// The working directory in opts is always replaced by dir, so relative names such as "x.zip" land
// in the temporary directory. PtySession does not go through here, so tests that use it with files
// set cwd themselves.
RunResult arvik(const TempDir& dir, const std::vector<std::string>& args, RunOptions opts = {}) {
  opts.cwd = dir.path();
  return run(arvikpath(), args, opts);
}

// The detail may itself end in a newline, as in the "on stdout\n" refusals, which puts the closing
// parenthesis on a line of its own.
std::string fatalline(const std::string& message, const std::string& detail) {
  return "\narvik error: " + message + " (" + detail + ")\n";
}

// The terminal turns "\n" into "\r\n".
std::string onterminal(std::string s) {
  std::string out;
  for (char c : s) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

// Everything in dir, with contents, to prove nothing was touched.
std::string snapshot(const TempDir& dir) {
  // The path is passed as $1, not pasted into the script, so its characters are not read as shell
  // syntax. The listing gives names, sizes and times in whole seconds; a single checksum covers
  // the contents. Errors from cat are dropped because an entry may be a directory or the pattern
  // may match nothing.
  auto r = run("/bin/sh", {"-c", "cd \"$1\" && ls -lA --time-style=+%s && cat * 2>/dev/null | cksum", "sh",
                           dir.path()});
  return r.out;
}

}  // namespace

TEST(ArvikScreens, HelpIs22LinesWhereverAsked) {
  TempDir dir;
  for (const char* letter : {"-h", "-H", "-?", "-qh"}) {
    auto r = arvik(dir, {letter});
    EXPECT_EQ(r.status, 0) << letter;
    EXPECT_EQ(countlines(r.out), 22u) << letter;
    EXPECT_EQ(r.err, "");
    // The text runs over a line end on purpose: it pins the licence hint directly above the line
    // that starts with the program name.
    EXPECT_NE(r.out.find("Type 'arvik \"-L\"' for software license.\nArvik "), std::string::npos);
    EXPECT_NE(r.out.find(
                  "  -e   encrypt                      -n   don't compress these suffixes\n"),
              std::string::npos);
  }
  // No arguments at all on a terminal.
  PtySession pty(arvikpath(), {});
  EXPECT_EQ(pty.wait(), 0);
  // The terminal's added "\r" does not change the count, so the number is the same as for the
  // piped runs above.
  EXPECT_EQ(countlines(pty.output()), 22u);
  EXPECT_NE(pty.output().find("arvik [-options] [-b path] [-t mmddyyyy] [-n suffixes] [zipfile list] [-xi list]"),
            std::string::npos);
}

TEST(ArvikScreens, LicenceIs40Lines) {
  TempDir dir;
  auto r = arvik(dir, {"-L"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(countlines(r.out), 40u);
}

TEST(ArvikScreens, VersionOnATerminalShowsTheEnvironment) {
  RunOptions opts;
  opts.setenv = {{"ARVIKOPT", "-9"}};
  PtySession pty(arvikpath(), {"-v"}, opts);
  EXPECT_EQ(pty.wait(), 0);
  const std::string& out = pty.output();
  EXPECT_NE(out.find("This is Arvik "), std::string::npos);
  EXPECT_NE(out.find("Compiled with "), std::string::npos);
  EXPECT_NE(out.find("Arvik special compilation options:"), std::string::npos);
  // The settings must be the very end of the output, so the text is compared with the tail and not
  // just searched for. ARVIK shows as [none], which holds as long as the run does not inherit a
  // value for it.
  std::string tail = onterminal(
      "\nArvik environment options:\n"
      "           ARVIK:  [none]\n"
      "        ARVIKOPT:  -9\n");
  // Without this check a short output would make the unsigned subtraction below wrap, and substr()
  // would throw.
  ASSERT_GE(out.size(), tail.size());
  EXPECT_EQ(out.substr(out.size() - tail.size()), tail) << out;
}

TEST(ArvikScreens, HelpChangesNothingOnDisk) {
  TempDir dir;
  ASSERT_TRUE(writefile(dir.file("a"), "keep me"));
  ZipBuilder z;
  z.addstored("old", "x");
  z.finish();
  ASSERT_TRUE(z.save(dir.file("x.zip")));
  std::string before = snapshot(dir);
  // The help option comes last, after -m, an existing archive and a file have been named, so it
  // has to win over work that is already fully described.
  auto r = arvik(dir, {"-m", "x.zip", "a", "-h"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(countlines(r.out), 22u);
  EXPECT_EQ(snapshot(dir), before);
}

// Each refusal: the arguments and the detail of the fatal line (all exit 16).
TEST(ArvikRefusals, Table) {
  // The detail is what fatalline() puts in parentheses. The message before it is the same for all
  // rows and is filled in by the loop.
  struct Case {
    std::vector<std::string> args;
    std::string detail;
  } cases[] = {
      {{"-u", "-f", "x.zip", "a"}, "specify just one action"},
      {{"-d", "-u", "x.zip", "a"}, "specify just one action"},
      {{"-r", "-R", "x.zip", "a"}, "do not specify both -r and -R"},
      {{"-R", "-r", "x.zip", "a"}, "do not specify both -r and -R"},
      {{"x.zip", "-b", "/tmp", "a"}, "use -b before zip file name"},
      {{"-b"}, "missing argument for -b or -P"},
      {{"-P"}, "missing argument for -b or -P"},
      {{"x.zip", "-P", "pw", "a"}, "use -P before zip file name"},
      {{"-P", "one", "-P", "two", "x.zip", "a"}, "can only have one -P"},
      {{"-b", "-", "x.zip"}, "invalid path"},
      {{"-t", "-", "x.zip"}, "invalid time"},
      {{"-t", "13012000", "x.zip", "a"}, "invalid date entered for -t option"},
      {{"-t", "2000-00-10", "x.zip", "a"}, "invalid date entered for -t option"},
      {{"-t", "01322000", "x.zip", "a"}, "invalid date entered for -t option"},
      {{"-tt", "junk", "x.zip", "a"}, "invalid date entered for -tt option"},
      {{"-t", "12312000", "-t", "2000-12-31", "x.zip", "a"}, "can only have one -t"},
      {{"-tt", "12312000", "-tt", "12312000", "x.zip", "a"}, "can only have one -tt"},
      {{"-x", "a", "x.zip"}, "use -x or -i after name of zipfile"},
      {{"-i", "a", "x.zip"}, "use -x or -i after name of zipfile"},
      {{"-Z"}, "no such option: Z"},
      {{"-vqW", "x.zip"}, "no such option: W"},
      {{"x.zip", "a", "-n"}, "missing suffix list"},
      {{"x.zip", "-x", "a"}, "nothing to select from"},
      {{"-d", "-", "a"}, "can't use -d,-f,-u or -g on stdout\n"},
      {{"-g", "-", "a"}, "can't use -d,-f,-u or -g on stdout\n"},
      {{"-@", "-", "a"}, "can't use - and -@ together"},
      {{"-", "-@"}, "can't use - and -@ together"},
      {{"-e", "x.zip", "a"}, "stderr is not a tty"},  // no terminal in a new session
  };
  for (const Case& c : cases) {
    // A fresh directory for each row, so an archive left by one case cannot change the next or
    // spoil its check that x.zip does not exist.
    TempDir dir;
    ASSERT_TRUE(writefile(dir.file("a"), "a"));
    auto r = arvik(dir, c.args);
    std::string shown;
    for (auto& a : c.args) shown += a + " ";
    EXPECT_EQ(r.status, 16) << shown << r.err;
    // A search, not a comparison, because warnings may come before the fatal line.
    EXPECT_NE(r.err.find(fatalline("Invalid command arguments", c.detail)), std::string::npos)
        << shown << "\n" << r.err;
    EXPECT_EQ(r.out, "") << shown;
    EXPECT_FALSE(exists(dir.file("x.zip"))) << shown;
  }
}

TEST(ArvikRefusals, ArchiveToATerminal) {
  TempDir dir;
  ASSERT_TRUE(writefile(dir.file("a"), "a"));
  RunOptions opts;
  opts.cwd = dir.path();
  // The archive name "-" means standard output, which is the terminal here. Through arvik() the
  // output would be captured and this refusal could not be reached.
  PtySession pty(arvikpath(), {"-", "a"}, opts);
  EXPECT_EQ(pty.wait(), 16);
  EXPECT_NE(pty.output().find(onterminal(fatalline("Invalid command arguments",
                                                   "cannot write zip file to terminal"))),
            std::string::npos)
      << pty.output();
}

TEST(ArvikRefusals, EnvironmentOptionsComeFirst) {
  TempDir dir;
  RunOptions opts;
  // Neither option is wrong alone. The refusal shows that -u from the environment and -f from the
  // command line are read as one list.
  opts.setenv = {{"ARVIKOPT", "-u"}};
  auto r = arvik(dir, {"-f", "x.zip", "a"}, opts);
  EXPECT_EQ(r.status, 16);
  EXPECT_NE(r.err.find("specify just one action"), std::string::npos);
  // ARVIK is used when ARVIKOPT is blank.
  opts.setenv = {{"ARVIKOPT", "   "}, {"ARVIK", "\"-Q\""}};
  r = arvik(dir, {"x.zip"}, opts);
  EXPECT_EQ(r.status, 16);
  EXPECT_NE(r.err.find("no such option: Q"), std::string::npos);
}

TEST(ArvikRefusals, OptionsAfterAnExcludeListAreNotRead) {
  // -R after the start of the exclude list would conflict with -r.
  TempDir dir;
  ASSERT_TRUE(writefile(dir.file("a"), "a"));
  // The exclude list takes in everything after -x, so "-R" counts as one more pattern.
  auto r = arvik(dir, {"-r", "x.zip", "a", "-x", "*.o", "-R"});
  EXPECT_EQ(r.err.find("do not specify both"), std::string::npos) << r.err;
  // Status 16 would mean a refusal of the arguments; what else the run reports is left open here.
  EXPECT_NE(r.status, 16);
}

TEST(ArvikRefusals, RepeatedStoredNames) {
  TempDir dir;
  ASSERT_EQ(mkdir(dir.file("d1").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(dir.file("d2").c_str(), 0755), 0);
  ASSERT_TRUE(writefile(dir.file("d1/f"), "1"));
  ASSERT_TRUE(writefile(dir.file("d2/f"), "2"));
  // With -j the directory part is dropped, so d1/f and d2/f would both be stored as f.
  auto r = arvik(dir, {"-j", "x.zip", "d1/f", "d2/f"});
  EXPECT_EQ(r.status, 16);
  // The whole of stderr is compared, so both full names, their order and the absence of further
  // messages are fixed.
  EXPECT_EQ(r.err,
            "\tarvik warning:   first full name: d1/f\n"
            "\tarvik warning:  second full name: d2/f\n"
            "\tarvik warning: name in zip file repeated: f\n" +
                fatalline("Invalid command arguments", "cannot repeat names in zip file"));
  EXPECT_FALSE(exists(dir.file("x.zip")));
}

TEST(ArvikRefusals, MissingPatternFile) {
  TempDir dir;
  ASSERT_TRUE(writefile(dir.file("a"), "a"));
  auto r = arvik(dir, {"x.zip", "a", "-x@nolist"});
  EXPECT_EQ(r.status, 18);
  // The system's reason comes on its own line ahead of the fatal line, which names the pattern
  // file and not the archive.
  EXPECT_NE(r.err.find("arvik I/O error: No such file or directory\n" +
                       fatalline("File not found or no read permission", "nolist")),
            std::string::npos)
      << r.err;
}

TEST(ArvikWarnings, DeleteDropsTheOptionsItCannotUse) {
  TempDir dir;
  // The archive does not exist, so a single run gives both warnings: one for -r, which has no use
  // with -d, and one for the missing x.zip.
  auto r = arvik(dir, {"-d", "x.zip", "a", "-r"});
  EXPECT_NE(r.err.find("\tarvik warning: invalid option(s) used with -d; ignored.\n"), std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("\tarvik warning: x.zip not found or empty\n"), std::string::npos);
  // -q silences both.
  r = arvik(dir, {"-qd", "x.zip", "a", "-r"});
  EXPECT_EQ(r.err.find("arvik warning"), std::string::npos) << r.err;
}

TEST(ArvikWarnings, SpecialFilesAreOnlyWarnedAbout) {
  TempDir dir;
  ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0644), 0);
  RunOptions opts;
  opts.timeoutseconds = 20;  // a FIFO that were opened would block for ever
  auto r = arvik(dir, {"x.zip", "fifo"}, opts);
  EXPECT_FALSE(r.timedout);
  // rfind() with position 0 can match only at the start, so this says that stderr begins with the
  // warning. The same form is used for this purpose in the tests below.
  EXPECT_EQ(r.err.rfind("\tarvik warning: ignoring special file: fifo\n", 0), 0u) << r.err;
  EXPECT_NE(r.err.find("Nothing to do!"), std::string::npos) << r.err;
}

TEST(ArvikWarnings, NameNotMatched) {
  TempDir dir;
  auto r = arvik(dir, {"x.zip", "nosuch"});
  EXPECT_EQ(r.err.rfind("\tarvik warning: name not matched: nosuch\n", 0), 0u) << r.err;
}

TEST(ArvikWarnings, ConflictingOptions) {
  TempDir dir;
  ASSERT_TRUE(writefile(dir.file("a"), "a"));
  auto r = arvik(dir, {"-yk", "-F", "-A", "x.zip", "a"});
  // Both warnings are looked for as one string, which also fixes their order and that nothing
  // comes between them.
  EXPECT_NE(r.err.find("\tarvik warning: can't use -y with -k, -y ignored\n"
                       "\tarvik warning: can't use -F with -A, -F ignored\n"),
            std::string::npos)
      << r.err;
  r = arvik(dir, {"-T", "-", "a"});
  EXPECT_NE(r.err.find("\tarvik warning: can't use -T on stdout, -T ignored\n"), std::string::npos)
      << r.err;
}

TEST(ArvikPassword, EmptyAndMismatchedAnswers) {
  TempDir dir;
  ASSERT_TRUE(writefile(dir.file("a"), "a"));
  RunOptions opts;
  opts.cwd = dir.path();
  {
    // Standard output is thrown away, so the question has to reach the terminal by another way.
    // The program's path is passed as $0, and exec puts the program in the shell's place, so
    // wait() returns its own status.
    PtySession pty("/bin/sh", {"-c", "exec \"$0\" -e x.zip a >/dev/null", arvikpath()}, opts);
    // Waiting for the question before typing matters: an answer sent earlier could arrive while
    // echo is still on and would then appear in the output.
    ASSERT_TRUE(pty.expect("Enter password: "));
    pty.sendline("");
    EXPECT_EQ(pty.wait(), 16);
    EXPECT_NE(pty.output().find("zero length password not allowed"), std::string::npos) << pty.output();
  }
  {
    PtySession pty("/bin/sh", {"-c", "exec \"$0\" -e x.zip a >/dev/null", arvikpath()}, opts);
    ASSERT_TRUE(pty.expect("Enter password: "));
    pty.sendline("secret");
    ASSERT_TRUE(pty.expect("Verify password: "));
    // One letter differs from the first answer, so the check has to compare the contents and not
    // just the lengths.
    pty.sendline("sekret");
    EXPECT_EQ(pty.wait(), 16);
    EXPECT_NE(pty.output().find("password verification failed"), std::string::npos);
    // Typed with echo off: the answers never appear.
    EXPECT_EQ(pty.output().find("secret"), std::string::npos);
  }
  // The input ends at a question (Ctrl-D): there is a terminal, so the
  // message says what is missing, not that the terminal is.
  for (bool atverify : {false, true}) {
    PtySession pty("/bin/sh", {"-c", "exec \"$0\" -e x.zip a >/dev/null", arvikpath()}, opts);
    ASSERT_TRUE(pty.expect("Enter password: "));
    // With false the input ends at the first question, which counts as an empty password. With
    // true a good first answer is in place and the end of input counts as a failed verification.
    if (atverify) {
      pty.sendline("secret");
      ASSERT_TRUE(pty.expect("Verify password: "));
    }
    pty.sendeof();
    EXPECT_EQ(pty.wait(), 16);
    EXPECT_NE(pty.output().find(atverify ? "(password verification failed)"
                                         : "(zero length password not allowed)"),
              std::string::npos)
        << pty.output();
    EXPECT_EQ(pty.output().find("not a tty"), std::string::npos) << pty.output();
  }
  // Covers all four runs above; they share the directory, so an archive left by any of them would
  // be found here.
  EXPECT_FALSE(exists(dir.file("x.zip")));
}

TEST(ArvikInterrupt, AtThePasswordQuestion) {
  TempDir dir;
  ASSERT_TRUE(writefile(dir.file("a"), "a"));
  RunOptions opts;
  opts.cwd = dir.path();
  PtySession pty(arvikpath(), {"-e", "x.zip", "a"}, opts);
  ASSERT_TRUE(pty.expect("Enter password: "));
  // Sent only after the question has been seen, so the program is known to be waiting for the
  // password.
  pty.kill(SIGINT);
  // An exit status of the program's own: the signal is caught and reported instead of ending the
  // process directly.
  EXPECT_EQ(pty.wait(), 9);
  EXPECT_NE(pty.output().find(onterminal(fatalline("Interrupted", "aborting"))), std::string::npos)
      << pty.output();
  EXPECT_FALSE(exists(dir.file("x.zip")));
}

// Archives that cannot be read: each gives its warnings, the fatal status
// with the archive name, and the archive is left exactly as it was.
TEST(ArvikBadArchive, Table) {
  // The warnings field is the text stderr has to begin with. It may stop in the middle of a line,
  // and an empty one matches any output, as in the truncated case.
  struct Case {
    const char* what;
    std::string bytes;
    int status;
    std::string warnings;
  };
  std::vector<Case> cases;
  // Bytes of one repeated letter hold no end signature at all, however far back the search goes.
  cases.push_back({"not a zip file", std::string(5000, 'n'), 3,
                   "\tarvik warning: missing end signature--probably not a zip file (did you\n"
                   "\tarvik warning: remember to use binary mode when you transferred it?)\n"});
  {
    ZipBuilder z;
    z.addstored("a", "aaaa");
    std::string whole = z.finish("comment");
    // The end record announces a comment of 7 bytes, and cutting 4 leaves just "com". The record
    // itself is found, so this is an early end (status 2) and not a missing signature (status 3).
    cases.push_back({"truncated", whole.substr(0, whole.size() - 4), 2, ""});
  }
  {
    ZipBuilder z;
    // The checksum is changed after the local header was written and before finish() writes the
    // central one, so the two disagree. The checksum is at byte 14 of a local header; counted from
    // behind the 4-byte signature that is the offset 10 in the warning.
    z.addstored("t", "x").crc ^= 1;
    cases.push_back({"local and central differ", z.finish(), 3,
                     "\tarvik warning: local and central headers differ for t\n"
                     "\tarvik warning:  offset 10--local = "});
  }
  {
    ZipBuilder z;
    z.addstored("", "x");
    cases.push_back({"zero-length name", z.finish(), 3, "\tarvik warning: zero-length name for entry #1\n"});
  }
  {
    ZipBuilder z;
    LocalSpec l;
    l.name = "d";
    // Flag value 8 promises a descriptor after the data. None is written: the 16 raw bytes are
    // followed directly by the central directory.
    l.flags = 8;
    z.local(l).raw("0123456789abcdef");
    CentralSpec c;
    c.name = "d";
    c.flags = 8;
    // Must equal the length of the raw data above, so that the search for the descriptor starts
    // right behind it.
    c.compsize = c.size = 16;
    z.centrals().push_back(c);
    cases.push_back({"descriptor where none is", z.finish(), 3,
                     "\tarvik warning: extended local header not found for d\n"});
  }
  for (const Case& c : cases) {
    TempDir dir;
    ASSERT_TRUE(writefile(dir.file("x.zip"), c.bytes));
    ASSERT_TRUE(writefile(dir.file("a"), "new"));
    auto r = arvik(dir, {"x.zip", "a"});
    EXPECT_EQ(r.status, c.status) << c.what;
    // Among these cases status 2 belongs to the truncated archive alone; all others end with 3.
    const char* message = c.status == 2 ? "Unexpected end of zip file" : "Zip file structure invalid";
    EXPECT_EQ(r.err.rfind(c.warnings, 0), 0u) << c.what << "\n" << r.err;
    std::string tail = fatalline(message, "x.zip");
    ASSERT_GE(r.err.size(), tail.size()) << c.what;
    // The start and the end of stderr are checked separately, so details printed between them,
    // such as the differing values, are not fixed by the test.
    EXPECT_EQ(r.err.substr(r.err.size() - tail.size()), tail) << c.what << "\n" << r.err;
    EXPECT_EQ(readfile(dir.file("x.zip")), c.bytes) << c.what;
    auto listing = run("/bin/ls", {dir.path()});
    // ls sorts its output, so an exact comparison also rules out any further visible entry.
    EXPECT_EQ(listing.out, "a\nx.zip\n") << c.what;  // no temporary file left
  }
}

TEST(ArvikBadArchive, DifferingEndCountsOnlyWarn) {
  ZipBuilder z;
  z.addstored("a", "x");
  std::string bytes = z.finish();
  // An end record without a comment is 22 bytes long and closes the file, so size - 22 is its
  // start. Byte 8 is the low byte of the entry count for this disk. finish() is called without a
  // comment for this reason: one would move the record.
  bytes[bytes.size() - 22 + 8] = 2;  // entries on this disk: 2, in total: 1
  TempDir dir;
  ASSERT_TRUE(writefile(dir.file("x.zip"), bytes));
  // The name matches no entry. The run may still end in an error, so the test rules out only the
  // structure error.
  auto r = arvik(dir, {"-d", "x.zip", "nosuch"});
  EXPECT_EQ(r.err.rfind("\tarvik warning: multiple disk information ignored\n", 0), 0u) << r.err;
  EXPECT_EQ(r.err.find("Zip file structure invalid"), std::string::npos) << r.err;
}

TEST(ArvikArchiveName, SuffixRules) {
  // With nothing to add the run ends with a fatal line naming the archive:
  // which name was taken shows there.
  struct Case {
    // The suffix is added when the last part of the path has no dot: "foo.x" stays as it is, and
    // the dot in "dir.d/foo" does not count because it belongs to the directory. With -A the name
    // is taken exactly as given.
    std::vector<std::string> args;
    const char* name;
  } cases[] = {
      {{"foo"}, "foo.zip"},
      {{"foo.x"}, "foo.x"},
      {{"-A", "foo"}, "foo"},
      {{"dir.d/foo"}, "dir.d/foo.zip"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    // Needed by the last row, so that the directory in its path exists.
    ASSERT_EQ(mkdir(dir.file("dir.d").c_str(), 0755), 0);
    auto r = arvik(dir, c.args);
    std::string tail = std::string(" (") + c.name + ")\n";
    ASSERT_GE(r.err.size(), tail.size());
    EXPECT_EQ(r.err.substr(r.err.size() - tail.size()), tail) << c.name << r.err;
  }
}

TEST(ArvikInterrupt, AnInPlaceAppendIsUndone) {
  TempDir dir;
  ZipBuilder z;
  z.addstored("one", "first");
  z.addstored("two", "second");
  // The archive comment lies at the very end, where an append writes first, so the final
  // comparison would show a restore that lost it.
  std::string original = z.finish("kept comment");
  ASSERT_TRUE(writefile(dir.file("x.zip"), original));
  RunOptions opts;
  opts.cwd = dir.path();
  // Standard input is a FIFO whose writer writes nothing for ten seconds
  // and then ends by itself: the run sits in the middle of appending "-" to
  // the archive when the signal comes.
  PtySession pty("/bin/sh",
                 {"-c", "mkfifo p && { sleep 10 > p & } && exec \"$0\" -g x.zip - < p", arvikpath()},
                 opts);
  ASSERT_TRUE(pty.expect("adding: -")) << pty.output();
  // The name is printed before the input is read; the pause of 0.2 seconds gives the run time to
  // reach the blocked read.
  usleep(200000);
  pty.kill(SIGINT);
  EXPECT_EQ(pty.wait(), 9);
  EXPECT_NE(pty.output().find("attempting to restore x.zip to its previous state"), std::string::npos)
      << pty.output();
  EXPECT_NE(pty.output().find("arvik error: Interrupted (aborting)"), std::string::npos);
  // Compared byte for byte, so both the old entries and the directory behind them must be back in
  // place.
  EXPECT_EQ(readfile(dir.file("x.zip")), original);
}

TEST(ArvikBadArchive, AFifoAsTheArchiveIsNotReadFrom) {
  TempDir dir;
  // Opening a FIFO for reading normally blocks until a writer appears, and none ever does here.
  // The time limit turns such a hang into a failed check, and the expected warning is the same as
  // for a missing archive.
  ASSERT_EQ(mkfifo(dir.file("x.zip").c_str(), 0644), 0);
  ASSERT_TRUE(writefile(dir.file("a"), "a"));
  RunOptions opts;
  opts.timeoutseconds = 20;
  auto r = arvik(dir, {"-d", "x.zip", "a"}, opts);
  EXPECT_FALSE(r.timedout);
  EXPECT_NE(r.err.find("\tarvik warning: x.zip not found or empty\n"), std::string::npos) << r.err;
}
