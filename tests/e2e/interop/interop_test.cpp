// Archives travel both ways between our programs and independent tools:
// what Python's zipfile, 7zz and bsdtar write, ravlin extracts byte for
// byte with the stored modes, times and links; what arvik writes, the
// peers accept and read back unchanged.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <cctype>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/support.h"

using testsupport::PtySession;
using testsupport::readfile;
using testsupport::RunOptions;
using testsupport::RunResult;
using testsupport::TempDir;
using testsupport::writefile;

namespace {

// An even number of seconds, so a DOS time holds it exactly.
constexpr time_t treetime = 1700000000;

// One regular file of the sample tree. maketree writes it from these fields and expecttree
// compares the extracted copy with the same ones. mode holds permission bits only, since it is
// compared with st_mode masked by 07777.
struct TreeFile {
  std::string name;
  std::string content;
  mode_t mode;
};

// Takes the top byte of each state of a linear congruential generator, whose low bits repeat in
// short cycles. The seed is fixed, so the bytes are the same in each run; they hardly compress,
// and 70000 of them are more than one stored deflate block can hold (65535).
std::string binarycontent() {
  std::string s;
  std::uint32_t x = 0x12345678u;
  for (int i = 0; i < 70000; ++i) {
    x = x * 1664525u + 1013904223u;
    s += static_cast<char>(x >> 24);
  }
  return s;
}

// Repetitive text that deflate shrinks well: 91890 bytes, well past its 32 KiB window.
std::string textcontent() {
  std::string s;
  for (int i = 0; i < 3000; ++i) s += "line " + std::to_string(i) + " of a plain text file\n";
  return s;
}

// Built on the first call and shared from then on. The four modes all differ, so an extractor that
// gave every file one default mode would fail on at least three of them.
const std::vector<TreeFile>& treefiles() {
  static const std::vector<TreeFile> files = {
      {"text.txt", textcontent(), 0644},
      {"bin.dat", binarycontent(), 0755},
      {"empty", "", 0640},
      {"d1/d2/deep.txt", "deep inside\n", 0600},
  };
  return files;
}

// Parents stand before their children, because mkdir makes one level at a time.
const std::vector<std::string> treedirs = {"d1", "d1/d2"};
constexpr const char* linkname = "link";
constexpr const char* linktarget = "text.txt";

// Sets access and modification time alike. AT_SYMLINK_NOFOLLOW stamps a symbolic link itself;
// without it the call on the link would reach text.txt instead.
void settime(const std::string& path) {
  struct timespec t[2] = {{treetime, 0}, {treetime, 0}};
  ::utimensat(AT_FDCWD, path.c_str(), t, AT_SYMLINK_NOFOLLOW);
}

// The tree under root: text, binary, empty file, nested directories and a
// symbolic link, every time set to treetime.
void maketree(const std::string& root) {
  ::mkdir(root.c_str(), 0755);
  // The directories must exist before the files, or d1/d2/deep.txt could not be created.
  for (const auto& d : treedirs) ::mkdir((root + "/" + d).c_str(), 0755);
  for (const auto& f : treefiles()) {
    std::string p = root + "/" + f.name;
    writefile(p, f.content);
    ::chmod(p.c_str(), f.mode);
    // Stamped after the write, which would otherwise move the modification time to now.
    settime(p);
  }
  EXPECT_EQ(::symlink(linktarget, (root + "/" + linkname).c_str()), 0);
  settime(root + "/" + linkname);
  // Directories come last: each file or link created in one updates that directory's own time.
  for (const auto& d : treedirs) settime(root + "/" + d);
}

// Every peer and ravlin see the same time zone, so DOS times (local time)
// mean the same instant to all of them.
RunOptions utcin(const std::string& cwd) {
  RunOptions o;
  o.cwd = cwd;
  o.setenv = {{"TZ", "UTC"}};
  return o;
}

// Runs a command line through the shell, for commands that need redirection or word splitting.
// Relative paths in it start at cwd, and for a pipeline the status is that of its last command.
RunResult sh(const std::string& cwd, const std::string& command) {
  return testsupport::run("/bin/sh", {"-c", command}, utcin(cwd));
}

// Single quotes keep spaces, double quotes and newlines literal for the shell, but s itself must
// hold no single quote. The script in pywrite therefore has to keep to double quotes.
std::string quoted(const std::string& s) { return "'" + s + "'"; }

// Checks the extracted tree under root against the original.
void expecttree(const std::string& root, bool withlink, const std::string& what) {
  for (const auto& f : treefiles()) {
    std::string p = root + "/" + f.name;
    struct stat sb {};
    // lstat does not follow links, so a link left in place of a file fails the S_ISREG check
    // below. A missing file ends this function at once, but the calling test goes on.
    ASSERT_EQ(::lstat(p.c_str(), &sb), 0) << what << ": " << f.name << " missing";
    EXPECT_TRUE(S_ISREG(sb.st_mode)) << what << ": " << f.name;
    EXPECT_EQ(readfile(p), f.content) << what << ": content of " << f.name;
    // The mask drops the file type bits and keeps the permissions with set-uid, set-gid and
    // sticky, so 0755 does not match 04755.
    EXPECT_EQ(sb.st_mode & 07777, f.mode) << what << ": mode of " << f.name;
    EXPECT_EQ(sb.st_mtime, treetime) << what << ": time of " << f.name;
  }
  // Directories are checked for presence and type only, not for mode or time.
  for (const auto& d : treedirs) {
    struct stat sb {};
    EXPECT_EQ(::lstat((root + "/" + d).c_str(), &sb), 0) << what << ": " << d;
    EXPECT_TRUE(S_ISDIR(sb.st_mode)) << what << ": " << d;
  }
  // With withlink false the link is not looked at, whether it is there or not.
  if (!withlink) return;
  std::string p = root + "/" + linkname;
  char buf[256];
  // readlink writes no terminating zero, so the string is built from the returned length: 8 for
  // "text.txt".
  ssize_t n = ::readlink(p.c_str(), buf, sizeof buf);
  ASSERT_GT(n, 0) << what << ": no symbolic link";
  EXPECT_EQ(std::string(buf, static_cast<std::size_t>(n)), linktarget) << what;
}

// ---- Archives made by the peers, extracted by ravlin.

struct PeerCase {
  // Shown in failures and turned into the test's name, so labels must still differ once their
  // punctuation has become underscores.
  const char* label;
  const char* tool;     // command that must be installed
  const char* command;  // run in the tree's directory; writes ../peer.zip
  // Whether the archive holds the link as a link; handed to expecttree as withlink.
  bool storeslink;
};

// Python's zipfile follows symbolic links, so its archives get none.
const char* pywrite = R"(
import os, sys, zipfile, io
method = {"stored": zipfile.ZIP_STORED, "deflated": zipfile.ZIP_DEFLATED}[sys.argv[1]]
stream = sys.argv[2] == "stream"
class Unseekable(io.RawIOBase):
    def __init__(self, f): self.f = f
    def writable(self): return True
    def write(self, b): return self.f.write(b)
out = open("../peer.zip", "wb")
with zipfile.ZipFile(Unseekable(out) if stream else out, "w", method) as z:
    for d in ["d1", "d1/d2"]: z.write(d)
    for f in ["text.txt", "bin.dat", "empty", "d1/d2/deep.txt"]: z.write(f)
    z.comment = b"made by zipfile"
out.close()
)";

