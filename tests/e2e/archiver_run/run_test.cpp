// The archiver's run, end to end: what it writes is read by the peers, and
// what it changes in an existing archive follows the files' times.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "e2e/archiver_run/peers.h"
#include "support/support.h"

using namespace archivertest;
using testsupport::TempDir;
using testsupport::readfile;
using testsupport::writefile;

namespace {

std::string textof(int lines) {
  std::string s;
  for (int i = 0; i < lines; ++i) s += "line " + std::to_string(i * 7919 % 1000) + " of some text\n";
  return s;
}

std::string binaryof(std::size_t n, unsigned seed) {
  std::string s(n, '\0');
  std::uint32_t x = seed * 2654435761u + 1;
  for (auto& c : s) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x);
  }
  return s;
}

// A tree with a text file, a binary file, an empty file, a directory, a
// symbolic link.
void maketree(const TempDir& dir) {
  writefile(dir.file("text.txt"), textof(3000));
  writefile(dir.file("random.bin"), binaryof(70000, 1));
  writefile(dir.file("empty"), "");
  mkdir(dir.file("sub").c_str(), 0755);
  writefile(dir.file("sub/inner.c"), "int main(void) { return 0; }\n");
  EXPECT_EQ(symlink("text.txt", dir.file("link").c_str()), 0);
}

std::vector<std::pair<std::string, std::string>> treeentries(const TempDir& dir, bool withlink) {
  std::vector<std::pair<std::string, std::string>> e{
      {"text.txt", readfile(dir.file("text.txt"))},
      {"random.bin", readfile(dir.file("random.bin"))},
      {"empty", ""},
      {"sub/", ""},
      {"sub/inner.c", readfile(dir.file("sub/inner.c"))},
  };
  e.emplace_back("link", withlink ? std::string("text.txt") : readfile(dir.file("text.txt")));
  return e;
}

const std::vector<std::string> treenames{"text.txt", "random.bin", "empty", "sub", "link"};

std::uint16_t flagsat(const std::string& z, std::size_t localoffset) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(z[localoffset + 6]) |
                                    static_cast<unsigned char>(z[localoffset + 7]) << 8);
}

}  // namespace

TEST(ArchiverRun, WritesWhatThePeersRead) {
  TempDir dir;
  maketree(dir);
  for (int level : {0, 1, 6, 9}) {
    std::vector<std::string> args{"-r", "-y", "-" + std::to_string(level), "x" + std::to_string(level) + ".zip"};
    args.insert(args.end(), treenames.begin(), treenames.end());
    RunResult r = arvik(dir, args);
    ASSERT_EQ(r.status, 0) << r.err;
    std::string archive = dir.file("x" + std::to_string(level) + ".zip");
    EXPECT_EQ(pycheck(archive, treeentries(dir, true)), "") << level;
    peersaccept(archive);
    // Written to a file, every local header was completed in place.
    std::string z = readfile(archive);
    EXPECT_EQ(flagsat(z, 0) & 8, 0) << level;
  }
  // Without -y the link's target is stored.
  std::vector<std::string> args{"-r", "plain.zip"};
  args.insert(args.end(), treenames.begin(), treenames.end());
  ASSERT_EQ(arvik(dir, args).status, 0);
  EXPECT_EQ(pycheck(dir.file("plain.zip"), treeentries(dir, false)), "");
}

// On a pipe the local header gives only sizes known before the data: each
// of its sizes is 0 or the entry's real one (the descriptor brings the rest).
TEST(ArchiverRun, ToAPipeLocalHeadersNeverGiveWrongSizes) {
  TempDir dir;
  writefile(dir.file("t.txt"), textof(200));
  writefile(dir.file("d.txt"), "one\r\ntwo\r\n");
  struct Case {
    std::vector<std::string> options;
    std::string password;
  } cases[] = {
      {{"-l"}, ""}, {{"-ll"}, ""}, {{"-0", "-l"}, ""}, {{"-0", "-ll"}, ""},
      {{"-0"}, ""}, {{"-0", "-P", "pw"}, "pw"}, {{"-0", "-l", "-P", "pw"}, "pw"}, {{"-P", "pw"}, "pw"},
  };
  static const char* sizes = R"(
import struct, sys, zipfile
data = open(sys.argv[1], 'rb').read()
for i in zipfile.ZipFile(sys.argv[1]).infolist():
    comp, size = struct.unpack_from('<II', data, i.header_offset + 18)
    if comp not in (0, i.compress_size) or size not in (0, i.file_size):
        print(i.filename, 'local', comp, size, 'central', i.compress_size, i.file_size)
)";
  for (const Case& c : cases) {
    std::string opts;
    for (const std::string& o : c.options) opts += " " + o;
    std::string cmd = "'" + testsupport::arvikpath() + "' -q" + opts + " - t.txt d.txt | cat > p.zip";
    RunResult r = testsupport::run("/bin/sh", {"-c", cmd}, inside(dir));
    ASSERT_EQ(r.status, 0) << opts << r.err;
    RunResult py = testsupport::python(sizes, {dir.file("p.zip")});
    EXPECT_EQ(py.out + py.err, "") << opts;
    std::string t = readfile(dir.file("t.txt")), d = readfile(dir.file("d.txt"));
    if (opts.find("-ll") != std::string::npos) {
      d = "one\ntwo\n";
    } else if (opts.find("-l") != std::string::npos) {
      std::string crlf;
      for (char ch : t) crlf += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
      t = crlf;
      d = "one\r\r\ntwo\r\r\n";
    }
    EXPECT_EQ(pycheck(dir.file("p.zip"), {{"t.txt", t}, {"d.txt", d}}, c.password), "") << opts;
    // bsdtar reads a stream by its local headers (an encrypted entry's
    // header carries the time-based check value as its CRC, which bsdtar
    // refuses, so those are left to Python and ravlin).
    if (c.password.empty() && testsupport::havecommand("bsdtar")) {
      RunOptions in = inside(dir);
      in.input = readfile(dir.file("p.zip"));
      RunResult b = testsupport::run("/usr/bin/env", {"bsdtar", "-x", "-O", "-f", "-"}, in);
      EXPECT_EQ(b.status, 0) << opts << b.err;
      EXPECT_EQ(b.out, t + d) << opts;
    }
    if (c.password.empty()) {
      peersaccept(dir.file("p.zip"));
    } else {
      RunResult tested = testsupport::run(testsupport::ravlinpath(), {"-t", "-P", c.password, dir.file("p.zip")});
      EXPECT_EQ(tested.status, 0) << opts << tested.out << tested.err;
    }
  }
}

