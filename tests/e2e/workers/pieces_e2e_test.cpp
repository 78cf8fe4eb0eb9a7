// A file above the threshold, compressed in pieces on the workers: the
// same archive from one worker and from eight, read by every peer, with
// everything around the data as for any file: line-end conversion, both
// ciphers, standard input, output that cannot seek, -T. Below the
// threshold the data stay gzip's stream.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/archiver_run/peers.h"
#include "support/support.h"

using namespace archivertest;
using testsupport::TempDir;

namespace {

constexpr std::size_t MIB = 1 << 20;
// Above the threshold of 16 MiB by two pieces and a part.
constexpr std::size_t LARGE = 18 * MIB + 777;

// Lines of text with runs repeated from far back, CR LF now and then, and
// stretches of noise.
std::string mixed(std::size_t n, std::uint32_t seed) {
  std::string s;
  s.reserve(n + 512);
  std::uint32_t x = seed;
  auto next = [&] { return x ^= x << 13, x ^= x >> 17, x ^= x << 5; };
  while (s.size() < n) {
    std::uint32_t kind = next() % 16;
    if (kind == 0) {
      for (int i = next() % 2000; i > 0; --i) s.push_back(static_cast<char>(next()));
    } else if (kind < 6 && s.size() > 30000) {
      s.append(s, s.size() - 1 - next() % 30000, 10 + next() % 300);
    } else {
      s += "line " + std::to_string(next() % 5000) + (kind == 6 ? " ends in CR LF\r\n" : " of the text\n");
    }
  }
  s.resize(n);
  s.back() = '\n';
  return s;
}

std::string noise(std::size_t n, std::uint32_t seed) {
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>((seed = seed * 1103515245 + 12345) >> 23);
  return s;
}

// What -l and -ll make of the file's bytes.
std::string tocrlf(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

std::string tolf(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i)
    if (!(s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n')) out += s[i];
  return out;
}

RunOptions workers(int n) {
  RunOptions o;
  o.setenv.emplace_back("ARVIK_WORKERS", std::to_string(n));
  o.timeoutseconds = 600;
  return o;
}

// The archive arvik makes in dir with args and n workers.
std::string archivewith(const TempDir& dir, std::vector<std::string> args, int n) {
  unlink(dir.file("x.zip").c_str());
  args.insert(args.begin(), "-qX");
  args.push_back("x.zip");
  args.push_back("big");
  RunResult r = arvik(dir, args, workers(n));
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.err, "");
  return testsupport::readfile(dir.file("x.zip"));
}

// The first entry's data as they stand in the archive.
std::string rawdata(const std::string& archive) {
  RunResult r = testsupport::python(
      "import sys, zipfile, struct\n"
      "i = zipfile.ZipFile(sys.argv[1]).infolist()[0]\n"
      "raw = open(sys.argv[1], 'rb').read()\n"
      "n, m = struct.unpack('<HH', raw[i.header_offset + 26:i.header_offset + 30])\n"
      "start = i.header_offset + 30 + n + m\n"
      "sys.stdout.buffer.write(raw[start:start + i.compress_size])\n",
      {archive});
  EXPECT_EQ(r.status, 0) << r.err;
  return r.out;
}

std::string entryinfo(const std::string& archive) {
  RunResult r = testsupport::python(
      "import sys, zipfile\n"
      "i = zipfile.ZipFile(sys.argv[1]).infolist()[0]\n"
      "print(i.compress_type, i.file_size, i.compress_size)\n",
      {archive});
  return r.out;
}

}  // namespace

TEST(PiecesArchive, SameArchiveFromOneWorkerAndEightReadByThePeers) {
  TempDir dir;
  const std::string text = mixed(LARGE, 1234567);
  const std::string random = noise(LARGE, 99);
  struct Case {
    std::vector<std::string> options;
    const std::string* content;
    std::string stored;  // what the entry holds
  } cases[] = {
      {{"-6"}, &text, text},
      {{"-1"}, &text, text},
      {{"-9"}, &text, text},
      {{"-4", "-l"}, &text, tocrlf(text)},
      {{"-6", "-ll"}, &text, tolf(text)},
      {{"-6"}, &random, random},
      {{"-0"}, &text, text},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options.back() + (c.content == &random ? " noise" : " text"));
    ASSERT_TRUE(testsupport::writefile(dir.file("big"), *c.content));
    const std::string one = archivewith(dir, c.options, 1);
    const std::string many = archivewith(dir, c.options, 8);
    EXPECT_TRUE(one == many) << "the archives differ";
    EXPECT_EQ(pycheck(dir.file("x.zip"), {{"big", c.stored}}), "");
    peersaccept(dir.file("x.zip"));
    if (c.content == &random) {
      // Noise stays deflated, as one stream of it would, at next to its size.
      EXPECT_EQ(entryinfo(dir.file("x.zip")).substr(0, 2), "8 ");
      EXPECT_LT(many.size(), random.size() + random.size() / 500);
    }
  }
  // -T tests what was just written.
  RunResult r = arvik(dir, {"-T", "-q", "t.zip", "big"}, workers(8));
  EXPECT_EQ(r.status, 0) << r.out << r.err;
}

