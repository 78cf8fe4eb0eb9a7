// The decompressors seen from the command line: archives deflated by other
// tools and imploded by old ones are tested and extracted byte for byte;
// broken data ends with the error message and status.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <random>
#include <string>
#include <vector>

#include "support/support.h"

using testsupport::run;
using testsupport::TempDir;

namespace {

// Builds n bytes from three random kinds of piece: words that repeat often, runs of one byte
// between 0 and 3, and stretches of random bytes that hardly compress. The tests compare output
// with the returned string, so its content matters only through the sizes and the mixture.
std::string sampledata(std::size_t n, std::uint32_t seed) {
  static const char* words[] = {"alpha ", "beta ", "gamma\n", "delta ", "0123456789 ", "zip "};
  std::mt19937 rng(seed);
  std::string s;
  while (s.size() < n) {
    switch (rng() % 3) {
      case 0: s += words[rng() % 6]; break;
      case 1: s.append(rng() % 300, static_cast<char>(rng() % 4)); break;
      default:
        for (int i = rng() % 200; i > 0; --i) s += static_cast<char>(rng());
        break;
    }
  }
  // The last piece may overshoot by up to 298 bytes. The cut back to n is what makes the
  // 32768-byte sample exactly one deflate window.
  s.resize(n);
  return s;
}

// Files of the kinds the decoders care about: empty, exactly one window,
// several windows of mixed data, text.
std::vector<std::pair<std::string, std::string>> samplefiles() {
  // The order is relied on: later tests take files[2] as "mixed" and files[4] as the first file
  // appended to this list. The 2000 equal letters exceed deflate's longest match of 258 bytes, so
  // they need several matches in a row.
  return {{"empty", ""},
          {"window", sampledata(32768, 1)},
          {"mixed", sampledata(300000, 2)},
          {"text.txt", std::string(2000, 'a') + sampledata(50000, 3)}};
}

// ASSERT_TRUE leaves only this helper, not the calling test, which still goes on after a failed
// write.
void writeall(const TempDir& dir, const std::vector<std::pair<std::string, std::string>>& files) {
  for (const auto& [name, data] : files) ASSERT_TRUE(testsupport::writefile(dir.file(name), data));
}

// ravlin -t passes, and extraction into a fresh directory recreates every file.
void checkarchive(const TempDir& dir, const std::string& zip,
                  const std::vector<std::pair<std::string, std::string>>& files) {
  const auto t = run(testsupport::ravlinpath(), {"-t", zip});
  EXPECT_EQ(t.status, 0) << t.out << t.err;
  EXPECT_NE(t.out.find("No errors detected"), std::string::npos) << t.out;
  // The directory is named after the archive, "py3.zip" giving "out-py3.zip", so files extracted
  // from one level's archive cannot satisfy the comparison for another. With no slash in zip, npos
  // + 1 wraps to 0 and the whole name is used.
  const std::string outdir = dir.file("out-" + zip.substr(zip.rfind('/') + 1));
  const auto x = run(testsupport::ravlinpath(), {"-o", "-d", outdir, zip});
  EXPECT_EQ(x.status, 0) << x.out << x.err;
  // Comparing inside EXPECT_TRUE keeps hundreds of kilobytes of binary data out of a failure
  // message.
  for (const auto& [name, data] : files)
    EXPECT_TRUE(testsupport::readfile(outdir + "/" + name) == data) << zip << ": " << name;
}

TEST(DecompressE2E, PythonZipfileDeflateAtEveryLevel) {
  TempDir dir;
  const auto files = samplefiles();
  writeall(dir, files);
  const auto r = testsupport::python(R"(
import sys, zipfile, os
d = sys.argv[1]
names = sys.argv[2:]
for level in range(1, 10):
    with zipfile.ZipFile(os.path.join(d, 'py%d.zip' % level), 'w', zipfile.ZIP_DEFLATED,
                         compresslevel=level) as z:
        for n in names:
            z.write(os.path.join(d, n), n)
)",
                                     {dir.path(), "empty", "window", "mixed", "text.txt"});
  if (r.status != 0) GTEST_SKIP() << "python3 not available";
  for (int level = 1; level <= 9; ++level)
    checkarchive(dir, dir.file("py" + std::to_string(level) + ".zip"), files);
}

