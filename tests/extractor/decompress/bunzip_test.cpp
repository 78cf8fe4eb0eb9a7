// bzip2 decoding: streams from the bzip2 tool, libbz2 and 7zz's ZIP
// archives decode byte for byte; damaged, truncated and oversized data give
// their results; the declared size bounds the output and the buffers.
#include "extractor/decompress/bunzip.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "extractor/decompress/bzcrc.h"
#include "harness.h"
#include "support/support.h"

#ifdef HAVE_BZIP2
#include <bzlib.h>
#endif

using namespace ravlin;

namespace {

// Passed as the declared size, this leaves the decoder no output limit to reach, so tests using it
// see only what the stream itself causes.
constexpr std::uint64_t UNBOUNDED = std::numeric_limits<std::uint64_t>::max();

struct Decoded {
  int result = -1;
  std::string out;
  std::size_t largest = 0;  // the longest hand-over
};

// The sink callback: context must point to a Decoded that outlives the call to bunzip. It joins
// the hand-overs in order and keeps the largest, which a test holds against BUNZIP_OUTCHUNK.
void collect(ByteSink& sink, std::span<const unsigned char> data) {
  auto* d = static_cast<Decoded*>(sink.context);
  d->out.append(reinterpret_cast<const char*>(data.data()), data.size());
  if (data.size() > d->largest) d->largest = data.size();
}

// A source handing the data over piece bytes at a time.
struct Pieces {
  std::string_view data;
  std::size_t piece;
};

// The refill callback: with 10 bytes and a piece of 4 it hands over 4, 4 and 2, then returns false
// for the end. next points into the caller's data, so that data must outlive the decoding. piece
// must not be 0, or it would report success for ever without handing over a byte.
bool nextpiece(ByteSource& s) {
  auto* p = static_cast<Pieces*>(s.context);
  if (p->data.empty()) return false;
  const std::size_t n = std::min(p->piece, p->data.size());
  s.next = reinterpret_cast<const unsigned char*>(p->data.data());
  s.avail = n;
  p->data.remove_prefix(n);
  return true;
}

// One state for all tests, as the extractor keeps one for the run.
BunzipState& state() {
  // Reached through a pointer and never deleted, so the buffers stay for the whole process. Each
  // decode therefore also starts from whatever the one before left behind, a failed one included.
  static auto* st = new BunzipState;
  return *st;
}

Decoded decode(std::string_view data, std::uint64_t declared = UNBOUNDED, std::size_t piece = 0) {
  Decoded d;
  ByteSink sink{collect, &d};
  Pieces pieces{data, piece};
  // With a piece size the memory source starts with length 0, so the first byte already has to
  // come through nextpiece. Giving it the full length as well would present the data twice.
  ByteSource source = memorysource(
      {reinterpret_cast<const unsigned char*>(data.data()), piece == 0 ? data.size() : 0});
  if (piece != 0) {
    source.refill = nextpiece;
    source.context = &pieces;
  }
  d.result = bunzip(state(), source, sink, declared);
  return d;
}

// The level digit sets the block size in steps of 100000 bytes, so 1 gives the most blocks and 9
// the fewest. A failing run is recorded as a test failure, but its output is still returned.
std::string bzip2tool(const std::string& data, int level) {
  testsupport::RunOptions o;
  o.input = data;
  const auto r = testsupport::run("/usr/bin/bzip2", {"-c", "-" + std::to_string(level)}, o);
  EXPECT_EQ(r.status, 0) << r.err;
  return r.out;
}

bool havebzip2() { return testsupport::havecommand("bzip2"); }

// Run lengths on both sides of what one count byte can hold: four equal bytes plus a count of up
// to 255 make 259, so 260 needs a second group and 518 is exactly two. The 100000 run becomes 386
// full groups and a rest of 26. The seed picks the byte values, and the unsigned arithmetic wraps,
// so equal seeds give equal data.
std::string runs(std::uint32_t seed) {
  std::string s;
  std::uint32_t x = seed;
  for (unsigned n : {1u, 2u, 3u, 4u, 5u, 254u, 255u, 256u, 257u, 258u, 259u, 260u, 263u, 518u, 100000u}) {
    x = x * 1103515245 + 12345;
    s.append(n, static_cast<char>(x >> 24));
    s += "ab";
  }
  return s;
}

std::string textof(std::size_t n) { return decomptest::textbytes(n, 7); }

// The bit offset of the first 48-bit pattern at or after bit from.
std::size_t findbits(const std::string& s, std::uint64_t pattern, std::size_t from) {
  const std::size_t bits = s.size() * 8;
  // Blocks start at any bit, not just on byte boundaries, so every bit offset is tried. Adding 48
  // on the left rather than subtracting it from bits keeps strings shorter than six bytes from
  // wrapping around.
  for (std::size_t at = from; at + 48 <= bits; ++at) {
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < 48; ++i) {
      const std::size_t b = at + i;
      // Bits count from the top of each byte: bit 10 is in byte 1, shifted down by 5.
      v = v << 1 | ((static_cast<unsigned char>(s[b / 8]) >> (7 - b % 8)) & 1);
    }
    if (v == pattern) return at;
  }
  return std::string::npos;
}