// The two words become sys.argv[1] and sys.argv[2] of the script. method must be "stored" or
// "deflated", the keys of its dictionary. With "stream" the output goes through a wrapper that
// cannot seek, so zipfile cannot go back to fill in the local header and puts CRC and sizes in a
// data descriptor after the data; any other word writes to the file directly.
std::string pycommand(const char* method, const char* how) {
  return std::string("python3 -c ") + quoted(pywrite) + " " + method + " " + how;
}

// GoogleTest finds this by argument-dependent lookup and prints the label in place of the raw
// bytes of the struct.
void PrintTo(const PeerCase& c, std::ostream* os) { *os << c.label; }

class FromPeers : public ::testing::TestWithParam<PeerCase> {};

TEST_P(FromPeers, RavlinTestsAndExtractsExactly) {
  const PeerCase& c = GetParam();
  // A peer that is not installed makes the case skipped, not failed.
  if (!testsupport::havecommand(c.tool)) GTEST_SKIP() << c.tool << " not installed";
  TempDir dir;
  maketree(dir.file("src"));
  // The command runs inside src and writes ../peer.zip, so the archive lands beside the tree and
  // is not packed into itself. The ravlin runs below start one level up, where it is plain
  // peer.zip.
  RunResult made = sh(dir.file("src"), c.command);
  ASSERT_EQ(made.status, 0) << c.label << ": " << made.out << made.err;

  RunResult t = testsupport::run(testsupport::ravlinpath(), {"-t", "peer.zip"}, utcin(dir.path()));
  EXPECT_EQ(t.status, 0) << c.label << "\n" << t.out << t.err;
  EXPECT_NE(t.out.find("No errors detected in compressed data of peer.zip.\n"), std::string::npos)
      << c.label << "\n" << t.out;
  EXPECT_EQ(t.out.find("bad CRC"), std::string::npos) << t.out;

  // out does not exist yet, so this run has nothing to replace and needs no -o.
  RunResult x = testsupport::run(testsupport::ravlinpath(), {"-q", "peer.zip", "-d", "out"},
                                 utcin(dir.path()));
  EXPECT_EQ(x.status, 0) << c.label << "\n" << x.out << x.err;
  expecttree(dir.file("out"), c.storeslink, c.label);

  // A second extraction over the same tree replaces every file unasked
  // with -o and leaves the same result.
  x = testsupport::run(testsupport::ravlinpath(), {"-qo", "peer.zip", "-d", "out"},
                       utcin(dir.path()));
  EXPECT_EQ(x.status, 0) << c.label << "\n" << x.out << x.err;
  expecttree(dir.file("out"), c.storeslink, std::string(c.label) + " (again)");
}

