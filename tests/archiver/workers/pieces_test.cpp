// Long inputs in pieces: the same bytes from one worker and from several,
// whatever the reads deliver; one stream, as it always was, up to the
// threshold; a stream every reader reads, with the CRC of the whole input.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <span>
#include <string>

#include "archiver/deflate/deflate.h"
#include "archiver/workers/pieces.h"
#include "support/support.h"

using namespace arvik;

namespace {

struct MemoryIn {
  std::string_view bytes;
  std::size_t at = 0;
  std::size_t chunk = 0;  // largest read; 0 for as asked
  std::uint64_t slides = 0;
};

long readmemory(DeflateInput& input, std::span<unsigned char> buffer) {
  auto& in = *static_cast<MemoryIn*>(input.context);
  std::size_t n = std::min(buffer.size(), in.bytes.size() - in.at);
  if (in.chunk != 0) n = std::min(n, in.chunk);
  std::memcpy(buffer.data(), in.bytes.data() + in.at, n);
  in.at += n;
  return static_cast<long>(n);
}

void countslide(DeflateInput& input) { ++static_cast<MemoryIn*>(input.context)->slides; }

void append(ByteSink& sink, std::span<const unsigned char> data) {
  static_cast<std::string*>(sink.context)->append(reinterpret_cast<const char*>(data.data()), data.size());
}

struct Compressed {
  std::string out;
  PieceOutcome outcome;
  std::uint64_t slides = 0;
  std::uint16_t flags = 0;
  std::uint16_t attributes = TEXT_UNGUESSED;
};

// data compressed at level through deflatepieces, its size given or not
// (or claimed: a file that has changed since it was measured).
Compressed compress(std::string_view data, int level, unsigned workers, bool sizeknown, std::size_t chunk,
                    std::int64_t claimed = -1) {
  Compressed r;
  auto st = std::make_unique<DeflateState>();
  MemoryIn in{data, 0, chunk};
  st->input = DeflateInput{readmemory, countslide, &in};
  st->output = ByteSink{append, &r.out};
  PieceRun run;
  run.workers = workers;
  int method = 8;
  const std::int64_t size = claimed >= 0 ? claimed : sizeknown ? static_cast<std::int64_t>(data.size()) : -1;
  r.outcome = deflatepieces(run, *st, level, size, r.flags, r.attributes, method);
  EXPECT_EQ(method, 8);
  r.slides = in.slides;
  return r;
}

// One stream of data, as the compressor always made it.
Compressed onestream(std::string_view data, int level) {
  Compressed r;
  auto st = std::make_unique<DeflateState>();
  MemoryIn in{data};
  st->input = DeflateInput{readmemory, countslide, &in};
  st->output = ByteSink{append, &r.out};
  int method = 8;
  deflatestream(*st, level, r.flags, r.attributes, method);
  r.slides = in.slides;
  return r;
}

std::string inflated(const std::string& deflated) {
  testsupport::RunOptions opts;
  opts.input = deflated;
  auto res = testsupport::python(
      "import sys, zlib\n"
      "d = zlib.decompressobj(-15)\n"
      "out = d.decompress(sys.stdin.buffer.read())\n"
      "if not d.eof or d.unused_data: sys.exit('not one complete stream')\n"
      "sys.stdout.buffer.write(out)\n",
      {}, opts);
  EXPECT_EQ(res.status, 0) << res.err;
  return res.out;
}

// Text with long repeats and stretches of noise, so that pieces meet
// matches and literals at their edges.
std::string mixed(std::size_t n) {
  std::string s;
  s.reserve(n);
  std::uint32_t x = 2463534242u;
  auto next = [&] { return x ^= x << 13, x ^= x >> 17, x ^= x << 5; };
  while (s.size() < n) {
    if (next() % 4 == 0) {
      for (int i = next() % 3000; i > 0; --i) s.push_back(static_cast<char>(next()));
    } else if (s.size() > 40000 && next() % 2 == 0) {
      s.append(s, s.size() - 1 - next() % 40000, 10 + next() % 400);
    } else {
      s += "line " + std::to_string(next() % 1000) + " of the text\n";
    }
  }
  s.resize(n);
  return s;
}

}  // namespace

