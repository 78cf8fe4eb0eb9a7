// ravlin on the later methods (bzip2, LZMA with and without its end marker,
// Zstandard, xz, PPMd): the peers' archives tested, extracted and piped
// byte for byte on one worker and on eight, also under traditional and AES
// encryption; corrupted entries with the next entry still read; the
// listings' names; and headers that claim a huge dictionary, window or
// model on a small entry.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/support.h"

namespace {

using testsupport::exists;
using testsupport::readfile;
using testsupport::RunOptions;
using testsupport::RunResult;
using testsupport::TempDir;
using testsupport::writefile;

RunResult ravlin(const std::vector<std::string>& args, const RunOptions& opts) {
  return testsupport::run(testsupport::ravlinpath(), args, opts);
}

RunOptions in(const std::string& dir, unsigned workers) {
  RunOptions o;
  o.cwd = dir;
  o.setenv.push_back({"RAVLIN_WORKERS", std::to_string(workers)});
  return o;
}

// Text of about 300 KB and 200 KB of bytes of every value, so that the
// blocks and dictionaries are used in earnest; a tiny file, an empty one,
// and a small one that 7zz still compresses.
std::string bigtext() {
  std::string s;
  for (int i = 0; s.size() < 300000; ++i) s += "line " + std::to_string(i * 7919 % 10007) + " of the text\n";
  return s;
}

std::string binary() {
  std::string s;
  std::uint32_t x = 12345;
  while (s.size() < 200000) {
    x = x * 1103515245u + 12345u;
    s += static_cast<char>((x >> 16) % ((s.size() / 4096) % 7 == 0 ? 256 : 17));
  }
  return s;
}

const std::vector<std::string> FILES{"big.txt", "bin.dat", "tiny.txt", "empty.txt"};

void writeinputs(const TempDir& dir) {
  ASSERT_TRUE(writefile(dir.file("big.txt"), bigtext()));
  ASSERT_TRUE(writefile(dir.file("bin.dat"), binary()));
  ASSERT_TRUE(writefile(dir.file("tiny.txt"), "hi\n"));
  ASSERT_TRUE(writefile(dir.file("empty.txt"), ""));
  std::string small;
  for (int i = 0; i < 100; ++i) small += "abc";
  ASSERT_TRUE(writefile(dir.file("small.txt"), small));
}

// 7zz's archive of files with method (its -mm) and the extra options.
bool sevenzip(const TempDir& dir, const std::string& zip, const std::string& method,
              const std::vector<std::string>& files, const std::vector<std::string>& extra = {}) {
  if (!testsupport::havecommand("7zz")) return false;
  std::vector<std::string> args{"7zz", "a", "-tzip", "-bd", "-mm=" + method};
  args.insert(args.end(), extra.begin(), extra.end());
  args.push_back(zip);
  args.insert(args.end(), files.begin(), files.end());
  RunOptions o;
  o.cwd = dir.path();
  return testsupport::run("/usr/bin/env", args, o).status == 0;
}

// Python's zipfile archive of the files with compression ZIP_<kind>.
bool pythonzip(const TempDir& dir, const std::string& zip, const std::string& kind) {
  RunOptions o;
  o.cwd = dir.path();
  const std::string script =
      "import sys, zipfile\n"
      "with zipfile.ZipFile(sys.argv[1], 'w', getattr(zipfile, 'ZIP_' + sys.argv[2])) as z:\n"
      "    for f in sys.argv[3:]: z.write(f)\n";
  std::vector<std::string> args{zip, kind};
  args.insert(args.end(), FILES.begin(), FILES.end());
  return testsupport::python(script, args, o).status == 0;
}

// The zstd tool's frames of a file (from standard input when piped: no
// content size in the frame header); empty when the tool is missing.
std::string zstdframes(const TempDir& dir, const std::string& file, const std::vector<std::string>& options,
                       bool piped = false) {
  if (!testsupport::havecommand("zstd")) return {};
  std::vector<std::string> args{"zstd", "-q", "-c"};
  args.insert(args.end(), options.begin(), options.end());
  RunOptions o;
  o.cwd = dir.path();
  if (piped)
    o.input = readfile(dir.file(file));
  else
    args.push_back(file);
  auto r = testsupport::run("/usr/bin/env", args, o);
  return r.status == 0 ? r.out : std::string();
}

// A ZIP whose entries are method 93 with the given data.
struct ZstdEntry {
  std::string name;
  std::string data;
};

std::string zstdzip(const TempDir& dir, const std::vector<ZstdEntry>& list) {
  testsupport::ZipBuilder z;
  for (const ZstdEntry& e : list) {
    const std::string content = readfile(dir.file(e.name));
    testsupport::LocalSpec l;
    l.needed = 63;
    l.method = 93;
    l.name = e.name;
    l.crc = testsupport::refcrc32(content);
    l.compsize = static_cast<std::uint32_t>(e.data.size());
    l.size = static_cast<std::uint32_t>(content.size());
    testsupport::CentralSpec c;
    c.needed = 63;
    c.method = 93;
    c.name = e.name;
    c.crc = l.crc;
    c.compsize = l.compsize;
    c.size = l.size;
    c.offset = static_cast<std::uint32_t>(z.offset());
    z.local(l);
    z.raw(e.data);
    z.centrals().push_back(c);
  }
  return z.finish();
}

// A skippable frame of n bytes.
std::string skippable(std::size_t n) {
  std::string f = "\x50\x2a\x4d\x18";
  testsupport::put32(f, static_cast<std::uint32_t>(n));
  return f + std::string(n, 'x');
}

// Where an entry's data lie in an archive, found through its central record.
struct EntryData {
  std::size_t local = 0;  // its local header
  std::size_t data = 0;
  std::size_t size = 0;
  std::size_t central = 0;
};

unsigned le16(const std::string& z, std::size_t at) {
  return static_cast<unsigned char>(z[at]) | static_cast<unsigned char>(z[at + 1]) << 8;
}
std::uint32_t le32(const std::string& z, std::size_t at) { return le16(z, at) | le16(z, at + 2) << 16; }

std::vector<EntryData> entries(const std::string& z) {
  std::vector<EntryData> out;
  const std::size_t end = z.rfind(std::string("PK\x05\x06", 4));
  if (end == std::string::npos) return out;
  std::size_t at = le32(z, end + 16);
  for (unsigned n = le16(z, end + 10); n > 0 && z.compare(at, 4, "PK\x01\x02") == 0; --n) {
    EntryData e;
    e.central = at;
    e.local = le32(z, at + 42);
    e.size = le32(z, at + 20);
    e.data = e.local + 30 + le16(z, e.local + 26) + le16(z, e.local + 28);
    out.push_back(e);
    at += 46 + le16(z, at + 28) + le16(z, at + 30) + le16(z, at + 32);
  }
  return out;
}

// Tests, extracts and pipes the archive on one worker and on eight, and
// compares every file.
void readsall(const TempDir& dir, const std::string& zip, const std::vector<std::string>& files,
              const std::vector<std::string>& password, const std::string& label) {
  for (unsigned workers : {1u, 8u}) {
    const std::string what = label + " workers " + std::to_string(workers);
    std::vector<std::string> args{"-t"};
    args.insert(args.end(), password.begin(), password.end());
    args.push_back(zip);
    auto r = ravlin(args, in(dir.path(), workers));
    EXPECT_EQ(r.status, 0) << what << "\n" << r.out << r.err;
    EXPECT_NE(r.out.find("No errors detected in compressed data of " + zip + "."), std::string::npos) << what;
    const std::string out = "out" + std::to_string(workers);
    args = {"-qo", "-d", out};
    args.insert(args.end(), password.begin(), password.end());
    args.push_back(zip);
    r = ravlin(args, in(dir.path(), workers));
    EXPECT_EQ(r.status, 0) << what << r.err;
    for (const std::string& f : files)
      EXPECT_TRUE(readfile(dir.file(out + "/" + f)) == readfile(dir.file(f))) << what << " " << f;
    args = {"-p"};
    args.insert(args.end(), password.begin(), password.end());
    args.insert(args.end(), {zip, files[0]});
    r = ravlin(args, in(dir.path(), workers));
    EXPECT_EQ(r.status, 0) << what;
    EXPECT_TRUE(r.out == readfile(dir.file(files[0]))) << what << " -p";
  }
}

struct PeerCase {
  const char* label;
  const char* method;  // 7zz's -mm, or Python's ZIP_ kind
  bool python = false;
  bool noendmarker = false;  // the end-marker flag taken off the LZMA entries
};

// An LZMA entry without the end-marker flag stops at its size, its marker
// left unread behind it.
void dropendmarkers(std::string& z) {
  for (const EntryData& e : entries(z)) {
    z[e.local + 6] = static_cast<char>(z[e.local + 6] & ~2);
    z[e.central + 8] = static_cast<char>(z[e.central + 8] & ~2);
  }
}

TEST(MethodPeers, TestExtractAndPipeByteForByte) {
  const PeerCase cases[] = {
      {"7zz bzip2", "BZip2"},           {"7zz LZMA", "LZMA"},
      {"7zz LZMA eos", "LZMA:eos"},     {"7zz LZMA no marker", "LZMA", false, true},
      {"7zz xz", "XZ"},                 {"python bzip2", "BZIP2", true},
      {"python LZMA", "LZMA", true},    {"7zz PPMd", "PPMd"},
  };
  int made = 0;
  for (const PeerCase& c : cases) {
    TempDir dir;
    writeinputs(dir);
    if (!(c.python ? pythonzip(dir, "a.zip", c.method) : sevenzip(dir, "a.zip", c.method, FILES))) continue;
    ++made;
    if (c.noendmarker) {
      std::string z = readfile(dir.file("a.zip"));
      dropendmarkers(z);
      ASSERT_TRUE(writefile(dir.file("a.zip"), z));
    }
    readsall(dir, "a.zip", FILES, {}, c.label);
  }
  if (made == 0) GTEST_SKIP() << "neither 7zz nor python3";
}

// Zstandard entries from the zstd tool: frames with and without content
// size and checksum, several frames with a skippable one among them, an
// empty file's frame.
TEST(MethodPeers, ZstandardFramesByteForByte) {
  TempDir dir;
  writeinputs(dir);
  std::vector<ZstdEntry> list{
      {"big.txt", zstdframes(dir, "big.txt", {"-19"})},
      {"bin.dat", zstdframes(dir, "bin.dat", {"--no-check"}, true)},
      {"tiny.txt", zstdframes(dir, "tiny.txt", {}) + skippable(10) + zstdframes(dir, "empty.txt", {})},
      {"empty.txt", zstdframes(dir, "empty.txt", {})},
  };
  if (list[0].data.empty()) GTEST_SKIP() << "no zstd";
  ASSERT_TRUE(writefile(dir.file("a.zip"), zstdzip(dir, list)));
  readsall(dir, "a.zip", FILES, {}, "zstd");
  // Two frames of the halves of a file make one entry.
  const std::string text = readfile(dir.file("big.txt"));
  ASSERT_TRUE(writefile(dir.file("half1"), text.substr(0, 100000)));
  ASSERT_TRUE(writefile(dir.file("half2"), text.substr(100000)));
  list = {{"big.txt", zstdframes(dir, "half1", {}) + skippable(0) + zstdframes(dir, "half2", {}, true)}};
  ASSERT_TRUE(writefile(dir.file("b.zip"), zstdzip(dir, list)));
  readsall(dir, "b.zip", {"big.txt"}, {}, "zstd frames");
}

TEST(MethodPeers, UnderTraditionalAndAesEncryption) {
  if (!testsupport::havecommand("7zz")) GTEST_SKIP() << "no 7zz";
  for (const char* method : {"BZip2", "LZMA", "XZ", "PPMd"}) {
    for (const char* cipher : {"ZipCrypto", "AES256"}) {
      TempDir dir;
      writeinputs(dir);
      ASSERT_TRUE(sevenzip(dir, "a.zip", method, FILES, {"-pPASS", std::string("-mem=") + cipher}));
      readsall(dir, "a.zip", FILES, {"-P", "PASS"}, std::string(method) + " " + cipher);
    }
  }
}

// Each method's entry made wrong in its header (the decoder must refuse
// it) or in the middle of its data; the entry after it is still read.
struct Corruption {
  const char* method;
  const char* verb;
  std::size_t at;   // offset in the entry's data, or SIZE_MAX for the middle
  char value;
};

TEST(MethodErrors, CorruptedEntryThenTheNextIsRead) {
  if (!testsupport::havecommand("7zz")) GTEST_SKIP() << "no 7zz";
  const Corruption cases[] = {
      {"BZip2", "bunzip", 0, 'X'},   // not "BZh"
      {"BZip2", "bunzip", SIZE_MAX, 0},
      {"LZMA", "unlzma", 4, '\xff'},  // properties byte out of range
      {"XZ", "unxz", 0, 0},           // not the stream's magic
      {"XZ", "unxz", SIZE_MAX, 0},    // the block's check fails
      {"PPMd", "unppmd", 0, 0},        // model order 1
  };
  for (const Corruption& c : cases) {
    TempDir dir;
    writeinputs(dir);
    ASSERT_TRUE(sevenzip(dir, "a.zip", c.method, {"big.txt", "tiny.txt"}));
    std::string z = readfile(dir.file("a.zip"));
    const auto list = entries(z);
    ASSERT_EQ(list.size(), 2u);
    const std::size_t at = list[0].data + (c.at == SIZE_MAX ? list[0].size / 2 : c.at);
    z[at] = c.at == SIZE_MAX ? static_cast<char>(~z[at]) : c.value;
    ASSERT_TRUE(writefile(dir.file("a.zip"), z));
    const std::string label = std::string(c.method) + " at " + std::to_string(c.at);
    const std::string error = std::string("\n  error:  invalid compressed data to ") + c.verb + "\n";
    for (unsigned workers : {1u, 8u}) {
      auto r = ravlin({"-t", "a.zip"}, in(dir.path(), workers));
      EXPECT_EQ(r.status, 2) << label << r.out << r.err;
      EXPECT_NE((r.out + r.err).find(error), std::string::npos) << label << "\n" << r.out << r.err;
      EXPECT_NE(r.out.find("    testing: tiny.txt                 OK\n"), std::string::npos) << label << r.out;
      r = ravlin({"-qo", "-d", "out", "a.zip"}, in(dir.path(), workers));
      EXPECT_EQ(r.status, 2) << label;
      EXPECT_EQ(r.err, std::string("  error:  invalid compressed data to ") + c.verb + " out/big.txt\n") << label;
      EXPECT_EQ(readfile(dir.file("out/tiny.txt")), "hi\n") << label;
    }
  }
}

// Data that decode past the entry's declared size are the entry's data
// error, whoever decodes them.
TEST(MethodErrors, MoreThanDeclaredIsADataError) {
  if (!testsupport::havecommand("7zz")) GTEST_SKIP() << "no 7zz";
  // (PPMd data, as LZMA's without an end marker, end at the declared size:
  // a shorter one gives a bad CRC.)
  for (const auto& [method, verb] : {std::pair{"BZip2", "bunzip"}, {"LZMA:eos", "unlzma"}, {"XZ", "unxz"}}) {
    TempDir dir;
    writeinputs(dir);
    ASSERT_TRUE(sevenzip(dir, "a.zip", method, {"big.txt", "tiny.txt"}));
    std::string z = readfile(dir.file("a.zip"));
    const auto list = entries(z);
    ASSERT_EQ(list.size(), 2u);
    // big.txt declared 1000 bytes shorter in both headers.
    const std::uint32_t shorter = le32(z, list[0].central + 24) - 1000;
    for (std::size_t at : {list[0].local + 22, list[0].central + 24})
      for (int i = 0; i < 4; ++i) z[at + i] = static_cast<char>(shorter >> (8 * i));
    ASSERT_TRUE(writefile(dir.file("a.zip"), z));
    for (unsigned workers : {1u, 8u}) {
      auto r = ravlin({"-tq", "a.zip"}, in(dir.path(), workers));
      EXPECT_EQ(r.status, 2) << method << r.out << r.err;
      EXPECT_NE(r.out.find(std::string("  error:  invalid compressed data to ") + verb + " big.txt\n"),
                std::string::npos)
          << method << r.out;
    }
  }
}

TEST(MethodListings, NamesInsteadOfNumbers) {
  if (!testsupport::havecommand("7zz")) GTEST_SKIP() << "no 7zz";
  const struct {
    const char* method;
    const char* verbose;
    const char* shortname;
    const char* longname;
  } cases[] = {
      {"BZip2", "  BZip2 ", " bzp2 ", "bzip2"},
      {"LZMA", "  LZMA  ", " lzma ", "LZMA"},
      {"XZ", "  XZ    ", " xz   ", "xz"},
      {"PPMd", "  PPMd  ", " ppmd ", "PPMd"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    writeinputs(dir);
    ASSERT_TRUE(sevenzip(dir, "a.zip", c.method, {"small.txt"}));
    auto r = ravlin({"-v", "a.zip"}, in(dir.path(), 1));
    EXPECT_NE(r.out.find(c.verbose), std::string::npos) << r.out;
    r = testsupport::run(testsupport::ostrelpath(), {"a.zip"}, in(dir.path(), 1));
    EXPECT_NE(r.out.find(c.shortname), std::string::npos) << r.out;
    r = testsupport::run(testsupport::ostrelpath(), {"-v", "a.zip"}, in(dir.path(), 1));
    EXPECT_NE(r.out.find(std::string("  compression method:                               ") + c.longname + "\n"),
              std::string::npos)
        << r.out;
  }
}

// A header that claims a dictionary of 4 GiB on an entry of 300 bytes:
// the dictionary is capped by the entry's size, so the test passes under
// an address-space limit of 256 MiB.
TEST(MethodMemory, HugeDictionaryOnATinyEntryIsCapped) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "an address-space limit leaves no room for the sanitizer's shadow memory";
#endif
  if (!testsupport::havecommand("7zz")) GTEST_SKIP() << "no 7zz";
  for (const char* method : {"LZMA", "XZ"}) {
    TempDir dir;
    writeinputs(dir);
    ASSERT_TRUE(sevenzip(dir, "a.zip", method, {"small.txt"}));
    std::string z = readfile(dir.file("a.zip"));
    const auto list = entries(z);
    ASSERT_EQ(list.size(), 1u);
    ASSERT_EQ(le16(z, list[0].central + 10), method == std::string("LZMA") ? 14u : 95u);
    if (method == std::string("LZMA")) {
      for (int i = 0; i < 4; ++i) z[list[0].data + 5 + i] = '\xff';
    } else {
      // The block header after the 12 bytes of stream header: its LZMA2
      // dictionary byte to the largest, and its CRC-32 again.
      const std::size_t block = list[0].data + 12;
      const std::size_t length = (static_cast<unsigned char>(z[block]) + 1) * 4;
      ASSERT_EQ(z.substr(block + 2, 2), std::string("\x21\x01", 2));
      z[block + 4] = 40;
      const std::uint32_t crc = testsupport::refcrc32(std::string_view(z).substr(block, length - 4));
      for (int i = 0; i < 4; ++i) z[block + length - 4 + i] = static_cast<char>(crc >> (8 * i));
    }
    ASSERT_TRUE(writefile(dir.file("a.zip"), z));
    RunOptions o = in(dir.path(), 1);
    const std::vector<std::string> args{"-c", "ulimit -v 262144 && exec \"$0\" -t a.zip", testsupport::ravlinpath()};
    auto r = testsupport::run("/bin/sh", args, o);
    EXPECT_EQ(r.status, 0) << method << r.out << r.err;
    EXPECT_NE(r.out.find("    testing: small.txt                OK\n"), std::string::npos) << method << r.out;
  }
}

}  // namespace

