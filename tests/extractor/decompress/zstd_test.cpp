// The Zstandard decoder: frames written by the zstd tool and by libzstd at
// many settings, concatenated and skippable frames, frames built by hand
// for the corner cases, and damaged, truncated, oversized and dictionary
// frames, which must end in their results without reading or writing out
// of bounds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "common/xxhash64.h"
#include "extractor/decompress/zstd.h"
#include "harness.h"
#include "support/support.h"

#ifdef HAVE_LIBZSTD
#include <zstd.h>
#endif

using decomptest::randombytes;
using decomptest::textbytes;
using testsupport::TempDir;

namespace {

// What one decode() call left behind. The output is kept when the decoder fails too, so a test can
// check which bytes came out before an error.
struct Decoded {
  int result = -1;
  std::string out;
  std::size_t calls = 0;
  std::size_t capacity = 0;  // the window allocated
};

// A source that shows chunk bytes at a time (0: all at once).
struct ChunkedSource {
  // A view, not a copy: the caller's string has to live until the decoding ends.
  std::string_view data;
  std::size_t chunk = 0;
  std::size_t at = 0;
};

// Shows the next piece and moves on: 10 bytes with a chunk of 4 come as 4, 4 and 2. At the end it
// returns false and leaves the source as it was. A chunk of 0 would report success without
// advancing, so decode() takes another path for it.
bool refillchunk(ByteSource& s) {
  auto* c = static_cast<ChunkedSource*>(s.context);
  if (c->at >= c->data.size()) return false;
  const std::size_t n = std::min(c->chunk, c->data.size() - c->at);
  s.next = reinterpret_cast<const unsigned char*>(c->data.data()) + c->at;
  s.avail = n;
  c->at += n;
  return true;
}

// Copies each run at once, so nothing here points into the decoder's window after the call
// returns. The call count lets a test see how large the runs are.
void appendsink(ByteSink& sink, std::span<const unsigned char> data) {
  auto* d = static_cast<Decoded*>(sink.context);
  d->out.append(reinterpret_cast<const char*>(data.data()), data.size());
  ++d->calls;
}

// Runs the decoder on data in memory, or through refillchunk when chunk is not 0. declared is the
// most output that may come out; the default sets no limit a test would meet.
Decoded decode(std::string_view data, std::uint64_t declared = ravlin::ZSTD_UNKNOWN_SIZE,
               std::size_t chunk = 0) {
  auto zs = std::make_unique<ravlin::ZstdState>();
  Decoded d;
  ChunkedSource cs{data, chunk};
  ByteSource source;
  if (chunk == 0) {
    source = memorysource({reinterpret_cast<const unsigned char*>(data.data()), data.size()});
  } else {
    source.refill = refillchunk;
    // The source only points to cs, which lives in this function and so lasts until zstddecode
    // returns.
    source.context = &cs;
  }
  ByteSink sink{appendsink, &d};
  d.result = ravlin::zstddecode(*zs, source, sink, declared);
  d.capacity = zs->capacity;
  // Both checks hold for failed decodes too: output never passes the declared size, and the
  // decoder's own count matches what the sink received.
  EXPECT_LE(d.out.size(), declared);
  EXPECT_EQ(d.out.size(), zs->produced);
  return d;
}

// Runs the zstd tool on content with the options; empty when it failed.
std::string zstdtool(const TempDir& dir, const std::string& content, std::vector<std::string> options) {
  // Each call writes the same file again, so one directory serves any number of calls.
  const std::string in = dir.file("in");
  EXPECT_TRUE(testsupport::writefile(in, content));
  std::vector<std::string> args = {"-q", "-c", "-f"};
  args.insert(args.end(), options.begin(), options.end());
  args.push_back(in);
  const auto r = testsupport::run("/usr/bin/zstd", args);
  EXPECT_EQ(r.status, 0) << r.err;
  return r.out;
}

// The same from standard input, so that the frame has no content size.
std::string zstdpiped(const std::string& content, std::vector<std::string> options) {
  std::vector<std::string> args = {"-q", "-c"};
  args.insert(args.end(), options.begin(), options.end());
  testsupport::RunOptions opts;
  opts.input = content;
  const auto r = testsupport::run("/usr/bin/zstd", args, opts);
  EXPECT_EQ(r.status, 0) << r.err;
  return r.out;
}

bool havezstdtool() { return testsupport::exists("/usr/bin/zstd"); }

// Joins beginnings of one 5000-byte text, each followed by '#', so that long matches occur at
// changing distances. The piece length starts at 1000 and grows by one for every 5000 bytes
// written: five pieces make 5005 bytes, and the sixth is 1001 long. The last piece is cut to reach
// exactly n.
std::string repetitive(std::size_t n) {
  std::string s;
  const std::string unit = textbytes(5000, 7);
  while (s.size() < n) s += unit.substr(0, (s.size() / 5000) % 4000 + 1000) + "#";
  s.resize(n);
  return s;
}

// Least significant byte first whatever the host's order: 0xFD2FB528 gives 28 B5 2F FD.
std::string le32(std::uint32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[i] = static_cast<char>(v >> (8 * i));
  return s;
}

// A frame of one raw block holding content, with a window descriptor byte
// and no content size, checksum as asked.
std::string rawframe(const std::string& content, bool checksum, unsigned char descriptor = 0x58) {
  std::string f = le32(0xFD2FB528);
  // Only the checksum flag is ever set. With the single-segment, content size and dictionary bits
  // clear, the header goes on with just the window byte.
  f += static_cast<char>(checksum ? 0x04 : 0x00);
  // The upper five bits are an exponent above 1 KiB, the lower three a mantissa in eighths. The
  // default 0x58 is exponent 11 and mantissa 0, so 2 MiB.
  f += static_cast<char>(descriptor);
  // Bit 0 marks the last block, bits 1 and 2 stay 0 for a raw block, and the size starts at bit 3.
  // "hello" gives 1 | 5 << 3 = 0x29. The three bytes written hold sizes below 2 MiB.
  const std::uint32_t h = 1 | (static_cast<std::uint32_t>(content.size()) << 3);
  f += std::string{static_cast<char>(h), static_cast<char>(h >> 8), static_cast<char>(h >> 16)};
  f += content;
  // The frame stores only the low 32 bits of the 64-bit hash of the content.
  if (checksum)
    f += le32(static_cast<std::uint32_t>(xxh64({reinterpret_cast<const unsigned char*>(content.data()), content.size()})));
  return f;
}

TEST(Xxh64, KnownValueAndRunsInAnyPieces) {
  EXPECT_EQ(xxh64({}), 0xEF46DB3751D8E999ull);
  const std::string data = randombytes(1000, 3);
  const auto* p = reinterpret_cast<const unsigned char*>(data.data());
  // XXH64 works on stripes of 32 bytes, so the lengths lie on and beside one and two stripes. For
  // length 0 the digest follows the start with no update between.
  for (std::size_t n : {0, 1, 31, 32, 33, 63, 64, 100, 1000}) {
    const std::uint64_t whole = xxh64({p, n});
    // Pieces of 1 and 5 leave a stripe part filled between updates, 32 fills it exactly, and 33
    // finishes one and begins the next.
    for (std::size_t piece : {1, 5, 32, 33}) {
      Xxh64 h;
      xxh64start(h);
      for (std::size_t at = 0; at < n; at += piece) xxh64update(h, {p + at, std::min(piece, n - at)});
      EXPECT_EQ(xxh64digest(h), whole) << n << " in pieces of " << piece;
    }
  }
}

TEST(Zstd, FramesOfTheZstdTool) {
  if (!havezstdtool()) GTEST_SKIP() << "no zstd tool";
  TempDir dir;
  const std::vector<std::pair<const char*, std::string>> contents = {
      {"empty", ""},
      {"one byte", "x"},
      {"text", textbytes(300000, 1)},
      {"random", randombytes(200000, 2)},
      {"repetitive", repetitive(3000000)},
      // Machine code: the test program itself.
      {"program", testsupport::readfile("/proc/self/exe").substr(0, 600000)},
  };
  // The settings vary the level, the window (16 MiB with --long=24, 4 KiB with wlog=12), the
  // checksum and content size fields, and the threading.
  const std::vector<std::vector<std::string>> settings = {
      {"-1"}, {"-3"}, {"-19"}, {"--ultra", "-22"}, {"--long=24", "-5"},
      {"-3", "--no-check"}, {"-3", "--no-content-size"}, {"-9", "--single-thread"},
      {"-3", "-T4", "-B65536"}, {"--fast=5"}, {"-3", "--zstd=wlog=12"},
  };
  for (const auto& [what, content] : contents) {
    for (const auto& options : settings) {
      const std::string frame = zstdtool(dir, content, options);
      std::string label = std::string(what);
      for (const auto& o : options) label += " " + o;
      // 4093 is no power of two, so the ends of the pieces drift through headers and blocks
      // instead of lining up with them.
      for (std::size_t chunk : {std::size_t{0}, std::size_t{4093}}) {
        const Decoded d = decode(frame, ravlin::ZSTD_UNKNOWN_SIZE, chunk);
        ASSERT_EQ(d.result, ravlin::ZSTD_OK) << label << ", chunk " << chunk;
        // Compared inside ASSERT_TRUE so that a failure does not print megabytes of content.
        ASSERT_TRUE(d.out == content) << label << ", chunk " << chunk;
      }
      // The declared size exactly, and a byte less.
      EXPECT_EQ(decode(frame, content.size()).result, ravlin::ZSTD_OK) << label;
      // For empty content the size less one would wrap round to the largest value and limit
      // nothing.
      if (!content.empty()) {
        const Decoded d = decode(frame, content.size() - 1);
        EXPECT_EQ(d.result, ravlin::ZSTD_TOOBIG) << label;
      }
    }
  }
}

TEST(Zstd, PipedFramesHaveNoContentSize) {
  if (!havezstdtool()) GTEST_SKIP() << "no zstd tool";
  const std::string content = textbytes(1500000, 4);
  for (const char* level : {"-1", "-19"}) {
    const std::string frame = zstdpiped(content, {level});
    ASSERT_GE(frame.size(), 5u);
    // The top two bits of the descriptor give the width of the content size field. Zero means
    // none, unless the single-segment bit is set.
    EXPECT_EQ(static_cast<unsigned char>(frame[4]) >> 6, 0) << "content size present";
    const Decoded d = decode(frame);
    ASSERT_EQ(d.result, ravlin::ZSTD_OK) << level;
    EXPECT_TRUE(d.out == content);
    // No content size to refuse early: the bound stops it after the limit.
    const Decoded small = decode(frame, 1000);
    EXPECT_EQ(small.result, ravlin::ZSTD_TOOBIG);
    // With 1000 bytes declared, the window has to stay within 2 MiB whatever size the frame's
    // header asks for.
    EXPECT_LE(small.capacity, 2u << 20) << "window sized by the declared size";
  }
}

TEST(Zstd, ConcatenatedAndSkippableFrames) {
  if (!havezstdtool()) GTEST_SKIP() << "no zstd tool";
  TempDir dir;
  const std::string a = textbytes(100000, 5), b = randombytes(5000, 6);
  const std::string fa = zstdtool(dir, a, {"-3"}), fb = zstdtool(dir, b, {"-19", "--no-check"});
  // A skippable frame is a magic number from 0x184D2A50 to 0x184D2A5F, a four-byte length and that
  // many bytes to pass over. Both ends of the sequence skip one with content, and an empty one
  // stands between the real frames.
  const std::string skippable = le32(0x184D2A5A) + le32(7) + "ignored";
  const std::string empty = le32(0x184D2A50) + le32(0);
  const Decoded d = decode(skippable + fa + empty + fb + skippable, ravlin::ZSTD_UNKNOWN_SIZE, 1000);
  ASSERT_EQ(d.result, ravlin::ZSTD_OK);
  EXPECT_TRUE(d.out == a + b);
  // The bound counts every frame's output.
  EXPECT_EQ(decode(fa + fb, a.size() + b.size() - 1).result, ravlin::ZSTD_TOOBIG);
  // A skippable frame that claims more than there is, garbage after a frame.
  EXPECT_EQ(decode(fa + le32(0x184D2A50) + le32(100) + "short").result, ravlin::ZSTD_TRUNCATED);
  // Four bytes that are no magic number are bad data. The two bytes of the next check begin a real
  // one, so there the input counts as cut short.
  EXPECT_EQ(decode(fa + "junk").result, ravlin::ZSTD_BADDATA);
  EXPECT_EQ(decode(fa + "\x28\xb5").result, ravlin::ZSTD_TRUNCATED);
  // No frames at all: nothing comes out.
  const Decoded none = decode("");
  EXPECT_EQ(none.result, ravlin::ZSTD_OK);
  EXPECT_TRUE(none.out.empty());
}

TEST(Zstd, OutputGoesToTheSinkInLargeRuns) {
  if (!havezstdtool()) GTEST_SKIP() << "no zstd tool";
  TempDir dir;
  // A window of 1 MiB over 40 MiB: the ring goes round many laps.
  const std::string content = repetitive(40u << 20);
  const std::string frame = zstdtool(dir, content, {"-3", "--zstd=wlog=20"});
  const Decoded d = decode(frame);
  ASSERT_EQ(d.result, ravlin::ZSTD_OK);
  EXPECT_TRUE(d.out == content);
  // 40 MiB in runs of 128 KiB, the largest block size, is 320 calls, and two more are allowed. A
  // sink call for each small piece would break this.
  EXPECT_LE(d.calls, content.size() / (128 * 1024) + 2);
  // The 257 KiB above the window are two blocks of 128 KiB and 1 KiB to spare.
  EXPECT_LE(d.capacity, (1u << 20) + (257u << 10)) << "window plus two blocks";
}

TEST(Zstd, DictionaryFramesAreRefused) {
  if (!havezstdtool()) GTEST_SKIP() << "no zstd tool";
  TempDir dir;
  std::vector<std::string> args = {"-q", "--train", "-o", dir.file("dict")};
  // Training needs many samples: these are 2000 to 3950 bytes long, each from its own seed.
  for (int i = 0; i < 40; ++i) {
    const std::string name = dir.file("sample" + std::to_string(i));
    ASSERT_TRUE(testsupport::writefile(name, textbytes(2000 + 50 * i, 100 + i)));
    args.push_back(name);
  }
  const auto trained = testsupport::run("/usr/bin/zstd", args);
  ASSERT_EQ(trained.status, 0) << trained.err;
  const std::string frame = zstdtool(dir, textbytes(3000, 9), {"-3", "-D", dir.file("dict")});
  const Decoded d = decode(frame);
  EXPECT_EQ(d.result, ravlin::ZSTD_DICTIONARY);
  EXPECT_TRUE(d.out.empty());
  // A dictionary ID field holding 0 names none.
  std::string zero = rawframe("plain", false);
  // Index 4 is the descriptor after the magic number and index 5 the window byte, so the ID goes
  // in at 6, before the block header.
  zero[4] = 0x01;  // a one-byte dictionary ID after the window byte
  zero.insert(6, 1, '\0');
  const Decoded z = decode(zero);
  EXPECT_EQ(z.result, ravlin::ZSTD_OK);
  EXPECT_EQ(z.out, "plain");
}

TEST(Zstd, HandBuiltFrames) {
  struct Case {
    const char* what;
    std::string frame;
    // The expected result and output are separate, since a failing frame may already have
    // delivered some blocks.
    int result;
    std::string out;
  };
  const std::string magic = le32(0xFD2FB528);
  std::string badsum = rawframe("checked", true);
  // One bit of the stored checksum is flipped. The content still comes out, because the sum can
  // only be compared after the last block.
  badsum.back() ^= 1;
  // Block headers read as in rawframe: 0x33 is last, type 1 (RLE), size 6; 0x07 is the reserved
  // type 3; 0x10 is a raw block of 2 that is not the last; 0x05 is an empty compressed block.
  // Strings holding zero bytes are given a length, or they would end at the first zero.
  const std::vector<Case> cases = {
      {"raw block with checksum", rawframe("hello", true), ravlin::ZSTD_OK, "hello"},
      {"checksum mismatch", badsum, ravlin::ZSTD_CHECKSUM, "checked"},
      // Single segment, 1-byte content size 6: an RLE block of 6 bytes.
      {"RLE block", magic + "\x20\x06" + std::string("\x33\x00\x00", 3) + "z", ravlin::ZSTD_OK, "zzzzzz"},
      {"content size differs", magic + "\x20\x07" + std::string("\x33\x00\x00", 3) + "z",
       ravlin::ZSTD_BADDATA, "zzzzzz"},
      {"block above the content size", magic + "\x20\x05" + std::string("\x33\x00\x00", 3) + "z",
       ravlin::ZSTD_BADDATA, ""},
      {"reserved block type", magic + std::string("\x00\x58", 2) + std::string("\x07\x00\x00", 3), ravlin::ZSTD_BADDATA, ""},
      {"reserved header bit", rawframe("x", false).replace(4, 1, "\x08"), ravlin::ZSTD_BADDATA, ""},
      {"no last block", magic + std::string("\x00\x58", 2) + std::string("\x10\x00\x00", 3) + "ab", ravlin::ZSTD_TRUNCATED, "ab"},
      // A 1 KiB window holds blocks of at most 1 KiB.
      {"block above the window", rawframe(std::string(1025, 'a'), false, 0x00), ravlin::ZSTD_BADDATA, ""},
      {"block at the window", rawframe(std::string(1024, 'a'), false, 0x00), ravlin::ZSTD_OK,
       std::string(1024, 'a')},
      // Exponent 22 (4 GiB) and 21 with mantissa 1 (2.25 GiB) are above the cap.
      {"window of 4 GiB", rawframe("x", false, 22 << 3), ravlin::ZSTD_WINDOW, ""},
      {"window of 2.25 GiB", rawframe("x", false, (21 << 3) | 1), ravlin::ZSTD_WINDOW, ""},
      {"window of 2 GiB", rawframe("x", false, 21 << 3), ravlin::ZSTD_OK, "x"},
      {"truncated header", magic + "\xc0", ravlin::ZSTD_TRUNCATED, ""},
      {"compressed block of nothing", magic + std::string("\x00\x58", 2) + std::string("\x05\x00\x00", 3), ravlin::ZSTD_BADDATA, ""},
  };
  for (const auto& c : cases) {
    const Decoded d = decode(c.frame);
    EXPECT_EQ(d.result, c.result) << c.what;
    EXPECT_EQ(d.out, c.out) << c.what;
    // Holds even for the accepted frame that asks for 2 GiB: a header alone must not make the
    // decoder allocate that much.
    EXPECT_LE(d.capacity, 1u << 20) << c.what;
  }
}

TEST(Zstd, DamagedAndTruncatedFramesEndInAResult) {
  if (!havezstdtool()) GTEST_SKIP() << "no zstd tool";
  TempDir dir;
  // Text that compresses, random bytes that hardly do, and long repeats, so that the damage meets
  // different kinds of blocks.
  const std::string content = textbytes(60000, 11) + randombytes(3000, 12) + repetitive(40000);
  for (const char* level : {"-1", "-19"}) {
    const std::string frame = zstdtool(dir, content, {level});
    // Every proper prefix is an error.
    for (std::size_t n = 0; n < frame.size(); n += n < 64 ? 1 : 37) {
      // Empty input is no error: it holds no frames and decodes to nothing.
      if (n == 0) continue;
      const Decoded d = decode(frame.substr(0, n));
      EXPECT_NE(d.result, ravlin::ZSTD_OK) << level << " cut at " << n;
      EXPECT_TRUE(content.compare(0, d.out.size(), d.out) == 0) << "only correct bytes before the cut";
    }
    // Bytes changed anywhere past the header: an error or the checksum's.
    std::size_t failed = 0, tried = 0;
    // Starts after the magic number and the first two header bytes. Every seventh byte keeps the
    // number of decodes bearable.
    for (std::size_t at = 6; at < frame.size(); at += 7) {
      for (unsigned char x : {0x01, 0x80, 0xff}) {
        std::string bad = frame;
        bad[at] = static_cast<char>(bad[at] ^ x);
        // A hundred bytes of slack let a damaged frame run a little long, while the limit still
        // stops one that would grow without end.
        const Decoded d = decode(bad, content.size() + 100);
        ++tried;
        if (d.result != ravlin::ZSTD_OK) ++failed;
        else EXPECT_TRUE(d.out == content) << level << " changed at " << at << " yet OK";
        EXPECT_GE(d.result, ravlin::ZSTD_OK);
        EXPECT_LE(d.result, ravlin::ZSTD_NOMEMORY);
      }
    }
    // A few changes may touch bits that do not affect the content, so not every try has to fail.
    // Of 1000 tries at least 901 must.
    EXPECT_GT(failed, tried * 9 / 10) << level;
  }
}

// A method-93 entry holds the frames as they are: bsdtar, a peer that
// reads such entries, gets the same content from the archive as the
// decoder gets from the entry's data.
TEST(Zstd, ZipEntryOfMethod93) {
  if (!havezstdtool() || !testsupport::exists("/usr/bin/bsdtar")) GTEST_SKIP() << "no zstd or bsdtar";
  TempDir dir;
  const std::string content = textbytes(200000, 31) + randombytes(20000, 32);
  // Two frames in one entry, one with a checksum and one without, so both readers have to go on
  // after the first frame ends.
  const std::string frames = zstdtool(dir, content.substr(0, 150000), {"-19"}) +
                             zstdtool(dir, content.substr(150000), {"-1", "--no-check"});
  testsupport::ZipBuilder zb;
  testsupport::LocalSpec l;
  l.name = "entry.bin";
  l.needed = 63;
  l.method = 93;
  // The CRC and the size describe the content, while compsize counts the bytes of both frames.
  l.crc = testsupport::refcrc32(content);
  l.compsize = static_cast<std::uint32_t>(frames.size());
  l.size = static_cast<std::uint32_t>(content.size());
  zb.local(l).raw(frames);
  // The central record repeats the local header's values, so the two agree on the entry.
  testsupport::CentralSpec c;
  c.name = l.name;
  c.needed = l.needed;
  c.method = l.method;
  c.crc = l.crc;
  c.compsize = l.compsize;
  c.size = l.size;
  zb.centrals().push_back(c);
  ASSERT_TRUE(testsupport::writefile(dir.file("z.zip"), zb.finish()));
  const auto r = testsupport::run("/usr/bin/bsdtar", {"-xOf", dir.file("z.zip")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.out == content);
  const Decoded d = decode(frames, content.size(), 8192);
  ASSERT_EQ(d.result, ravlin::ZSTD_OK);
  EXPECT_TRUE(d.out == content);
}

#ifdef HAVE_LIBZSTD
std::string libcompress(const std::string& content, int level, int windowlog, bool checksum,
                        bool pledged) {
  ZSTD_CCtx* c = ZSTD_createCCtx();
  EXPECT_NE(c, nullptr);
  ZSTD_CCtx_setParameter(c, ZSTD_c_compressionLevel, level);
  // A window log of 0 leaves the window to the level.
  if (windowlog) ZSTD_CCtx_setParameter(c, ZSTD_c_windowLog, windowlog);
  ZSTD_CCtx_setParameter(c, ZSTD_c_checksumFlag, checksum ? 1 : 0);
  if (pledged) ZSTD_CCtx_setPledgedSrcSize(c, content.size());
  // Room for the worst case lets a single call with ZSTD_e_end finish the frame. It returns 0 only
  // when nothing is left to flush, and ob.pos is then the frame's length.
  std::string out(ZSTD_compressBound(content.size()), '\0');
  ZSTD_outBuffer ob{out.data(), out.size(), 0};
  ZSTD_inBuffer ib{content.data(), content.size(), 0};
  const std::size_t r = ZSTD_compressStream2(c, &ob, &ib, ZSTD_e_end);
  EXPECT_EQ(r, 0u) << ZSTD_getErrorName(r);
  ZSTD_freeCCtx(c);
  out.resize(ob.pos);
  return out;
}

TEST(Zstd, FramesOfLibzstd) {
  struct Setting {
    int level, windowlog;
    bool checksum, pledged;
  };
  const std::vector<Setting> settings = {
      {1, 0, true, true},   {3, 0, false, false}, {19, 0, true, false}, {22, 0, true, true},
      {-5, 0, true, true},  {5, 10, true, false}, {12, 16, true, true},  {3, 17, false, false},
      {19, 19, true, false},
  };
  // Random bytes over and over: long matches at long offsets, which run
  // across the seam where a lap of the window ends.
  std::string repeated;
  // The repeats lie 300000 bytes apart: out of reach for a window of 2^17 bytes, within reach for
  // one of 2^19.
  const std::string unit = randombytes(300000, 23);
  for (int i = 0; i < 8; ++i) repeated += unit;
  // Runs of every short period and many lengths between random bytes:
  // matches at offsets below 16, whose copies repeat a pattern.
  std::string periodic;
  for (unsigned round = 0; round < 40; ++round) {
    for (unsigned period = 1; period < 16; ++period) {
      // Seeds differ for every round and period, since period stays below 16. They end at 739,
      // below the 901 where those of the separators begin.
      const std::string unit = randombytes(period, 100 + round * 16 + period);
      // Runs are 3 to 92 bytes long. Round 0 with period 1 gives 3 + 5 = 8 copies of one byte.
      for (unsigned i = 0; i < 3 + (round * 7 + period * 5) % 90; ++i) periodic += unit[i % period];
      periodic += randombytes(5 + period, 900 + round * 16 + period);
    }
  }
  const std::vector<std::string> contents = {"",       "a",          textbytes(400000, 21), randombytes(70000, 22),
                                             repetitive(2500000), std::string(300000, '\0'), repeated, periodic};
  for (const auto& s : settings) {
    for (const auto& content : contents) {
      const std::string frame = libcompress(content, s.level, s.windowlog, s.checksum, s.pledged);
      // The exact size is declared, so a single byte too many would end in ZSTD_TOOBIG.
      const Decoded d = decode(frame, content.size(), 65536);
      ASSERT_EQ(d.result, ravlin::ZSTD_OK) << "level " << s.level << " wlog " << s.windowlog
                                           << " size " << content.size();
      ASSERT_TRUE(d.out == content);
    }
  }
}
#endif

}  // namespace