// Uses the same numbering as findbits, so its offsets can be passed on directly: bit 10 flips 0x20
// in byte 1. The bit must lie inside the string.
void flipbit(std::string& s, std::size_t bit) {
  s[bit / 8] = static_cast<char>(s[bit / 8] ^ (0x80 >> (bit % 8)));
}

// In the stream this is followed by the block's 32-bit CRC, the randomised bit and the 24-bit
// origin; the end magic is followed by the 32-bit stream CRC. The offsets added in the tests below
// rest on this layout.
constexpr std::uint64_t BLOCKMAGIC = 0x314159265359;
constexpr std::uint64_t ENDMAGIC = 0x177245385090;

}  // namespace

TEST(BzCrc, MatchesTheCheckValueRunByRun) {
  const std::string s = "123456789";
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  // The published check value of bzip2's CRC. Both the start value 0 and the result are in
  // finished form, which is what lets one call's result be passed to the next.
  EXPECT_EQ(bzcrcupdate(0, {p, s.size()}), 0xFC891918u);
  // Split anywhere, the runs continue one another; long runs take the
  // eight-byte steps.
  const std::string t = textof(1000);
  const auto* q = reinterpret_cast<const unsigned char*>(t.data());
  const std::uint32_t whole = bzcrcupdate(0, {q, t.size()});
  // The cuts cover an empty first run, both sides of eight bytes, and a last run of a single byte.
  for (std::size_t cut : {0u, 1u, 7u, 8u, 9u, 500u, 999u})
    EXPECT_EQ(bzcrcupdate(bzcrcupdate(0, {q, cut}), {q + cut, t.size() - cut}), whole) << cut;
}

TEST(Bunzip, StreamsOfTheBzip2ToolDecode) {
  if (!havebzip2()) GTEST_SKIP() << "bzip2 not available";
  struct Case {
    const char* what;
    std::string data;
  };
  // The 3000000 equal bytes shrink to 11583 groups of five and three single bytes, 57918 in all,
  // so they fit one block even at level 1 while the output is far larger than the block.
  const std::vector<Case> cases = {
      {"empty", ""},
      {"one byte", "x"},
      {"runs", runs(1)},
      {"one byte value, long", std::string(3000000, 'q')},
      {"random", decomptest::randombytes(300000, 4)},
      {"text over several blocks", textof(2500000)},
      {"all byte values", [] {
         std::string s;
         // 7 shares no factor with 256, so each 256 steps visit every byte value once, and no two
         // neighbours are equal.
         for (int i = 0; i < 256 * 40; ++i) s += static_cast<char>(i * 7 % 256);
         return s;
       }()},
  };
  for (const auto& c : cases) {
    for (int level : {1, 9}) {
      const Decoded d = decode(bzip2tool(c.data, level));
      EXPECT_EQ(d.result, BUNZIP_OK) << c.what << " level " << level;
      // Compared inside EXPECT_TRUE so that a mismatch does not print megabytes of content.
      EXPECT_TRUE(d.out == c.data) << c.what << " level " << level;
      EXPECT_LE(d.largest, BUNZIP_OUTCHUNK);
    }
  }
}

TEST(Bunzip, EveryRunLengthAroundTheCountByte) {
  if (!havebzip2()) GTEST_SKIP() << "bzip2 not available";
  // One stream holding a run of each length from 1 to 600 (four equal bytes
  // and a count byte of up to 255, then a new run).
  std::string s;
  for (unsigned n = 1; n <= 600; ++n) {
    s.append(n, static_cast<char>('a' + n % 3));
    s += static_cast<char>('a' + (n + 1) % 3);
  }
  const Decoded d = decode(bzip2tool(s, 1));
  EXPECT_EQ(d.result, BUNZIP_OK);
  EXPECT_TRUE(d.out == s);
}