namespace {

// Zstandard entries made wrong: not a frame, a flipped byte in the middle
// (the content checksum fails), a frame that names a dictionary; the
// entry after it is still read. And data past the declared size.
TEST(MethodErrors, ZstandardErrors) {
  TempDir dir;
  writeinputs(dir);
  const std::string big = zstdframes(dir, "big.txt", {});
  if (big.empty()) GTEST_SKIP() << "no zstd";
  const std::string tiny = zstdframes(dir, "tiny.txt", {});
  std::string nomagic = big, flipped = big, dictionary = zstdframes(dir, "small.txt", {});
  nomagic[0] = 'X';
  flipped[flipped.size() / 2] = static_cast<char>(~flipped[flipped.size() / 2]);
  // The descriptor's dictionary-ID field to one byte, which follows it
  // (the window byte absent: single segment).
  ASSERT_EQ(dictionary[4] & 0x23, 0x20);
  dictionary[4] = static_cast<char>(dictionary[4] | 1);
  dictionary.insert(5, 1, '\x07');
  for (const auto& [name, data] : {std::pair{"big.txt", nomagic}, {"big.txt", flipped}, {"small.txt", dictionary}}) {
    ASSERT_TRUE(writefile(dir.file("a.zip"), zstdzip(dir, {{name, data}, {"tiny.txt", tiny}})));
    for (unsigned workers : {1u, 8u}) {
      auto r = ravlin({"-tq", "a.zip"}, in(dir.path(), workers));
      EXPECT_EQ(r.status, 2) << name << r.out;
      EXPECT_NE(r.out.find(std::string("  error:  invalid compressed data to unzstd ") + name + "\n"),
                std::string::npos)
          << r.out;
      r = ravlin({"-t", "a.zip", "tiny.txt"}, in(dir.path(), workers));
      EXPECT_EQ(r.status, 0);
    }
  }
  std::string z = zstdzip(dir, {{"big.txt", big}, {"tiny.txt", tiny}});
  const auto list = entries(z);
  const std::uint32_t shorter = le32(z, list[0].central + 24) - 1000;
  for (std::size_t at : {list[0].local + 22, list[0].central + 24})
    for (int i = 0; i < 4; ++i) z[at + i] = static_cast<char>(shorter >> (8 * i));
  ASSERT_TRUE(writefile(dir.file("a.zip"), z));
  for (unsigned workers : {1u, 8u}) {
    auto r = ravlin({"-tq", "a.zip"}, in(dir.path(), workers));
    EXPECT_EQ(r.status, 2) << r.out;
    EXPECT_NE(r.out.find("  error:  invalid compressed data to unzstd big.txt\n"), std::string::npos) << r.out;
  }
  auto r = ravlin({"-v", "a.zip"}, in(dir.path(), 1));
  EXPECT_NE(r.out.find("  Zstd  "), std::string::npos) << r.out;
  r = testsupport::run(testsupport::ostrelpath(), {"a.zip"}, in(dir.path(), 1));
  EXPECT_NE(r.out.find(" zstd "), std::string::npos) << r.out;
}

// A Zstandard frame that claims a 2 GiB window on a 300-byte entry is
// decoded within an address-space limit of 256 MiB; a PPMd header that
// claims 256 MiB of model memory takes little of it as resident memory.
TEST(MethodMemory, HugeWindowAndModelOnASmallEntry) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "an address-space limit leaves no room for the sanitizer's shadow memory";
#endif
  TempDir dir;
  writeinputs(dir);
  std::string frame = zstdframes(dir, "small.txt", {"--no-check"}, true);
  if (!frame.empty()) {
    ASSERT_EQ(frame[4] & 0x20, 0);  // a window byte follows the descriptor
    frame[5] = '\xa8';               // 2^31 bytes
    ASSERT_TRUE(writefile(dir.file("z.zip"), zstdzip(dir, {{"small.txt", frame}})));
    const std::vector<std::string> args{"-c", "ulimit -v 262144 && exec \"$0\" -t z.zip", testsupport::ravlinpath()};
    auto r = testsupport::run("/bin/sh", args, in(dir.path(), 1));
    EXPECT_EQ(r.status, 0) << r.out << r.err;
  }
  if (!testsupport::havecommand("7zz") || !exists("/usr/bin/time")) return;
  ASSERT_TRUE(sevenzip(dir, "p.zip", "PPMd", {"small.txt"}));
  std::string z = readfile(dir.file("p.zip"));
  const auto list = entries(z);
  ASSERT_EQ(le16(z, list[0].central + 10), 98u);
  const unsigned header = le16(z, list[0].data);
  const unsigned claimed = (header & 0xF00F) | 255u << 4;  // 256 MiB
  z[list[0].data] = static_cast<char>(claimed);
  z[list[0].data + 1] = static_cast<char>(claimed >> 8);
  ASSERT_TRUE(writefile(dir.file("p.zip"), z));
  auto r = testsupport::run("/usr/bin/time", {"-f", "%M", "-o", "rss", testsupport::ravlinpath(), "-t", "p.zip"},
                            in(dir.path(), 1));
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_LT(std::stol("0" + readfile(dir.file("rss"))), 64L * 1024) << "KiB resident";
}

}  // namespace