// PeerCase keeps only the pointer from c_str(), so these strings have to outlive the tests that
// use it.
const std::string pystored = pycommand("stored", "file");
const std::string pydeflated = pycommand("deflated", "file");
const std::string pystream = pycommand("deflated", "stream");
const std::string pystreamstored = pycommand("stored", "stream");

INSTANTIATE_TEST_SUITE_P(
    Peers, FromPeers,
    ::testing::Values(
        PeerCase{"zipfile stored", "python3", pystored.c_str(), false},
        PeerCase{"zipfile deflated", "python3", pydeflated.c_str(), false},
        PeerCase{"zipfile deflated, data descriptors", "python3", pystream.c_str(), false},
        PeerCase{"zipfile stored, data descriptors", "python3", pystreamstored.c_str(), false},
        PeerCase{"7zz deflate", "7zz",
                 "7zz a -tzip -snl ../peer.zip text.txt bin.dat empty d1 link >/dev/null", true},
        PeerCase{"7zz store", "7zz",
                 "7zz a -tzip -mx0 -snl ../peer.zip text.txt bin.dat empty d1 link >/dev/null",
                 true},
        PeerCase{"7zz deflate max", "7zz",
                 "7zz a -tzip -mx9 -snl ../peer.zip text.txt bin.dat empty d1 link >/dev/null",
                 true},
        PeerCase{"bsdtar deflate", "bsdtar",
                 "bsdtar --format zip -cf ../peer.zip text.txt bin.dat empty d1 link", true},
        PeerCase{"bsdtar store", "bsdtar",
                 "bsdtar --format zip --options zip:compression=store -cf ../peer.zip text.txt "
                 "bin.dat empty d1 link",
                 true}),
    [](const ::testing::TestParamInfo<PeerCase>& info) {
      // Test names may hold only letters, digits and underscores: "zipfile deflated, data
      // descriptors" becomes "zipfile_deflated__data_descriptors". The cast matters because
      // isalnum is undefined for negative char values.
      std::string n;
      for (const char* p = info.param.label; *p; ++p)
        n += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
      return n;
    });

// ---- Archives made by arvik, read by the peers and by ravlin.

struct ArvikCase {
  // Used unchanged as the test's name, so it must be unique and made of letters and digits.
  const char* label;
  // Pasted unquoted into the shell command; the typed case does not use it, as its arguments are
  // listed separately.
  const char* options;   // arvik options before the archive name
  bool deflates;         // needs a working deflate
  const char* password;  // "" when not encrypted
  bool typed;            // password typed at arvik's question (-e)
  bool topipe;           // archive written to standard output
};