TEST(Bunzip, SourcesInSmallPiecesDecodeAlike) {
  if (!havebzip2()) GTEST_SKIP() << "bzip2 not available";
  const std::string data = runs(2) + textof(200000);
  const std::string packed = bzip2tool(data, 9);
  // A piece of 1 puts a refill between any two bytes, so every field longer than a byte is split;
  // the odd sizes move the splits along the stream.
  for (std::size_t piece : {1u, 3u, 7u, 8u, 9u, 4096u}) {
    const Decoded d = decode(packed, UNBOUNDED, piece);
    EXPECT_EQ(d.result, BUNZIP_OK) << piece;
    EXPECT_TRUE(d.out == data) << piece;
  }
}

TEST(Bunzip, ConcatenatedStreamsDecodeOneAfterTheOther) {
  if (!havebzip2()) GTEST_SKIP() << "bzip2 not available";
  const std::string a = textof(1000), b = runs(3), c = "";
  // Three different levels, so the block size has to be taken from each header anew. The last
  // stream has no block at all, just a header, the end magic and a CRC of 0.
  const std::string packed = bzip2tool(a, 1) + bzip2tool(b, 9) + bzip2tool(c, 5);
  const Decoded d = decode(packed);
  EXPECT_EQ(d.result, BUNZIP_OK);
  EXPECT_TRUE(d.out == a + b + c);
  // Anything else after a stream is bad data.
  for (const std::string& tail : {std::string("\0", 1), std::string("BZ"), std::string("BZh0"), std::string("xyzw")}) {
    const Decoded e = decode(packed + tail);
    // "BZ" could still become a header, so it counts as cut off. The others hold a byte no header
    // can have at that place, and the single zero byte shows that this is told without four bytes
    // being there.
    EXPECT_EQ(e.result, tail == "BZ" ? BUNZIP_TRUNCATED : BUNZIP_BADDATA) << testsupport::hex(tail);
  }
}

TEST(Bunzip, HeadersThatAreNoStream) {
  struct Case {
    std::string data;
    int result;
  };
  // Correct beginnings are truncated, wrong bytes are bad data. '0' and ':' are the neighbours of
  // the valid levels '1' to '9', and the last entry differs from the block magic only in its final
  // bit.
  const std::vector<Case> cases = {
      {"", BUNZIP_TRUNCATED},
      {"BZh", BUNZIP_TRUNCATED},
      {"BZh9", BUNZIP_TRUNCATED},
      {"BZh0", BUNZIP_BADDATA},
      {"BZh:", BUNZIP_BADDATA},
      {"BZ09", BUNZIP_BADDATA},
      {"PK\3\4", BUNZIP_BADDATA},
      {"BZh9\x31\x41\x59\x26\x53\x58", BUNZIP_BADDATA},  // neither magic
  };
  for (const auto& c : cases) EXPECT_EQ(decode(c.data).result, c.result) << c.data;
}

TEST(Bunzip, EveryBlockCrcAndTheStreamCrcAreChecked) {
  if (!havebzip2()) GTEST_SKIP() << "bzip2 not available";
  const std::string data = textof(350000);
  const std::string packed = bzip2tool(data, 1);  // four blocks
  std::vector<std::size_t> blocks;
  for (std::size_t at = findbits(packed, BLOCKMAGIC, 0); at != std::string::npos;
       at = findbits(packed, BLOCKMAGIC, at + 48))
    blocks.push_back(at);
  // 350000 bytes at up to 100000 a block make four. The count also shows that the pattern did not
  // turn up by chance inside coded data, which would make the flips below hit something else.
  ASSERT_EQ(blocks.size(), 4u);
  for (std::size_t at : blocks) {
    std::string bad = packed;
    // The last bit of the stored block CRC. The coded data stay intact, so the block decodes fully
    // and only the comparison can fail.
    flipbit(bad, at + 48 + 31);
    EXPECT_EQ(decode(bad).result, BUNZIP_BADBLOCKCRC) << at;
  }
  const std::size_t end = findbits(packed, ENDMAGIC, blocks.back());
  ASSERT_NE(end, std::string::npos);
  // The first, a middle and the last bit of the stored stream CRC. All block CRCs still match
  // here, so the error must be the stream's own.
  for (unsigned bit : {0u, 17u, 31u}) {
    std::string bad = packed;
    flipbit(bad, end + 48 + bit);
    EXPECT_EQ(decode(bad).result, BUNZIP_BADSTREAMCRC) << bit;
  }
}