// Standard input of unknown length: read to the threshold before it is
// compressed, then in pieces; to a file, and to a pipe, where a data
// descriptor gives the sizes. Both with one worker and with eight.
TEST(PiecesArchive, StandardInputToAFileAndToAPipe) {
  TempDir dir;
  const std::string text = mixed(LARGE, 7654321);
  ASSERT_TRUE(testsupport::writefile(dir.file("big"), text));
  std::string made[2][2];
  for (int k = 0; k < 2; ++k) {
    const std::string program = "'" + testsupport::arvikpath() + "'";
    RunResult r = testsupport::run(
        "/bin/sh", {"-c", program + " -q file.zip - < big && cat big | " + program + " -q - - | cat > pipe.zip"},
        inside(dir, workers(k == 0 ? 1 : 8)));
    ASSERT_EQ(r.status, 0) << r.err;
    for (int j = 0; j < 2; ++j) {
      const std::string name = dir.file(j == 0 ? "file.zip" : "pipe.zip");
      EXPECT_EQ(pycheck(name, {{"-", text}}), "") << name;
      peersaccept(name);
      // The entry's time is the run's; its data are the same.
      made[j][k] = rawdata(name);
    }
  }
  for (int j = 0; j < 2; ++j) EXPECT_TRUE(made[j][0] == made[j][1]) << j;
  // The same data, deflated the same way, whether they came as a file or
  // through standard input, to a file or to a pipe.
  EXPECT_TRUE(made[0][0] == made[1][0]);
  archivewith(dir, {"-6"}, 8);
  EXPECT_TRUE(rawdata(dir.file("x.zip")) == made[0][0]);
  // Converted as it is read, which decides on the converted length.
  RunResult r = testsupport::run("/bin/sh", {"-c", "'" + testsupport::arvikpath() + "' -q -l l.zip - < big"},
                                 inside(dir, workers(8)));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(pycheck(dir.file("l.zip"), {{"-", tocrlf(text)}}), "");
}

// The traditional cipher and AES encrypt the joined pieces in order.
TEST(PiecesArchive, BothCiphersEncryptThePiecesInOrder) {
  TempDir dir;
  const std::string text = mixed(LARGE, 2468);
  ASSERT_TRUE(testsupport::writefile(dir.file("big"), text));
  RunResult r = arvik(dir, {"-q", "-P", "pieces pw", "e.zip", "big"}, workers(8));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(pycheck(dir.file("e.zip"), {{"big", text}}, "pieces pw"), "");
  peersaccept(dir.file("e.zip"), "pieces pw");
  r = arvik(dir, {"-q", "-P", "pieces pw", "-E", "a.zip", "big"}, workers(8));
  ASSERT_EQ(r.status, 0) << r.err;
  r = testsupport::run(testsupport::ravlinpath(), {"-p", "-P", "pieces pw", dir.file("a.zip")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.out == text);
  if (testsupport::havecommand("7zz")) {
    r = testsupport::run("/usr/bin/env", {"7zz", "t", "-ppieces pw", dir.file("a.zip")});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
  }
}

// Up to the threshold the entry's data stay gzip's stream at the level.
TEST(PiecesArchive, AtTheThresholdTheDataAreGzipsStream) {
  if (!testsupport::havecommand("gzip")) GTEST_SKIP() << "gzip is not installed";
  TempDir dir;
  ASSERT_TRUE(testsupport::writefile(dir.file("big"), mixed(16 * MIB, 13579)));
  archivewith(dir, {"-6"}, 8);
  RunResult r = testsupport::python(
      "import sys, subprocess\n"
      "gz = subprocess.run(['gzip', '-6', '-n', '-c', sys.argv[1]], stdout=subprocess.PIPE, check=True).stdout\n"
      "sys.stdout.buffer.write(gz[10:-8])\n",
      {dir.file("big")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(rawdata(dir.file("x.zip")) == r.out);
}