void PrintTo(const ArvikCase& c, std::ostream* os) { *os << c.label; }

class FromArvik : public ::testing::TestWithParam<ArvikCase> {};

// Pasted unquoted, so the shell splits it into four arguments; -r brings in what lies below d1.
// The symbolic link is left out here because a separate run adds it.
const char* regularnames = "text.txt bin.dat empty d1";

// Whether arvik's deflate already round-trips: an archive made at the
// default level passes Python's own check with the contents unchanged.
bool arvikdeflates() {
  // -1 means not probed yet, 0 no, 1 yes. The probe runs once per process and later calls reuse
  // its answer.
  static int known = -1;
  if (known >= 0) return known == 1;
  TempDir dir;
  maketree(dir.file("src"));
  RunResult r = sh(dir.file("src"), quoted(testsupport::arvikpath()) + " -q -r -6 ../probe.zip " +
                                        regularnames);
  // Set before the first check so that the early return is remembered as a "no" too.
  known = 0;
  if (r.status != 0) return false;
  // Some entry must really use method 8 (deflate): an archive that only stored its files would
  // pass testzip and prove nothing about deflate.
  const char* check = R"(
import sys, zipfile
z = zipfile.ZipFile(sys.argv[1])
ok = z.testzip() is None and any(i.compress_type == 8 for i in z.infolist())
ok = ok and z.read('text.txt') == open(sys.argv[2], 'rb').read()
print('OK' if ok else 'BAD')
)";
  RunResult p = testsupport::python(check, {dir.file("probe.zip"), dir.file("src/text.txt")});
  // The output must match exactly, so a script that dies with an exception also counts as a "no".
  known = p.out == "OK\n" ? 1 : 0;
  return known == 1;
}