TEST(Bunzip, FlippedBitsInTheCodedDataAreErrors) {
  if (!havebzip2()) GTEST_SKIP() << "bzip2 not available";
  const std::string data = textof(20000) + runs(4);
  const std::string packed = bzip2tool(data, 9);
  const std::size_t end = findbits(packed, ENDMAGIC, 0);
  ASSERT_NE(end, std::string::npos);
  // Every bit from the block's randomised bit to the end magic.
  for (std::size_t bit = 32 + 48 + 32; bit < end; bit += 3) {
    std::string bad = packed;
    flipbit(bad, bit);
    const Decoded d = decode(bad, data.size());
    // Which error comes depends on the field hit, so only success is ruled out. The declared size
    // keeps a damaged run length from growing the output.
    EXPECT_NE(d.result, BUNZIP_OK) << bit;
    EXPECT_LE(d.out.size(), data.size());
  }
}

TEST(Bunzip, EveryTruncationIsTruncated) {
  if (!havebzip2()) GTEST_SKIP() << "bzip2 not available";
  const std::string packed = bzip2tool(textof(3000) + runs(5), 9);
  for (std::size_t n = 0; n < packed.size(); ++n) {
    EXPECT_EQ(decode(std::string_view(packed).substr(0, n)).result, BUNZIP_TRUNCATED) << n;
    // Here the end is reported by nextpiece returning false rather than by a memory source running
    // out; both ways must give the same result.
    EXPECT_EQ(decode(std::string_view(packed).substr(0, n), UNBOUNDED, 5).result, BUNZIP_TRUNCATED) << n;
  }
}

TEST(Bunzip, RandomisedBlocksAreRefused) {
  if (!havebzip2()) GTEST_SKIP() << "bzip2 not available";
  std::string packed = bzip2tool("some text", 9);
  // The bit right after the first block's CRC. The tool writes it as 0, so flipping sets it.
  flipbit(packed, 32 + 48 + 32);
  EXPECT_EQ(decode(packed).result, BUNZIP_RANDOMISED);
}

TEST(Bunzip, TheDeclaredSizeBoundsOutputAndBuffers) {
  if (!havebzip2()) GTEST_SKIP() << "bzip2 not available";
  const std::string data = textof(1500000);
  const std::string packed = bzip2tool(data, 9);
  EXPECT_EQ(decode(packed, data.size()).result, BUNZIP_OK);
  // From nothing allowed, through limits inside the first block and at the size of a level-9
  // block, to a single byte too few, where the excess shows only at the very end.
  for (std::uint64_t declared : {std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{65536},
                                 std::uint64_t{900000}, std::uint64_t{data.size() - 1}}) {
    const Decoded d = decode(packed, declared);
    EXPECT_EQ(d.result, BUNZIP_TOOMUCH) << declared;
    // What came out is the data's start, up to the declared size (a block
    // longer than that allows gives nothing).
    EXPECT_LE(d.out.size(), declared);
    EXPECT_TRUE(d.out == data.substr(0, d.out.size())) << declared;
  }
  // A level-9 header in front of a few bytes of content reserves no more
  // than those bytes can need.
  BunzipState own;
  Decoded d;
  ByteSink sink{collect, &d};
  const std::string small = bzip2tool("tiny", 9);
  ByteSource source = memorysource({reinterpret_cast<const unsigned char*>(small.data()), small.size()});
  EXPECT_EQ(bunzip(own, source, sink, 4), BUNZIP_OK);
  EXPECT_EQ(d.out, "tiny");
  EXPECT_LE(own.capacity, 16u);
  // A block longer than its declared size allows is too much, whatever
  // its runs expand to.
  const std::string many = bzip2tool(std::string(100000, 'z') + textof(1000), 9);
  EXPECT_EQ(decode(many, 50).result, BUNZIP_TOOMUCH);
}