namespace {

// A model that cannot be had is the entry's memory error (status 6), on
// the coordinator and on the workers; the next entry is still read.
TEST(MethodMemory, OutOfMemoryIsTheEntrysError) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "an address-space limit leaves no room for the sanitizer's shadow memory";
#endif
  if (!testsupport::havecommand("7zz")) GTEST_SKIP() << "no 7zz";
  TempDir dir;
  writeinputs(dir);
  ASSERT_TRUE(sevenzip(dir, "p.zip", "PPMd", {"big.txt", "small.txt"}));
  std::string z = readfile(dir.file("p.zip"));
  const auto list = entries(z);
  ASSERT_EQ(list.size(), 2u);
  const unsigned claimed = (le16(z, list[0].data) & 0xF00F) | 255u << 4;  // 256 MiB
  z[list[0].data] = static_cast<char>(claimed);
  z[list[0].data + 1] = static_cast<char>(claimed >> 8);
  ASSERT_TRUE(writefile(dir.file("p.zip"), z));
  for (unsigned workers : {1u, 8u}) {
    // One malloc arena: the threads' own arenas would take the address
    // space the limit leaves for their stacks.
    RunOptions o = in(dir.path(), workers);
    o.setenv.push_back({"MALLOC_ARENA_MAX", "1"});
    const std::vector<std::string> args{"-c", "ulimit -v 230000 && exec \"$0\" -t p.zip", testsupport::ravlinpath()};
    auto r = testsupport::run("/bin/sh", args, o);
    EXPECT_EQ(r.status, 6) << workers << r.out << r.err;
    EXPECT_NE(r.out.find("\n  error:  not enough memory to unppmd\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("    testing: small.txt                OK\n"), std::string::npos) << r.out;
  }
}

}  // namespace

namespace {

// Eight LZMA entries of mib MiB each: 1.5 MiB of random bytes, then zeros,
// so that each is a batch of its own and read block by block; a 64 MiB
// dictionary, so that each window is the entry's size and written
// through. False when Python cannot make them.
bool largewindows(const TempDir& dir, const std::string& zip, unsigned mib) {
  const std::string script = R"(
import lzma, random, struct, sys, zlib
size = int(sys.argv[2]) << 20
random.seed(7)
raw = random.randbytes(1536 << 10) + bytes(size - (1536 << 10))
packed = lzma.compress(raw, format=lzma.FORMAT_RAW,
                       filters=[{"id": lzma.FILTER_LZMA1, "dict_size": 64 << 20, "preset": 0}])
props = lzma._encode_filter_properties({"id": lzma.FILTER_LZMA1, "dict_size": 64 << 20, "preset": 0})
packed = b"\x10\x02\x05\x00" + props + packed
crc = zlib.crc32(raw)
data, central = bytearray(), bytearray()
for i in range(8):
    name = ("zeros%d" % i).encode()
    head = struct.pack("<HHHHHIIIHH", 63, 2, 14, 0, 0x5A21, crc, len(packed), size, len(name), 0)
    central += b"PK\x01\x02" + struct.pack("<H", 0x0314) + head + struct.pack("<HHHII", 0, 0, 0, 0o100644 << 16, len(data)) + name
    data += b"PK\x03\x04" + head + name + packed
end = struct.pack("<HHHHIIH", 0, 0, 8, 8, len(central), len(data), 0)
open(sys.argv[1], "wb").write(bytes(data + central) + b"PK\x05\x06" + end)
)";
  return testsupport::python(script, {dir.file(zip), std::to_string(mib)}).status == 0;
}

// Eight windows of 56 MiB tested on eight workers: two of them do not fit
// the budget beside each other, so they decode one at a time, and the peak
// stays near one window where eight side by side would take over 400 MiB.
TEST(MethodMemory, BudgetKeepsLargeWindowsApart) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers' own memory hides the decoders'";
#endif
  if (!exists("/usr/bin/time")) GTEST_SKIP() << "no /usr/bin/time";
  TempDir dir;
  if (!largewindows(dir, "z.zip", 56)) GTEST_SKIP() << "no Python lzma";
  auto r = testsupport::run("/usr/bin/time", {"-f", "%M", "-o", "rss", testsupport::ravlinpath(), "-tq", "z.zip"},
                            in(dir.path(), 8));
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("No errors detected"), std::string::npos) << r.out;
  const long kib = std::stol("0" + readfile(dir.file("rss")));
  EXPECT_GT(kib, 56L * 1024) << "the window is written through";
  EXPECT_LT(kib, (56L + 24) * 1024) << "KiB resident: one window and the program";
}

// Such entries, of 12 MiB, tested and extracted on eight workers, each read from
// the archive block by block while it decodes, and run on the workers
// that take large decoders: the files come out whole, and the report in
// entry order.
TEST(MethodPeers, LargeWindowsOnEightWorkers) {
  TempDir dir;
  if (!largewindows(dir, "z.zip", 12)) GTEST_SKIP() << "no Python lzma";
  auto r = ravlin({"-t", "z.zip"}, in(dir.path(), 8));
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  std::string expected = "Archive:  z.zip\n";
  for (int i = 0; i < 8; ++i) expected += "    testing: zeros" + std::to_string(i) + "                   OK\n";
  expected += "No errors detected in compressed data of z.zip.\n";
  EXPECT_EQ(r.out, expected);
  r = ravlin({"-q", "z.zip", "zeros3", "zeros7"}, in(dir.path(), 8));
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  for (const char* name : {"zeros3", "zeros7"}) {
    const std::string out = readfile(dir.file(name));
    ASSERT_EQ(out.size(), 12u << 20) << name;
    EXPECT_EQ(out.find_first_not_of('\0', 1536u << 10), std::string::npos) << name;
  }
}

}  // namespace