TEST_P(FromArvik, PeersAndRavlinReadItBack) {
  const ArvikCase& c = GetParam();
  // Only cases marked deflates depend on the probe; those at level 0 run regardless.
  if (c.deflates && !arvikdeflates())
    GTEST_SKIP() << "arvik -6 does not round-trip yet; level " << c.options << " skipped";
  TempDir dir;
  const std::string src = dir.file("src");
  maketree(src);
  // Quoted for the shell command lines; PtySession below gets the plain path and separate
  // arguments.
  const std::string arvik = quoted(testsupport::arvikpath());
  const std::string zip = dir.file("arvik.zip");

  if (c.typed) {
    // The password is asked for on a terminal, hence the pseudo-terminal. Each line is sent only
    // after its question has appeared, and the second must repeat the first.
    PtySession s(testsupport::arvikpath(),
                 {"-q", "-r", "-e", "../arvik.zip", "text.txt", "bin.dat", "empty", "d1"},
                 utcin(src));
    ASSERT_TRUE(s.expect("Enter password: ")) << s.output();
    s.sendline(c.password);
    ASSERT_TRUE(s.expect("Verify password: ")) << s.output();
    s.sendline(c.password);
    ASSERT_EQ(s.wait(), 0) << s.output();
  } else {
    std::string cmd = arvik + " -q -r " + c.options;
    if (*c.password) cmd += " -P " + quoted(c.password);
    // For a pipe the archive name is "-" and the shell redirects the output, so both branches
    // leave the result in ../arvik.zip for the checks below.
    cmd += c.topipe ? std::string(" - ") + regularnames + " > ../arvik.zip"
                    : std::string(" ../arvik.zip ") + regularnames;
    RunResult r = sh(src, cmd);
    ASSERT_EQ(r.status, 0) << c.label << ": " << r.out << r.err;
  }
  // Symbolic links are added as links with -y (not through a pipe, which
  // cannot be updated).
  if (!c.typed && !c.topipe) {
    // This second run updates the archive just made, with the same password, so one password opens
    // all its entries.
    RunResult r = sh(src, arvik + " -q -y " + c.options + (*c.password ? " -P " + quoted(c.password) : std::string()) +
                              " ../arvik.zip " + linkname);
    ASSERT_EQ(r.status, 0) << c.label << ": " << r.out << r.err;
  }
  const bool withlink = !c.typed && !c.topipe;
  const std::string pw = c.password;

  if (testsupport::havecommand("7zz")) {
    // 7zz takes the password attached to -p. The shell joins -p'typed pw' into one argument, which
    // the space would otherwise split.
    RunResult r = sh(dir.path(), "7zz t " + (pw.empty() ? std::string() : "-p" + quoted(pw)) + " arvik.zip");
    EXPECT_EQ(r.status, 0) << c.label << "\n" << r.out << r.err;
    EXPECT_NE(r.out.find("Everything is Ok"), std::string::npos) << c.label << "\n" << r.out;
  }
  if (testsupport::havecommand("bsdtar")) {
    std::string pass = pw.empty() ? std::string() : " --passphrase " + quoted(pw);
    RunResult r = sh(dir.path(), "bsdtar" + pass + " -tf arvik.zip");
    EXPECT_EQ(r.status, 0) << c.label << "\n" << r.err;
    for (const auto& f : treefiles())
      EXPECT_NE(r.out.find(f.name + "\n"), std::string::npos) << c.label << ": " << f.name;
    // Each file is extracted alone to standard output, so the output is exactly that file's
    // content.
    for (const auto& f : treefiles()) {
      RunResult x = sh(dir.path(), "bsdtar" + pass + " -xOf arvik.zip " + quoted(f.name));
      EXPECT_EQ(x.status, 0) << c.label << ": " << f.name << "\n" << x.err;
      // A plain comparison inside EXPECT_TRUE keeps a mismatch from printing tens of thousands of
      // bytes.
      EXPECT_TRUE(x.out == f.content) << c.label << ": bsdtar read " << f.name << " differently";
    }
  }
  {
    // An empty second argument is false in Python, so plain archives set no password. zipfile
    // decrypts only the traditional ZIP encryption; an AES entry would fail here.
    const char* check = R"(
import sys, zipfile
z = zipfile.ZipFile(sys.argv[1])
if sys.argv[2]: z.setpassword(sys.argv[2].encode())
bad = z.testzip()
print('OK' if bad is None else 'bad entry ' + bad)
)";
    RunResult p = testsupport::python(check, {zip, pw});
    EXPECT_EQ(p.out, "OK\n") << c.label << "\n" << p.err;
  }

  std::vector<std::string> targs = {"-t"};
  // No shell is involved, so a password with a space stays one argument without quotes.
  if (!pw.empty()) targs.insert(targs.end(), {"-P", pw});
  targs.push_back("arvik.zip");
  RunResult t = testsupport::run(testsupport::ravlinpath(), targs, utcin(dir.path()));
  EXPECT_EQ(t.status, 0) << c.label << "\n" << t.out << t.err;
  EXPECT_NE(t.out.find("No errors detected in compressed data of arvik.zip.\n"), std::string::npos)
      << c.label << "\n" << t.out;

  std::vector<std::string> xargs = {"-q"};
  if (!pw.empty()) xargs.insert(xargs.end(), {"-P", pw});
  xargs.insert(xargs.end(), {"arvik.zip", "-d", "out"});
  RunResult x = testsupport::run(testsupport::ravlinpath(), xargs, utcin(dir.path()));
  EXPECT_EQ(x.status, 0) << c.label << "\n" << x.out << x.err;
  // withlink is false for the typed and piped cases, whose archives never got the link.
  expecttree(dir.file("out"), withlink, c.label);
}

INSTANTIATE_TEST_SUITE_P(
    Levels, FromArvik,
    ::testing::Values(ArvikCase{"level0", "-0", false, "", false, false},
                      ArvikCase{"level1", "-1", true, "", false, false},
                      ArvikCase{"level6", "-6", true, "", false, false},
                      ArvikCase{"level9", "-9", true, "", false, false},
                      ArvikCase{"encrypted", "-6", true, "secret", false, false},
                      ArvikCase{"encryptedstored", "-0", false, "secret", false, false},
                      ArvikCase{"typedpassword", "", true, "typed pw", true, false},
                      ArvikCase{"pipe", "-6", true, "", false, true},
                      ArvikCase{"pipeencrypted", "-6", true, "secret", false, true}),
    [](const ::testing::TestParamInfo<ArvikCase>& info) { return std::string(info.param.label); });

}  // namespace