TEST(DecompressE2E, SevenZipDeflate) {
  if (!testsupport::havecommand("7zz")) GTEST_SKIP() << "7zz not installed";
  TempDir dir;
  const auto files = samplefiles();
  writeall(dir, files);
  for (const char* level : {"-mx=1", "-mx=5", "-mx=9"}) {
    // The level is part of the name because 7zz's "a" command adds to an archive that already
    // exists.
    const std::string zip = dir.file(std::string("7z") + level + ".zip");
    testsupport::RunOptions o;
    // Running in the directory lets the files be given as bare names, which are then the entry
    // names that checkarchive looks for under its output directory.
    o.cwd = dir.path();
    const auto r = run("/usr/bin/env", {"7zz", "a", "-tzip", "-mm=Deflate", level, zip, "empty",
                                        "window", "mixed", "text.txt"},
                       o);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    checkarchive(dir, zip, files);
  }
}

// The generator is taken by reference so that successive calls continue one sequence. Passed by
// value, the chunk and the filler in farrepeats would begin with the same bytes and match at a
// short distance.
std::string randomdata(std::size_t n, std::mt19937& rng) {
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng());
  return s;
}

// Data whose matches lie 40 to 60 KiB back, beyond deflate's reach.
std::string farrepeats(std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::string s;
  for (int i = 0; i < 24; ++i) {
    // Each round is a 3000-byte chunk, 40000 to 57999 random bytes, and the chunk again, so the
    // copy lies 43000 to 60999 bytes back: outside deflate's 32768-byte window but inside the
    // 65536 bytes of Deflate64.
    const std::string chunk = randomdata(3000, rng);
    s += chunk + randomdata(40000 + rng() % 18000, rng) + chunk;
  }
  return s;
}

TEST(DecompressE2E, SevenZipDeflate64) {
  if (!testsupport::havecommand("7zz")) GTEST_SKIP() << "7zz not installed";
  TempDir dir;
  auto files = samplefiles();
  files.emplace_back("far", farrepeats(7));
  // Long runs of one byte give Deflate64 room for matches far longer than deflate's 258 bytes,
  // with mixed data between them.
  files.emplace_back("runs", std::string(1 << 20, 'r') + sampledata(70000, 8) +
                                 std::string(300000, '\0'));
  writeall(dir, files);
  testsupport::RunOptions o;
  o.cwd = dir.path();
  for (const char* level : {"-mx=1", "-mx=9"}) {
    const std::string zip = dir.file(std::string("d64") + level + ".zip");
    const auto r = run("/usr/bin/env", {"7zz", "a", "-tzip", "-mm=Deflate64", level, zip, "empty",
                                        "window", "mixed", "text.txt", "far", "runs"},
                       o);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    checkarchive(dir, zip, files);
    const auto p = run(testsupport::ravlinpath(), {"-p", zip, "far"});
    EXPECT_EQ(p.status, 0) << p.err;
    EXPECT_TRUE(p.out == files[4].second);
    // The two listings confirm the method recorded for the entry. Without them the round trip
    // would also pass on an archive written with plain deflate.
    const auto v = run(testsupport::ravlinpath(), {"-v", zip, "far"});
    EXPECT_NE(v.out.find("  EnhDefl "), std::string::npos) << v.out;
    const auto z = run(testsupport::ravlinpath(), {"-Z", "-v", zip, "far"});
    EXPECT_NE(z.out.find("compression method:                               deflated (enhanced)"),
              std::string::npos)
        << z.out;
  }
}

TEST(DecompressE2E, SevenZipDeflateEncrypted) {
  // The decoder reads decrypted bytes straight from the input buffer.
  if (!testsupport::havecommand("7zz")) GTEST_SKIP() << "7zz not installed";
  TempDir dir;
  const auto files = samplefiles();
  writeall(dir, files);
  testsupport::RunOptions o;
  o.cwd = dir.path();
  const std::string zip = dir.file("enc.zip");
  // "empty" is not packed here, and checkarchive is not used because it passes no password. The
  // one given to -P has to match the text attached to -p in the 7zz call.
  const auto r = run("/usr/bin/env", {"7zz", "a", "-tzip", "-mm=Deflate", "-mem=ZipCrypto",
                                      "-psecret", zip, "window", "mixed", "text.txt"},
                     o);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const auto t = run(testsupport::ravlinpath(), {"-t", "-P", "secret", zip});
  EXPECT_EQ(t.status, 0) << t.out << t.err;
  const auto p = run(testsupport::ravlinpath(), {"-p", "-P", "secret", zip, "mixed"});
  EXPECT_EQ(p.status, 0);
  EXPECT_TRUE(p.out == files[2].second);
}