TEST(PiecePool, SameBytesFromAnyNumberOfWorkersAndAnyReads) {
  const std::string data = mixed(3 * PIECESIZE + PIECETHRESHOLD + 12345);
  struct Case {
    std::size_t size;
    int level;
  } cases[] = {
      {PIECETHRESHOLD + 1, 6},       // one byte into the second piece past the threshold
      {PIECETHRESHOLD + 2 * PIECESIZE, 1},  // ends with a full piece
      {data.size(), 9},
      {PIECETHRESHOLD + 70000, 4},   // a final piece shorter than the history
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.size << " at " << c.level);
    std::string_view in(data.data(), c.size);
    Compressed one = compress(in, c.level, 1, true, 0);
    EXPECT_TRUE(one.outcome.inpieces);
    EXPECT_EQ(one.outcome.insize, c.size);
    EXPECT_EQ(one.outcome.outsize, one.out.size());
    EXPECT_EQ(one.outcome.crc, testsupport::refcrc32(in));
    for (auto [workers, known, chunk] : {std::tuple{4u, true, std::size_t{0}}, {3u, false, std::size_t{1000}},
                                         {1u, false, std::size_t{65537}}}) {
      Compressed many = compress(in, c.level, workers, known, chunk);
      EXPECT_TRUE(many.out == one.out) << workers << " workers, reads of " << chunk;
      EXPECT_EQ(many.outcome.crc, one.outcome.crc);
      EXPECT_EQ(many.attributes, one.attributes);
      EXPECT_EQ(many.flags, one.flags);
    }
    EXPECT_TRUE(inflated(one.out) == in);
    // As many dots under -v as one stream would show, and a size close to
    // one stream's.
    Compressed whole = onestream(in, c.level);
    EXPECT_EQ(one.slides, whole.slides);
    EXPECT_EQ(one.flags, whole.flags);
    EXPECT_LT(one.out.size(), whole.out.size() + whole.out.size() / 500);
  }
}

// Up to the threshold the stream is the one the compressor always wrote,
// whether the size is known or the input is read to find it out.
TEST(PiecePool, UpToTheThresholdOneStream) {
  const std::string data = mixed(PIECETHRESHOLD);
  for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{70000}, PIECESIZE, data.size()}) {
    std::string_view in(data.data(), size);
    Compressed whole = onestream(in, 6);
    for (bool known : {true, false}) {
      Compressed r = compress(in, 6, 4, known, known ? 0 : 4096);
      EXPECT_FALSE(r.outcome.inpieces) << size;
      EXPECT_TRUE(r.out == whole.out) << size << (known ? " known" : " read");
      EXPECT_EQ(r.outcome.crc, testsupport::refcrc32(in)) << size;
      EXPECT_EQ(r.outcome.insize, size);
      EXPECT_EQ(r.slides, whole.slides) << size;
    }
  }
}

// A file measured above the threshold that has shrunk when it is read:
// pieces of what it gives, or the stream of no bytes when it gives none.
TEST(PiecePool, FileThatShrankBeforeItWasRead) {
  const std::string data = mixed(PIECESIZE + 5000);
  for (std::size_t size : {std::size_t{0}, std::size_t{70000}, data.size()}) {
    std::string_view in(data.data(), size);
    Compressed one = compress(in, 6, 1, true, 0, PIECETHRESHOLD + 1);
    Compressed many = compress(in, 6, 4, true, 0, PIECETHRESHOLD + 1);
    EXPECT_TRUE(one.out == many.out) << size;
    EXPECT_FALSE(one.out.empty()) << size;
    EXPECT_TRUE(inflated(one.out) == in) << size;
    EXPECT_EQ(one.outcome.crc, testsupport::refcrc32(in)) << size;
  }
}