TEST(ArchiverRun, ProgressLinesAndNotes) {
  TempDir dir;
  maketree(dir);
  RunResult r = arvik(dir, {"x.zip", "text.txt", "empty", "sub"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("  adding: text.txt (deflated "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("  adding: empty (stored 0%)\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("  adding: sub/ (stored 0%)\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.err, "");
  r = arvik(dir, {"-q", "y.zip", "text.txt"});
  EXPECT_EQ(r.out, "");
  r = arvik(dir, {"-v", "v.zip", "text.txt"});
  EXPECT_NE(r.out.find("\t(in=" + std::to_string(readfile(dir.file("text.txt")).size()) + ") (out="),
            std::string::npos) << r.out;
  EXPECT_NE(r.out.find("total bytes="), std::string::npos) << r.out;
}

TEST(ArchiverRun, ToAPipeEveryEntryHasADescriptor) {
  TempDir dir;
  maketree(dir);
  // Through a pipe: standard output cannot seek, progress goes to stderr.
  std::string cmd = "'" + testsupport::arvikpath() + "' -r -y - text.txt random.bin empty sub link | cat > piped.zip";
  RunResult r = testsupport::run("/bin/sh", {"-c", cmd}, inside(dir));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("  adding: text.txt"), std::string::npos) << r.err;
  std::string archive = dir.file("piped.zip");
  EXPECT_EQ(pycheck(archive, treeentries(dir, true)), "");
  peersaccept(archive);
  // The first entry's local header keeps bit 3, a CRC of 0 and a
  // compressed size of 0; a descriptor follows the data.
  std::string z = readfile(archive);
  EXPECT_EQ(flagsat(z, 0) & 8, 8);
  EXPECT_EQ(z.substr(14, 8), std::string(8, '\0'));
  RunResult py = testsupport::python(
      "import zipfile,sys\nz=zipfile.ZipFile(sys.argv[1])\nprint(all(i.flag_bits & 8 for i in z.infolist()))",
      {archive});
  EXPECT_EQ(py.out, "True\n");
  // Stored data of unknown size cannot go to a pipe.
  r = testsupport::run("/bin/sh", {"-c", "echo data | '" + testsupport::arvikpath() + "' -0 - - | cat > s.zip"},
                       inside(dir));
  EXPECT_NE(r.err.find("arvik -0 not supported for I/O on pipes or devices"), std::string::npos) << r.err;
  // Deflated standard input to a pipe works.
  r = testsupport::run("/bin/sh", {"-c", "printf 'from stdin\\n' | '" + testsupport::arvikpath() + "' - - | cat > s.zip"},
                       inside(dir));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(pycheck(dir.file("s.zip"), {{"-", "from stdin\n"}}), "");
}

TEST(ArchiverRun, EncryptedEntriesDecryptWithThePassword) {
  TempDir dir;
  maketree(dir);
  RunResult r = arvik(dir, {"-r", "-y", "-P", "s3cret pass", "e.zip", "text.txt", "random.bin", "empty", "sub", "link"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::string archive = dir.file("e.zip");
  EXPECT_EQ(pycheck(archive, treeentries(dir, true), "s3cret pass"), "");
  EXPECT_NE(pycheck(archive, treeentries(dir, true), "wrong"), "");
  peersaccept(archive, "s3cret pass");
  // Encrypted entries keep bit 3 and bit 0 even in a seekable file.
  std::string z = readfile(archive);
  EXPECT_EQ(flagsat(z, 0) & 9, 9);
  // And through a pipe.
  std::string cmd = "'" + testsupport::arvikpath() + "' -P pw - text.txt | cat > p.zip";
  ASSERT_EQ(testsupport::run("/bin/sh", {"-c", cmd}, inside(dir)).status, 0);
  EXPECT_EQ(pycheck(dir.file("p.zip"), {{"text.txt", readfile(dir.file("text.txt"))}}, "pw"), "");
}

TEST(ArchiverRun, BothCheckBytesOfTheEncryptionHeaderHoldTheTime) {
  // Readers compare only the last header byte; the one before it must be
  // the low byte of the DOS time all the same. A small reader of its own
  // decrypts each header.
  TempDir dir;
  maketree(dir);
  RunResult r = arvik(dir, {"-r", "-y", "-P", "check bytes", "e.zip", "text.txt", "random.bin", "empty"});
  ASSERT_EQ(r.status, 0) << r.err;
  auto py = testsupport::python(R"PY(
import struct, sys, zlib
def crc(c, b):
    return zlib.crc32(bytes([b]), c ^ 0xFFFFFFFF) ^ 0xFFFFFFFF
z = open(sys.argv[1], 'rb').read()
pw = sys.argv[2].encode()
at = 0
while z[at:at + 4] == b'PK\3\4':
    flags, method, time, date = struct.unpack_from('<HHHH', z, at + 6)
    csize = struct.unpack_from('<I', z, at + 18)[0]
    nlen, elen = struct.unpack_from('<HH', z, at + 26)
    start = at + 30 + nlen + elen
    k = [0x12345678, 0x23456789, 0x34567890]
    def update(b):
        k[0] = crc(k[0], b)
        k[1] = ((k[1] + (k[0] & 0xFF)) * 134775813 + 1) & 0xFFFFFFFF
        k[2] = crc(k[2], k[1] >> 24)
    for b in pw:
        update(b)
    header = []
    for c in z[start:start + 12]:
        t = (k[2] | 2) & 0xFFFF
        p = c ^ (((t * (t ^ 1)) >> 8) & 0xFF)
        update(p)
        header.append(p)
    print('%d %d %d' % (flags & 9, header[10] == time & 0xFF, header[11] == time >> 8))
    at = z.find(b'PK\3\4', start)
    if at < 0:
        break
)PY",
                                {dir.file("e.zip"), "check bytes"});
  ASSERT_EQ(py.status, 0) << py.err;
  EXPECT_EQ(py.out, "9 1 1\n9 1 1\n9 1 1\n");
}

TEST(ArchiverRun, PasswordTypedTwiceOnTheTerminal) {
  TempDir dir;
  writefile(dir.file("a.txt"), "secret text\n");
  {
    testsupport::PtySession s(testsupport::arvikpath(), {"-e", "e.zip", "a.txt"}, inside(dir));
    ASSERT_TRUE(s.expect("Enter password: "));
    s.sendline("tty pass");
    ASSERT_TRUE(s.expect("Verify password: "));
    s.sendline("tty pass");
    EXPECT_EQ(s.wait(), 0) << s.output();
  }
  EXPECT_EQ(pycheck(dir.file("e.zip"), {{"a.txt", "secret text\n"}}, "tty pass"), "");
  {
    testsupport::PtySession s(testsupport::arvikpath(), {"-e", "f.zip", "a.txt"}, inside(dir));
    ASSERT_TRUE(s.expect("Enter password: "));
    s.sendline("one");
    ASSERT_TRUE(s.expect("Verify password: "));
    s.sendline("two");
    EXPECT_EQ(s.wait(), 16);
    EXPECT_NE(s.output().find("password verification failed"), std::string::npos);
  }
  EXPECT_FALSE(testsupport::exists(dir.file("f.zip")));
}

TEST(ArchiverRun, MsdosNamesAndAttributes) {
  TempDir dir;
  writefile(dir.file("my long name.text"), "dos\n");
  RunResult r = arvik(dir, {"-k", "k.zip", "my long name.text"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(pycheck(dir.file("k.zip"), {{"MYLONGNA.TEX", "dos\n"}}), "");
  RunResult py = testsupport::python(
      "import zipfile,sys\ni=zipfile.ZipFile(sys.argv[1]).infolist()[0]\nprint(i.create_system, i.create_version, i.external_attr)",
      {dir.file("k.zip")});
  EXPECT_EQ(py.out, "0 20 0\n");
  peersaccept(dir.file("k.zip"));
}

TEST(ArchiverRun, UpdateFreshenDeleteFollowFileTimes) {
  TempDir dir;
  const time_t old = 1600000000;  // 2020-09-13
  writefile(dir.file("a"), "a1\n");
  writefile(dir.file("b"), "b1\n");
  settime(dir.file("a"), old);
  settime(dir.file("b"), old);
  ASSERT_EQ(arvik(dir, {"x.zip", "a", "b"}).status, 0);
  std::string first = readfile(dir.file("x.zip"));

  // Nothing newer: -u ends with 12, prints nothing, leaves the archive.
  RunResult r = arvik(dir, {"-u", "x.zip"});
  EXPECT_EQ(r.status, 12);
  EXPECT_EQ(r.out + r.err, "");
  EXPECT_EQ(readfile(dir.file("x.zip")), first);
  r = arvik(dir, {"-f", "x.zip", "a", "b"});
  EXPECT_EQ(r.status, 12);
  EXPECT_EQ(readfile(dir.file("x.zip")), first);

  // a changes; c is new: -f takes only a, -u takes c as well.
  writefile(dir.file("a"), "a2 changed\n");
  settime(dir.file("a"), old + 100);
  writefile(dir.file("c"), "c1\n");
  r = arvik(dir, {"-f", "x.zip", "a", "b", "c"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "freshening: a (stored 0%)\n");
  EXPECT_EQ(pycheck(dir.file("x.zip"), {{"a", "a2 changed\n"}, {"b", "b1\n"}}), "");
  r = arvik(dir, {"-u", "x.zip", "a", "b", "c"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "  adding: c (stored 0%)\n");
  EXPECT_EQ(pycheck(dir.file("x.zip"), {{"a", "a2 changed\n"}, {"b", "b1\n"}, {"c", "c1\n"}}), "");

  // The default action replaces a named entry in place, keeping the order.
  writefile(dir.file("b"), "b2\n");
  r = arvik(dir, {"x.zip", "b"});
  EXPECT_EQ(r.out, "updating: b (stored 0%)\n");
  EXPECT_EQ(pycheck(dir.file("x.zip"), {{"a", "a2 changed\n"}, {"b", "b2\n"}, {"c", "c1\n"}}), "");

  // Delete by name and by wildcard.
  r = arvik(dir, {"-d", "x.zip", "b"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "deleting: b\n");
  EXPECT_EQ(pycheck(dir.file("x.zip"), {{"a", "a2 changed\n"}, {"c", "c1\n"}}), "");
  r = arvik(dir, {"-d", "x.zip", "[ac]"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("zip file empty"), std::string::npos) << r.err;
  EXPECT_EQ(pycheck(dir.file("x.zip"), {}), "");
}

TEST(ArchiverRun, DateLimits) {
  TempDir dir;
  writefile(dir.file("old"), "o");
  writefile(dir.file("mid"), "m");
  writefile(dir.file("new"), "n");
  settime(dir.file("old"), 946684800 - 86400 * 30);   // 1999-12-02 UTC
  settime(dir.file("mid"), 946684800 + 86400 * 45);   // 2000-02-15 UTC
  settime(dir.file("new"), 946684800 + 86400 * 400);  // 2001-02-04 UTC
  RunOptions tz;
  tz.setenv.emplace_back("TZ", "UTC");
  RunResult r = arvik(dir, {"-t", "2000-01-01", "-tt", "12312000", "t.zip", "old", "mid", "new"}, tz);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(pycheck(dir.file("t.zip"), {{"mid", "m"}}), "");
  r = arvik(dir, {"-t", "01012000", "u.zip", "old", "mid", "new"}, tz);
  EXPECT_EQ(pycheck(dir.file("u.zip"), {{"mid", "m"}, {"new", "n"}}), "");
  r = arvik(dir, {"-tt", "2000-01-01", "v.zip", "old", "mid", "new"}, tz);
  EXPECT_EQ(pycheck(dir.file("v.zip"), {{"old", "o"}}), "");
  // Nothing within the limits: nothing to do.
  r = arvik(dir, {"-t", "2030-01-01", "w.zip", "old"}, tz);
  EXPECT_EQ(r.status, 12);
  EXPECT_FALSE(testsupport::exists(dir.file("w.zip")));
}

TEST(ArchiverRun, StampWithLatestEntry) {
  TempDir dir;
  writefile(dir.file("a"), "a");
  writefile(dir.file("b"), "b");
  mkdir(dir.file("d").c_str(), 0755);
  settime(dir.file("a"), 1500000000);
  settime(dir.file("b"), 1500000100);
  RunResult r = arvik(dir, {"-o", "x.zip", "a", "b", "d"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The directory (newest on disk) does not count.
  EXPECT_EQ(mtimeof(dir.file("x.zip")), 1500000100);
  // -o alone rewrites with every entry copied and stamps again.
  settime(dir.file("x.zip"), 1700000000);
  r = arvik(dir, {"-o", "x.zip"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(mtimeof(dir.file("x.zip")), 1500000100);
  EXPECT_EQ(pycheck(dir.file("x.zip"), {{"a", "a"}, {"b", "b"}, {"d/", ""}}), "");
}

TEST(ArchiverRun, MoveDeletesTheArchivedFiles) {
  TempDir dir;
  mkdir(dir.file("d").c_str(), 0755);
  writefile(dir.file("d/a"), "a");
  writefile(dir.file("d/b"), "b");
  RunResult r = arvik(dir, {"-m", "x.zip", "d/a", "d/b"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(testsupport::exists(dir.file("d/a")));
  EXPECT_FALSE(testsupport::exists(dir.file("d/b")));
  EXPECT_TRUE(testsupport::exists(dir.file("d")));
  EXPECT_EQ(pycheck(dir.file("x.zip"), {{"d/a", "a"}, {"d/b", "b"}}), "");
  writefile(dir.file("d/c"), "c");
  r = arvik(dir, {"-mr", "y.zip", "d"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(testsupport::exists(dir.file("d")));
  // Standard input moved into the archive leaves a file named "-" alone,
  // named or implied (no archive name: standard input to standard output).
  writefile(dir.file("-"), "not archived");
  RunOptions in;
  in.input = "from standard input";
  r = arvik(dir, {"-m", "s.zip", "-"}, in);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(pycheck(dir.file("s.zip"), {{"-", "from standard input"}}), "");
  std::string cmd = "'" + testsupport::arvikpath() + "' -m > t.zip";
  r = testsupport::run("/bin/sh", {"-c", cmd}, inside(dir, in));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err.find("error deleting"), std::string::npos) << r.err;
  EXPECT_EQ(readfile(dir.file("-")), "not archived");
}

TEST(ArchiverRun, EntryAndArchiveComments) {
  TempDir dir;
  writefile(dir.file("a"), "a");
  writefile(dir.file("b"), "b");
  RunOptions in;
  in.input = "comment for a\ncomment for b\n";
  RunResult r = arvik(dir, {"-c", "x.zip", "a", "b"}, in);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("Enter comment for a:\n"), std::string::npos) << r.out;
  in.input = "first\n\n.\nnot read\n";
  r = arvik(dir, {"-z", "x.zip"}, in);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("enter new zip file comment (end with .):\n"), std::string::npos) << r.out;
  RunResult py = testsupport::python(
      "import zipfile,sys\nz=zipfile.ZipFile(sys.argv[1])\nprint(repr(z.comment), [i.comment for i in z.infolist()])",
      {dir.file("x.zip")});
  EXPECT_EQ(py.out, "b'first\\r\\n' [b'comment for a', b'comment for b']\n");
  // The old comment is shown before the new one is asked for.
  in.input = "second\n";
  r = arvik(dir, {"-z", "x.zip"}, in);
  EXPECT_NE(r.out.find("current zip file comment is:\nfirst\r\n"), std::string::npos) << r.out;
  peersaccept(dir.file("x.zip"));
  // Data from standard input: the comment is read from standard error's
  // descriptor, here /dev/null, so the entry keeps no comment.
}

// An archive comment holding the end record's signature would make readers
// take the comment for the end of the archive: it is refused and the
// archive stays as it was. Entry comments are read through the central
// directory and may hold it.
TEST(ArchiverRun, ArchiveCommentWithTheEndSignatureIsRefused) {
  TempDir dir;
  writefile(dir.file("a"), "a");
  writefile(dir.file("b"), "b");
  ASSERT_EQ(arvik(dir, {"-q", "x.zip", "a"}).status, 0);
  std::string old = readfile(dir.file("x.zip"));
  RunOptions in;
  in.input = std::string("hello PK\x05\x06 world\n.\n");
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-z", "x.zip"}, {"-z", "x.zip", "b"}, {"-zg", "x.zip", "b"}, {"-z", "new.zip", "a"}}) {
    RunResult r = arvik(dir, args, in);
    EXPECT_EQ(r.status, 7) << args[0] << " " << args[1] << r.err;
    EXPECT_NE(r.err.find("arvik error: Invalid comment format (zip file comment contains the end record signature)"),
              std::string::npos) << r.err;
    EXPECT_EQ(readfile(dir.file("x.zip")), old) << args[0] << " " << args[1];
    EXPECT_FALSE(testsupport::exists(dir.file("new.zip")));
  }
  in.input = std::string("entry PK\x05\x06 comment\n");
  RunResult r = arvik(dir, {"-c", "x.zip", "b"}, in);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(pycheck(dir.file("x.zip"), {{"a", "a"}, {"b", "b"}}), "");
  r = arvik(dir, {"-q", "x.zip", "a"});  // the archive still reads
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST(ArchiverRun, NothingToDo) {
  TempDir dir;
  writefile(dir.file("a"), "a");
  ASSERT_EQ(arvik(dir, {"x.zip", "a"}).status, 0);
  std::string before = readfile(dir.file("x.zip"));
  RunResult r = arvik(dir, {"x.zip"});
  EXPECT_EQ(r.status, 12);
  EXPECT_NE(r.err.find("arvik error: Nothing to do! (x.zip)"), std::string::npos) << r.err;
  r = arvik(dir, {"-r", "x.zip", "*.c"});
  EXPECT_EQ(r.status, 12);
  EXPECT_NE(r.err.find("name not matched: *.c"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("(try: arvik -r x.zip . -i *.c)"), std::string::npos) << r.err;
  r = arvik(dir, {"-o", "new.zip"});
  EXPECT_EQ(r.status, 13);
  EXPECT_FALSE(testsupport::exists(dir.file("new.zip")));
  // -T with nothing to add only tests.
  r = arvik(dir, {"-T", "x.zip"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("test of x.zip OK"), std::string::npos) << r.out;
  EXPECT_EQ(readfile(dir.file("x.zip")), before);
}

TEST(ArchiverRun, TestWithRavlinBeforeReplacing) {
  TempDir dir;
  writefile(dir.file("a"), "a");
  // Characters a command interpreter would act on reach ravlin unaltered.
  std::string name = "we'ird $(touch pwned) \"name\" ;x.zip";
  RunResult r = arvik(dir, {"-T", name, "a"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("test of " + name + " OK"), std::string::npos) << r.out;
  EXPECT_FALSE(testsupport::exists(dir.file("pwned")));
  EXPECT_EQ(pycheck(dir.file(name), {{"a", "a"}}), "");
  // Wildcard characters name only this archive, not others they would
  // match (here broken decoys).
  for (const auto& [wild, decoy] : std::vector<std::pair<std::string, std::string>>{
           {"a[1].zip", "a1.zip"}, {"st*r.zip", "st-decoy-r.zip"}, {"q?.zip", "qq.zip"}, {"b\\[x.zip", "b\\x.zip"}}) {
    writefile(dir.file(decoy), "not a zip file");
    r = arvik(dir, {"-T", wild, "a"});
    EXPECT_EQ(r.status, 0) << wild << r.out << r.err;
    r = arvik(dir, {"-T", wild});  // nothing to add: only the test
    EXPECT_EQ(r.status, 0) << wild << r.out << r.err;
  }
  // An extractor that fails the test (installed beside a copy of arvik,
  // which tries it first): the old archive stays, the temporary file goes.
  std::string before = readfile(dir.file(name));
  mkdir(dir.file("fakebin").c_str(), 0755);
  writefile(dir.file("fakebin/ravlin"), "#!/bin/sh\nexit 1\n");
  chmod(dir.file("fakebin/ravlin").c_str(), 0755);
  const std::string fakearvik = dir.file("fakebin/arvik");
  ASSERT_TRUE(writefile(fakearvik, readfile(testsupport::arvikpath())));
  chmod(fakearvik.c_str(), 0755);
  RunOptions opts;
  opts.setenv.emplace_back("PATH", "/usr/bin:/bin");
  opts.cwd = dir.path();
  writefile(dir.file("b"), "b");
  r = testsupport::run(fakearvik, {"-T", name, "b"}, opts);
  EXPECT_EQ(r.status, 8);
  EXPECT_NE(r.out.find("test of " + name + " FAILED"), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("original files unmodified"), std::string::npos) << r.err;
  EXPECT_EQ(readfile(dir.file(name)), before);
  RunResult ls = testsupport::run("/bin/sh", {"-c", "ls " + dir.path() + " | grep '^ar' || true"});
  EXPECT_EQ(ls.out, "");
  // Appended in place, the archive is put back as it was.
  r = testsupport::run(fakearvik, {"-T", "-g", name, "b"}, opts);
  EXPECT_EQ(r.status, 8);
  EXPECT_NE(r.err.find("attempting to restore"), std::string::npos) << r.err;
  EXPECT_EQ(readfile(dir.file(name)), before);
  // Comments given meanwhile (-c for the old entry, which is up to date,
  // and -z) are undone too.
  opts.input = "new entry comment\nnew archive comment\n.\n";
  r = testsupport::run(fakearvik, {"-u", "-T", "-g", "-c", "-z", name}, opts);
  EXPECT_EQ(r.status, 8);
  EXPECT_NE(r.out.find("Enter comment for a:"), std::string::npos) << r.out;
  EXPECT_EQ(readfile(dir.file(name)), before);
}

TEST(ArchiverRun, VanishedFileKeepsTheOldEntry) {
  TempDir dir;
  writefile(dir.file("a"), "a1");
  writefile(dir.file("b"), "b1");
  settime(dir.file("a"), 1500000000);
  // Without extra fields, so that the copied entry's header differs from
  // what a rewrite would have made.
  ASSERT_EQ(arvik(dir, {"-X", "x.zip", "a", "b"}).status, 0);
  std::string before = readfile(dir.file("x.zip"));
  // a becomes a socket: it is newer, but cannot be opened.
  unlink(dir.file("a").c_str());
  RunResult py = testsupport::python(
      "import socket,sys\ns=socket.socket(socket.AF_UNIX)\ns.bind(sys.argv[1])", {dir.file("a")});
  ASSERT_EQ(py.status, 0) << py.err;
  RunResult r = arvik(dir, {"-u", "x.zip"});
  EXPECT_EQ(r.status, 18) << r.err;
  EXPECT_NE(r.err.find("could not open for reading: a"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("will just copy entry over: a"), std::string::npos) << r.err;
  EXPECT_EQ(pycheck(dir.file("x.zip"), {{"a", "a1"}, {"b", "b1"}}), "");
  // The entry was copied raw: the archive is the same byte for byte.
  EXPECT_EQ(readfile(dir.file("x.zip")), before);
  peersaccept(dir.file("x.zip"));
  // A new file that vanished is dropped, the rest is written.
  r = arvik(dir, {"y.zip", "b", "a"});
  EXPECT_EQ(r.status, 0) << r.err;  // the socket is ignored as a special file
}

TEST(ArchiverRun, AppendInPlaceWritesOnlyTheNewEntries) {
  TempDir dir;
  writefile(dir.file("a"), textof(500));
  writefile(dir.file("b"), "b");
  ASSERT_EQ(arvik(dir, {"x.zip", "a"}).status, 0);
  std::string before = readfile(dir.file("x.zip"));
  struct stat sb1;
  stat(dir.file("x.zip").c_str(), &sb1);
  RunResult r = arvik(dir, {"-g", "x.zip", "b"});
  ASSERT_EQ(r.status, 0) << r.err;
  struct stat sb2;
  stat(dir.file("x.zip").c_str(), &sb2);
  EXPECT_EQ(sb1.st_ino, sb2.st_ino);
  std::string after = readfile(dir.file("x.zip"));
  // Everything up to the old central directory is untouched.
  std::size_t central = before.find("PK\1\2");
  EXPECT_EQ(after.substr(0, central), before.substr(0, central));
  EXPECT_EQ(pycheck(dir.file("x.zip"), {{"a", textof(500)}, {"b", "b"}}), "");
  peersaccept(dir.file("x.zip"));
  // -g with an update rewrites the whole archive.
  writefile(dir.file("a"), "changed");
  r = arvik(dir, {"-g", "x.zip", "a"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(pycheck(dir.file("x.zip"), {{"a", "changed"}, {"b", "b"}}), "");
  // So does -g with -J: the preamble in front of the entries is dropped.
  testsupport::ZipBuilder z;
  z.raw(std::string(100, 'S'));
  z.addstored("old", "old entry");
  z.finish();
  ASSERT_TRUE(z.save(dir.file("sfx.zip")));
  r = arvik(dir, {"-gJ", "sfx.zip", "b"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(readfile(dir.file("sfx.zip")).substr(0, 4), "PK\3\4");
  EXPECT_EQ(pycheck(dir.file("sfx.zip"), {{"old", "old entry"}, {"b", "b"}}), "");
}

TEST(ArchiverRun, ReplacesThroughLinksAndAcrossFileSystems) {
  TempDir dir;
  writefile(dir.file("a"), "a");
  writefile(dir.file("b"), "b");
  ASSERT_EQ(arvik(dir, {"real.zip", "a"}).status, 0);
  EXPECT_EQ(symlink("real.zip", dir.file("link.zip").c_str()), 0);
  EXPECT_EQ(link(dir.file("real.zip").c_str(), dir.file("hard.zip").c_str()), 0);
  RunResult r = arvik(dir, {"link.zip", "b"});
  ASSERT_EQ(r.status, 0) << r.err;
  struct stat sb;
  lstat(dir.file("link.zip").c_str(), &sb);
  EXPECT_TRUE(S_ISLNK(sb.st_mode));
  EXPECT_EQ(pycheck(dir.file("hard.zip"), {{"a", "a"}, {"b", "b"}}), "");
  // Keeps the old permissions.
  chmod(dir.file("real.zip").c_str(), 0604);
  writefile(dir.file("c"), "c");
  ASSERT_EQ(arvik(dir, {"hard.zip", "c"}).status, 0);
  EXPECT_EQ(testsupport::readfile(dir.file("real.zip")), testsupport::readfile(dir.file("hard.zip")));
  stat(dir.file("real.zip").c_str(), &sb);
  EXPECT_EQ(sb.st_mode & 0777, 0604u);

  // The temporary file on another file system (/dev/shm is a tmpfs here).
  struct stat shm, here;
  if (stat("/dev/shm", &shm) != 0 || stat(dir.path().c_str(), &here) != 0 || shm.st_dev == here.st_dev)
    GTEST_SKIP() << "no second file system for -b";
  writefile(dir.file("plain.zip"), "");
  unlink(dir.file("plain.zip").c_str());
  ASSERT_EQ(arvik(dir, {"plain.zip", "a"}).status, 0);
  chmod(dir.file("plain.zip").c_str(), 0640);
  r = arvik(dir, {"-b", "/dev/shm", "plain.zip", "b"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(pycheck(dir.file("plain.zip"), {{"a", "a"}, {"b", "b"}}), "");
  stat(dir.file("plain.zip").c_str(), &sb);
  EXPECT_EQ(sb.st_mode & 0777, 0640u);
  r = arvik(dir, {"-b", "/dev/shm", "hard.zip", "b"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(pycheck(dir.file("real.zip"), {{"a", "a"}, {"b", "b"}, {"c", "c"}}), "");
}

TEST(ArchiverRun, SelfIsNeverAdded) {
  TempDir dir;
  writefile(dir.file("a"), "a");
  ASSERT_EQ(arvik(dir, {"x.zip", "a"}).status, 0);
  RunResult r = arvik(dir, {"-r", "x.zip", "."});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(pycheck(dir.file("x.zip"), {{"a", "a"}}), "");
}

TEST(ArchiverRun, MethodChoiceBySuffixAndSize) {
  TempDir dir;
  std::string text = textof(200);
  writefile(dir.file("a.zip"), text);
  writefile(dir.file("b.txt"), text);
  writefile(dir.file("empty"), "");
  auto methods = [&](const std::string& archive) {
    return testsupport::python(
               "import zipfile,sys\nprint(' '.join('%s:%d:%d' % (i.filename, i.compress_type, i.extract_version)"
               " for i in zipfile.ZipFile(sys.argv[1]).infolist()))",
               {dir.file(archive)})
        .out;
  };
  struct Case { std::vector<std::string> options; std::string want; };
  const Case cases[] = {
      {{}, "a.zip:0:10 b.txt:8:20 empty:0:10\n"},
      {{"-9"}, "a.zip:8:20 b.txt:8:20 empty:0:10\n"},
      {{"-n", ""}, "a.zip:0:10 b.txt:0:10 empty:0:10\n"},
      {{"-n", ":a"}, "a.zip:0:10 b.txt:0:10 empty:0:10\n"},
      {{"-n", ":"}, "a.zip:8:20 b.txt:8:20 empty:0:10\n"},
      {{"-n", ".txt"}, "a.zip:8:20 b.txt:0:10 empty:0:10\n"},
      {{"-0"}, "a.zip:0:10 b.txt:0:10 empty:0:10\n"},
  };
  int n = 0;
  for (const Case& c : cases) {
    std::string archive = "m" + std::to_string(n++) + ".zip";
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {archive, "a.zip", "b.txt", "empty"});
    RunResult r = arvik(dir, args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(methods(archive), c.want) << archive;
    EXPECT_EQ(pycheck(dir.file(archive), {{"a.zip", text}, {"b.txt", text}, {"empty", ""}}), "");
  }
}

TEST(ArchiverRun, LineEndConversion) {
  TempDir dir;
  writefile(dir.file("dos.txt"), "one\r\ntwo\r\nlone\rcr\r\n\x1a");
  writefile(dir.file("unix.txt"), "one\ntwo\n");
  RunResult r = arvik(dir, {"-ll", "ll.zip", "dos.txt"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");  // no size-change warning
  EXPECT_EQ(pycheck(dir.file("ll.zip"), {{"dos.txt", "one\ntwo\nlone\rcr\n"}}), "");
  r = arvik(dir, {"-l", "l.zip", "unix.txt"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(pycheck(dir.file("l.zip"), {{"unix.txt", "one\r\ntwo\r\n"}}), "");
  peersaccept(dir.file("l.zip"));
}

TEST(ArchiverRun, StandardOutputOpenedForAppending) {
  TempDir dir;
  writefile(dir.file("a"), textof(100));
  writefile(dir.file("out.zip"), "data already in the file\n");
  // Every write lands at the end: headers are completed by descriptors
  // instead of being rewritten at the wrong place.
  std::string cmd = "'" + testsupport::arvikpath() + "' -q - a >> out.zip";
  ASSERT_EQ(testsupport::run("/bin/sh", {"-c", cmd}, inside(dir)).status, 0);
  EXPECT_EQ(readfile(dir.file("out.zip")).substr(0, 25), "data already in the file\n");
  EXPECT_EQ(pycheck(dir.file("out.zip"), {{"a", textof(100)}}), "");
}

TEST(ArchiverRun, StandardOutputOnACharacterDevice) {
  TempDir dir;
  maketree(dir);
  for (const char* device : {"/dev/null", "/dev/zero"}) {
    std::string cmd = "'" + testsupport::arvikpath() + "' -r -y - text.txt random.bin empty sub link > " + device;
    RunResult r = testsupport::run("/bin/sh", {"-c", cmd}, inside(dir));
    EXPECT_EQ(r.status, 0) << device << "\n" << r.err;
    EXPECT_EQ(r.err.find("arvik error"), std::string::npos) << device << "\n" << r.err;
  }
}

TEST(ArchiverRun, UpdateWithinDateLimitsAndMove) {
  TempDir dir;
  RunOptions tz;
  tz.setenv.emplace_back("TZ", "UTC");
  writefile(dir.file("a"), "a1");
  writefile(dir.file("b"), "b1");
  settime(dir.file("a"), 946684800 - 86400 * 10);  // 1999-12-22
  settime(dir.file("b"), 946684800 - 86400 * 10);
  ASSERT_EQ(arvik(dir, {"x.zip", "a", "b"}, tz).status, 0);
  // Both change, a stays before the -t date: only b is updated.
  writefile(dir.file("a"), "a2");
  writefile(dir.file("b"), "b2");
  settime(dir.file("a"), 946684800 - 86400 * 5);
  settime(dir.file("b"), 946684800 + 86400 * 5);
  RunResult r = arvik(dir, {"-u", "-t", "2000-01-01", "x.zip"}, tz);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "updating: b (stored 0%)\n");
  EXPECT_EQ(pycheck(dir.file("x.zip"), {{"a", "a1"}, {"b", "b2"}}), "");
  // -m deletes a file whose entry is already up to date, too.
  r = arvik(dir, {"-mu", "x.zip", "b"}, tz);
  EXPECT_EQ(r.status, 12);
  writefile(dir.file("c"), "c");
  r = arvik(dir, {"-mu", "x.zip", "b", "c"}, tz);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(testsupport::exists(dir.file("b")));
  EXPECT_FALSE(testsupport::exists(dir.file("c")));
  EXPECT_TRUE(testsupport::exists(dir.file("a")));
  EXPECT_EQ(pycheck(dir.file("x.zip"), {{"a", "a1"}, {"b", "b2"}, {"c", "c"}}), "");
}

TEST(ArchiverRun, DirectoryWhereTheEntryNamesAFile) {
  TempDir dir;
  writefile(dir.file("d"), "was a file");
  settime(dir.file("d"), 1500000000);
  ASSERT_EQ(arvik(dir, {"x.zip", "d"}).status, 0);
  unlink(dir.file("d").c_str());
  mkdir(dir.file("d").c_str(), 0755);
  RunResult r = arvik(dir, {"-u", "x.zip"});
  EXPECT_EQ(r.status, 18);
  EXPECT_NE(r.err.find("file and directory with the same name: d"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("will just copy entry over: d"), std::string::npos) << r.err;
  EXPECT_EQ(pycheck(dir.file("x.zip"), {{"d", "was a file"}}), "");
}