TEST(DecompressE2E, BsdtarZip) {
  if (!testsupport::havecommand("bsdtar")) GTEST_SKIP() << "bsdtar not installed";
  TempDir dir;
  const auto files = samplefiles();
  writeall(dir, files);
  testsupport::RunOptions o;
  o.cwd = dir.path();
  const std::string zip = dir.file("bsd.zip");
  // With -a bsdtar picks the format from the archive's suffix, so the name has to end in .zip.
  const auto r =
      run("/usr/bin/env", {"bsdtar", "-a", "-cf", zip, "empty", "window", "mixed", "text.txt"}, o);
  ASSERT_EQ(r.status, 0) << r.err;
  checkarchive(dir, zip, files);
}

TEST(DecompressE2E, ImplodedArchivesOfOldTools) {
  for (const char* f : {"imploding-4Kdict-2trees.zip", "imploding-8Kdict-3trees.zip",
                        "lorem-ipsum-implode.zip", "Zip.implode.zip", "zip2-implode.zip"}) {
    const auto t = run(testsupport::ravlinpath(), {"-t", testsupport::fixture(f)});
    EXPECT_EQ(t.status, 0) << f << "\n" << t.out << t.err;
    EXPECT_NE(t.out.find("No errors detected"), std::string::npos) << t.out;
  }
  // The content itself, through standard output.
  const auto p = run(testsupport::ravlinpath(), {"-p", testsupport::fixture("lorem-ipsum-implode.zip")});
  EXPECT_EQ(p.status, 0);
  // There is no unpacked copy to compare with, so the length and the CRC-32 stand for the content.
  EXPECT_EQ(p.out.size(), 144060u);
  EXPECT_EQ(testsupport::refcrc32(p.out), 0xb9034f7eu);
}

TEST(DecompressE2E, ImplodedEntryClaimingAHugeSizeStopsEarly) {
  // The first entry of an imploded archive, its sizes raised to 1 GiB in
  // both headers: the data run out long before, and nothing near that size
  // is produced.
  std::string zip = testsupport::readfile(testsupport::fixture("Zip.implode.zip"));
  // A local header has 30 fixed bytes, and the patches and the name lookup below index into them.
  ASSERT_GT(zip.size(), 30u);
  const std::uint32_t size = 1u << 30;
  const auto setsize = [&](std::size_t at) {
    // Zip fields are little-endian: 1 << 30 is stored as the bytes 00 00 00 40.
    for (int i = 0; i < 4; ++i) zip[at + i] = static_cast<char>(size >> (8 * i));
  };
  // Offset 22 of the local header and offset 24 of the central record hold the uncompressed size.
  // The compressed size stays as it was, so the input ends long before the claimed output is
  // reached.
  setsize(22);
  const std::size_t central = zip.find("PK\1\2");
  // Needed before the next patch: npos + 24 would wrap to 23 and overwrite the local header.
  ASSERT_NE(central, std::string::npos);
  setsize(central + 24);
  TempDir dir;
  ASSERT_TRUE(testsupport::writefile(dir.file("huge.zip"), zip));
  testsupport::RunOptions opts;
  // A decoder that keeps producing output is stopped after 30 seconds and shows up as timedout.
  opts.timeoutseconds = 30;
  const auto t = run(testsupport::ravlinpath(), {"-t", dir.file("huge.zip")}, opts);
  EXPECT_FALSE(t.timedout);
  EXPECT_EQ(t.status, 2) << t.out << t.err;
  EXPECT_NE((t.out + t.err).find("invalid compressed data to explode"), std::string::npos) << t.out << t.err;
  const auto x = run(testsupport::ravlinpath(), {"-o", "-d", dir.file("out"), dir.file("huge.zip")}, opts);
  EXPECT_EQ(x.status, 2) << x.out << x.err;
  struct stat sb {};
  // The name's length is the little-endian pair at offsets 26 and 27, and the name itself follows
  // the fixed header at offset 30.
  const std::string first = zip.substr(30, static_cast<unsigned char>(zip[26]) | zip[27] << 8);
  // Extraction may leave no file at all, which is accepted. A partial one must stay under 1 MiB.
  if (::stat((dir.file("out") + "/" + first).c_str(), &sb) == 0) {
    EXPECT_LT(sb.st_size, 1 << 20);
  }
}