// Archives of 7zz (-mm=BZip2) and of Python's zipfile (ZIP_BZIP2), at a
// low and a high level: every bzip2 entry decodes to its file.
TEST(Bunzip, EntriesOfPeerArchivesDecode) {
  testsupport::TempDir dir;
  const std::map<std::string, std::string> files = {
      {"text.txt", textof(1200000)},
      {"mixed.bin", runs(6) + decomptest::randombytes(5000, 2)},
      {"empty", ""},
  };
  for (const auto& [name, content] : files) ASSERT_TRUE(testsupport::writefile(dir.file(name), content));
  std::vector<std::string> archives;
  if (testsupport::havecommand("7zz")) {
    for (const char* level : {"-mx=1", "-mx=9"}) {
      archives.push_back(dir.file(std::string("7zz") + level + ".zip"));
      std::vector<std::string> args = {"a", "-tzip", "-mm=BZip2", level, "-bd", archives.back()};
      for (const auto& f : files) args.push_back(dir.file(f.first));
      const auto r = testsupport::run("/usr/bin/7zz", args);
      ASSERT_EQ(r.status, 0) << r.err;
    }
  }
  for (const char* level : {"1", "9"}) {
    archives.push_back(dir.file(std::string("python") + level + ".zip"));
    const auto r = testsupport::python(
        "import sys, zipfile\n"
        "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_BZIP2, compresslevel=int(sys.argv[3])) as z:\n"
        "  for name in sys.argv[4:]: z.write(sys.argv[2] + '/' + name, name)\n",
        {archives.back(), dir.path(), level, "text.txt", "mixed.bin", "empty"});
    // Without a working Python the archive was not written, so its name is dropped and the 7zz
    // ones remain.
    if (r.status != 0) archives.pop_back();
  }
  if (archives.empty()) GTEST_SKIP() << "neither 7zz nor python3 available";
  // The script takes entries of method 12, bzip2, and passes over others. The data begin after the
  // 30-byte local header, the name and the extra field; both lengths are read from the local
  // header at offsets 26 and 28, since its extra field can differ from the central one.
  for (const std::string& zip : archives) {
    // Each bzip2 entry's compressed bytes, found through Python's zipfile.
    const auto py = testsupport::python(
        "import sys, zipfile, struct\n"
        "z = zipfile.ZipFile(sys.argv[1])\n"
        "f = open(sys.argv[1], 'rb')\n"
        "for i in z.infolist():\n"
        "  if i.compress_type != 12: continue\n"
        "  f.seek(i.header_offset)\n"
        "  n, e = struct.unpack('<HH', f.read(30)[26:30])\n"
        "  f.seek(i.header_offset + 30 + n + e)\n"
        "  open(sys.argv[2] + '/' + i.filename + '.bz', 'wb').write(f.read(i.compress_size))\n"
        "  print(i.filename)\n",
        {zip, dir.path()});
    ASSERT_EQ(py.status, 0) << py.err;
    // Without this an archive with no bzip2 entry would pass with nothing decoded.
    EXPECT_NE(py.out.find("text.txt"), std::string::npos) << zip;
    std::size_t at = 0;
    for (std::size_t end; (end = py.out.find('\n', at)) != std::string::npos; at = end + 1) {
      const std::string name = py.out.substr(at, end - at);
      const std::string& content = files.at(name);
      const Decoded d = decode(testsupport::readfile(dir.file(name + ".bz")), content.size());
      EXPECT_EQ(d.result, BUNZIP_OK) << name << " of " << zip;
      EXPECT_TRUE(d.out == content) << name << " of " << zip;
    }
  }
}

#ifdef HAVE_BZIP2
TEST(Bunzip, StreamsOfLibbz2Decode) {
  struct Case {
    std::string data;
    int blocksize;
    int workfactor;
  };
  // The work factor decides how soon libbz2 gives up its main sort on repetitive data: 0 stands
  // for its default, 1 gives up soonest and 250 is the highest value. The sort used must make no
  // difference to the decoder.
  const std::vector<Case> cases = {
      {"", 1, 0},
      {"a", 9, 0},
      {runs(7), 2, 0},
      {textof(700000), 3, 30},
      {decomptest::randombytes(150000, 8) + std::string(70000, '\0'), 1, 1},  // the fallback sort
      {std::string(1000000, 'r'), 9, 250},
  };
  for (const auto& c : cases) {
    // Room for data that do not compress: libbz2 may need slightly more than the input, plus a
    // fixed part that even empty input takes.
    std::string packed(c.data.size() + c.data.size() / 50 + 700, '\0');
    unsigned size = static_cast<unsigned>(packed.size());
    ASSERT_EQ(BZ2_bzBuffToBuffCompress(packed.data(), &size, const_cast<char*>(c.data.data()),
                                       static_cast<unsigned>(c.data.size()), c.blocksize, 0,
                                       c.workfactor),
              BZ_OK);
    // size went in as the room available and came back as the length written. The zero bytes left
    // behind it would be read as bad data after the stream.
    packed.resize(size);
    const Decoded d = decode(packed, c.data.size());
    EXPECT_EQ(d.result, BUNZIP_OK) << c.data.size();
    EXPECT_TRUE(d.out == c.data) << c.data.size();
  }
}
#endif