TEST(DecompressE2E, BrokenDeflateData) {
  TempDir dir;
  const std::string content = sampledata(100000, 4);
  auto deflated = testsupport::rawdeflate(content, 6);
  if (!deflated) GTEST_SKIP() << "python3 not available";
  struct Case {
    const char* what;
    std::string data;
    const char* message;
  };
  // In the second case 0x07 has its low three bits set: the final-block flag, then block type 3,
  // which deflate reserves. The explicit length 4 keeps the zero bytes, which would otherwise end
  // the string after one.
  const std::vector<Case> cases = {
      {"cut short", deflated->substr(0, deflated->size() / 2), "invalid compressed data to inflate"},
      {"reserved block type", std::string("\x07\x00\x00\x00", 4), "invalid compressed data to inflate"},
  };
  for (const auto& c : cases) {
    testsupport::ZipBuilder zb;
    zb.adddeflated("bad.bin", c.data, content);
    zb.addstored("good.txt", "fine\n");
    const std::string zip = dir.file("bad.zip");
    zb.finish();
    ASSERT_TRUE(zb.save(zip));
    const auto t = run(testsupport::ravlinpath(), {"-t", zip});
    EXPECT_EQ(t.status, 2) << c.what << "\n" << t.out << t.err;
    EXPECT_NE((t.out + t.err).find(c.message), std::string::npos) << c.what << "\n" << t.out << t.err;
    // The next entry is still tested.
    EXPECT_NE(t.out.find("good.txt"), std::string::npos) << t.out;
  }
}

TEST(DecompressE2E, IncompleteLiteralTreeIsNoted) {
  // A dynamic block whose literal/length code leaves values unassigned:
  // HLIT 0, HDIST 0, HCLEN 15; code-length code 4 bits for 0-12, 5 bits for
  // 13-18; then 257 lengths of 9 (512 - 257 values free) and one 0.
  std::string bits;
  // Deflate packs plain numbers lowest bit first but Huffman codes highest bit first, hence two
  // writers: put(2, 2) appends "01", while code(2, 2) would append "10".
  auto put = [&](unsigned v, unsigned n) {
    for (unsigned i = 0; i < n; ++i) bits += ((v >> i) & 1) ? '1' : '0';
  };
  auto code = [&](unsigned v, unsigned n) {
    for (unsigned i = n; i-- > 0;) bits += ((v >> i) & 1) ? '1' : '0';
  };
  // The final-block flag, then type 2 for dynamic tables. The three counts that follow mean 257
  // literal/length codes, 1 distance code and 19 code-length codes.
  put(1, 1);
  put(2, 2);
  put(0, 5);
  put(0, 5);
  put(15, 4);
  const unsigned order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
  // Lengths go out in deflate's fixed order, 3 bits each. Thirteen codes of 4 bits and six of 5
  // fill the space exactly, 13/16 + 6/32 = 1, so this code is complete and only the literal tree
  // is left incomplete.
  for (unsigned s : order) put(s <= 12 ? 4 : 5, 3);
  // Canonical code-length codes: 0-12 -> 0000..1100 (4 bits), 13-18 -> 11010.. (5 bits).
  auto clcode = [&](unsigned s) {
    // Length 9 is written as 1001, 13 as 11010 and 18 as 11111.
    if (s <= 12) code(s, 4);
    else code(0x1a + (s - 13), 5);
  };
  // The 257 lengths cover values 0 to 256, so the end-of-block value 256 does have a code. The
  // zero after them is the single distance length, meaning no distance codes.
  for (int i = 0; i < 257; ++i) clcode(9);
  clcode(0);
  put(0, 16);
  std::string data;
  // The first bit of each group becomes bit 0 of its byte: the stream starts "10100000", which
  // gives 0x05. Unfilled bits of the last byte stay zero.
  for (std::size_t i = 0; i < bits.size(); i += 8) {
    unsigned char c = 0;
    for (std::size_t j = 0; j < 8 && i + j < bits.size(); ++j)
      if (bits[i + j] == '1') c |= static_cast<unsigned char>(1 << j);
    data += static_cast<char>(c);
  }
  TempDir dir;
  testsupport::ZipBuilder zb;
  zb.adddeflated("x.bin", data, "whatever");
  zb.finish();
  const std::string zip = dir.file("x.zip");
  ASSERT_TRUE(zb.save(zip));
  const auto t = run(testsupport::ravlinpath(), {"-t", zip});
  EXPECT_EQ(t.status, 2);
  EXPECT_NE(t.out.find("(incomplete l-tree)  "), std::string::npos) << t.out << t.err;
  EXPECT_NE(t.out.find("invalid compressed data to inflate"), std::string::npos) << t.out;
  // With -q the note about the tree must disappear from standard output.
  const auto q = run(testsupport::ravlinpath(), {"-tq", zip});
  EXPECT_EQ(q.out.find("incomplete"), std::string::npos) << q.out;
}

}  // namespace
