// What the compressor decides: stored entry, stored block, fixed or dynamic
// codes, the text guess, the level's flag bits, the matches it may and may
// not use, and the window's slides.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "archiver/deflate/bitwriter.h"
#include "archiver/deflate/deflate.h"
#include "archiver/deflate/matcher.h"
#include "archiver/compress/packentry.h"
#include "archiver/deflate/trees.h"
#include "memdeflate.h"
#include "support/support.h"

namespace {

using namespace deflatetest;

// A sequence over the k symbols first, first + 1, ... in which no three
// consecutive bytes occur twice (a de Bruijn sequence of order 3, opened
// out), so it holds no match at all.
std::string nomatches(unsigned k, unsigned char first) {
  std::vector<unsigned> a(3 * k, 0);
  std::string seq;
  auto db = [&](auto& self, unsigned t, unsigned p) -> void {
    if (t > 3) {
      if (3 % p == 0) {
        for (unsigned j = 1; j <= p; ++j) seq += static_cast<char>(first + a[j]);
      }
      return;
    }
    a[t] = a[t - p];
    self(self, t + 1, p);
    for (unsigned j = a[t - p] + 1; j < k; ++j) {
      a[t] = j;
      self(self, t + 1, t);
    }
  };
  db(db, 1, 1);
  return seq + seq.substr(0, 2);
}

std::size_t countitems(const std::vector<std::string>& syms, const std::string& prefix) {
  return static_cast<std::size_t>(std::count_if(syms.begin(), syms.end(),
                                                [&](const std::string& s) { return s.rfind(prefix, 0) == 0; }));
}

TEST(Blocks, IncompressibleInputBecomesStoredEntryOnlyWhenOutputSeeks) {
  auto st = newstate();
  std::string in = randombytes(5000, 1);
  MemoryRun seek;
  seek.seekable = true;
  for (int level : {1, 6, 9}) {
    Deflated d = deflatememory(*st, in, level, seek);
    EXPECT_EQ(d.method, 0);
    EXPECT_TRUE(d.data == in) << "the entry's data are the bytes themselves, no block header";
    EXPECT_EQ(d.result, in.size());

    // A pipe cannot be rewritten: the entry stays deflated, in one stored
    // block with LEN and NLEN.
    Deflated p = deflatememory(*st, in, level);
    EXPECT_EQ(p.method, 8);
    ASSERT_EQ(p.data.size(), in.size() + 5);
    EXPECT_EQ(static_cast<unsigned char>(p.data[0]), 0x01);  // last block, type 0
    EXPECT_EQ(static_cast<unsigned char>(p.data[1]) | static_cast<unsigned char>(p.data[2]) << 8, 5000);
    EXPECT_EQ(static_cast<unsigned char>(p.data[3]) | static_cast<unsigned char>(p.data[4]) << 8, 5000 ^ 0xFFFF);
    EXPECT_TRUE(p.data.substr(5) == in);
    EXPECT_EQ(p.result, p.data.size());
  }
  // Compressible input on a seekable output, and incompressible input of
  // several blocks, stay deflated.
  EXPECT_EQ(deflatememory(*st, textbytes(5000, 2), 6, seek).method, 8);
  Deflated big = deflatememory(*st, randombytes(100000, 3), 6, seek);
  EXPECT_EQ(big.method, 8);
  EXPECT_EQ(big.result, big.data.size());
  auto syms = pythonsymbols(big.data);
  EXPECT_GE(countitems(syms, "B 0"), 3u) << "incompressible blocks are stored blocks";
}

TEST(Blocks, TextGuessFromTheFirstBlocksLiterals) {
  auto st = newstate();
  // 514 text literals; binary literals up to a quarter of that (128) still
  // make text, 129 make binary. Neither part holds a match.
  std::string text = nomatches(8, 'a');
  std::string binary = nomatches(8, 0x80);
  std::string low = nomatches(7, 0x00);
  ASSERT_EQ(text.size(), 514u);
  struct Row {
    std::string data;
    std::uint16_t intattr;
  };
  std::vector<Row> rows = {
      {text, 1},
      {text + binary.substr(0, 128), 1},
      {text + binary.substr(0, 129), 0},
      {text + low.substr(0, 129), 0},  // bytes 0-6 count as binary too
      {binary, 0},
      {textbytes(20000, 4), 1},
      {binarybytes(20000, 5), 0},
      {"tab\tand newline\n\x7f", 1},
  };
  for (const Row& r : rows) {
    for (int level : {1, 6}) {
      Deflated d = deflatememory(*st, r.data, level);
      EXPECT_EQ(d.intattr, r.intattr) << r.data.size() << " bytes, level " << level;
    }
  }
  auto syms = pythonsymbols(deflatememory(*st, text + binary.substr(0, 129), 6).data);
  EXPECT_EQ(countitems(syms, "M "), 0u);
  // Only the first block counts: a long text, then binary data.
  std::string mixed = textbytes(3 << 20, 7) + randombytes(200000, 8);
  EXPECT_EQ(deflatememory(*st, mixed, 6).intattr, 1);
}

TEST(Blocks, LevelFlagBits) {
  auto st = newstate();
  const std::uint16_t expected[10] = {0, 0x04, 0x04, 0, 0, 0, 0, 0, 0x02, 0x02};
  for (int level = 1; level <= 9; ++level) {
    EXPECT_EQ(deflatememory(*st, "some data", level).flags, expected[level]) << "level " << level;
  }
}

TEST(Blocks, RepeatedByteIsTwoLiteralsThenLongestMatches) {
  auto st = newstate();
  // The string at window position 0 is no match source, so the first match
  // starts at position 2 with distance 1; length 258 is symbol 285 and 224
  // symbol 283. The quick strategy does not insert the strings inside a
  // match longer than lazylen, so its later matches reach back to
  // position 2.
  const std::vector<std::string> lazy = {"B 1 1", "L 113", "L 113", "M 258 1 285", "M 258 1 285", "M 258 1 285",
                                         "M 224 1 283"};
  const std::vector<std::string> quick = {"B 1 1", "L 113", "L 113", "M 258 1 285", "M 258 258 285",
                                          "M 258 258 285", "M 224 258 283"};
  for (int level : {1, 3, 4, 9}) {
    auto syms = pythonsymbols(deflatememory(*st, std::string(1000, 'q'), level).data);
    EXPECT_EQ(syms, level <= 3 ? quick : lazy) << "level " << level;
  }
}

TEST(Blocks, StringOnlyAtPositionZeroIsCodedAsLiterals) {
  auto st = newstate();
  std::string filler = nomatches(5, 'a');
  // "WXY" occurs again only at the very end, where "XY" has no third byte.
  std::string in = "WXY" + filler + "WXY";
  for (int level : {1, 6}) {
    auto syms = pythonsymbols(deflatememory(*st, in, level).data);
    EXPECT_EQ(countitems(syms, "M "), 0u);
    EXPECT_EQ(countitems(syms, "L "), in.size());
    // A third copy does match the second.
    auto again = pythonsymbols(deflatememory(*st, in + "WXY", level).data);
    EXPECT_EQ(countitems(again, "M 3 3 "), 1u);
  }
}

TEST(Blocks, LazyStrategyDropsThreeByteMatchesFarBack) {
  auto st = newstate();
  // "KQZ" again 5000 and then 3000 bytes later, each time followed by a
  // different digit; the lowercase filler cannot extend or imitate it.
  auto filler = [](std::size_t n, std::uint32_t seed) {
    std::string f = randombytes(n, seed);
    for (auto& c : f) c = static_cast<char>('a' + static_cast<unsigned char>(c) % 26);
    return f;
  };
  std::string in = "##KQZ1" + filler(4996, 11) + "KQZ2" + filler(2996, 12) + "KQZ3" + filler(50, 13);
  auto hasmatch = [&](const std::vector<std::string>& syms, std::size_t length, std::size_t distance) {
    std::string want = "M " + std::to_string(length) + " " + std::to_string(distance) + " ";
    return countitems(syms, want) != 0;
  };
  for (int level : {4, 6, 9}) {
    auto lazy = pythonsymbols(deflatememory(*st, in, level).data);
    EXPECT_FALSE(hasmatch(lazy, 3, 5000)) << "more than 4096 back, level " << level;
    EXPECT_TRUE(hasmatch(lazy, 3, 3000)) << "level " << level;
  }
  for (int level : {1, 3}) {
    auto quick = pythonsymbols(deflatememory(*st, in, level).data);
    EXPECT_TRUE(hasmatch(quick, 3, 5000)) << "the quick strategy keeps them, level " << level;
  }
}

TEST(Blocks, CodeChoices) {
  auto st = newstate();
  // Literals only, from eight byte values: dynamic codes, whose distance
  // code is still described, as two 1-bit codes.
  auto syms = pythonsymbols(deflatememory(*st, nomatches(8, 'a'), 6).data);
  ASSERT_GE(syms.size(), 2u);
  EXPECT_EQ(countitems(syms, "M "), 0u);
  EXPECT_EQ(syms[0], "B 2 1");
  EXPECT_EQ(syms[1], "D 1 1");
  // A short text: the fixed codes are cheaper than describing codes.
  EXPECT_EQ(pythonsymbols(deflatememory(*st, "hello, hello, hello world", 6).data)[0], "B 1 1");
  // A long skewed text: dynamic codes.
  EXPECT_EQ(pythonsymbols(deflatememory(*st, textbytes(50000, 14), 6).data)[0], "B 2 1");
}

// Symbols per block, all blocks but the last.
std::vector<std::size_t> blocksizes(const std::vector<std::string>& syms) {
  std::vector<std::size_t> sizes;
  std::size_t symbols = 0;
  for (std::size_t i = 0; i < syms.size(); ++i) {
    if (syms[i][0] == 'B') {
      if (i != 0) sizes.push_back(symbols);
      symbols = 0;
    } else if (syms[i][0] != 'D') {
      ++symbols;
    }
  }
  return sizes;
}

TEST(Blocks, EarlyBlockEndOnlyAboveLevelTwo) {
  auto st = newstate();
  // Two fresh literals, then 100 bytes seen just before: few matches but a
  // tiny estimate, so above level 2 the check every 4096 symbols ends the
  // block; levels 1 and 2 end blocks only on full buffers (32767 symbols,
  // or 32768 matches).
  std::string chunk = randombytes(100, 17);
  for (auto& c : chunk) c = static_cast<char>('a' + static_cast<unsigned char>(c) % 26);
  std::string pairs = randombytes(80000, 18);
  std::string in;
  for (std::size_t i = 0; in.size() < 1500000; i += 2) in += pairs.substr(i % 80000, 2) + chunk;
  for (int level : {1, 2}) {
    auto sizes = blocksizes(pythonsymbols(deflatememory(*st, in, level).data));
    ASSERT_FALSE(sizes.empty());
    for (std::size_t n : sizes) EXPECT_EQ(n, 32767u) << "level " << level;
  }
  for (int level : {3, 6}) {
    auto sizes = blocksizes(pythonsymbols(deflatememory(*st, in, level).data));
    ASSERT_FALSE(sizes.empty());
    for (std::size_t n : sizes) EXPECT_EQ(n % 4096, 0u) << "level " << level;
    EXPECT_LT(sizes[0], 32767u);
  }
}

TEST(Window, OneDotPerSlideUnderVerbose) {
  auto st = newstate();
  struct Row {
    std::size_t size;
    int verbosity;
    std::size_t dots;
  };
  // The window slides each time the position reaches 65274 with input
  // still to come: an input of 65536 + k * 32768 bytes slides k + 1 times.
  const Row rows[] = {{65000, 1, 0}, {65536, 1, 1}, {65536 + 3 * 32768, 1, 4}, {65536 + 3 * 32768, 0, 0}};
  for (const Row& r : rows) {
    MemoryRun how;
    how.verbosity = r.verbosity;
    std::string in = textbytes(r.size, 16);
    testing::internal::CaptureStderr();
    Deflated d = deflatememory(*st, in, 6, how);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, std::string(r.dots, '.')) << r.size;
    Inflated back = pythoninflate(d.data);
    EXPECT_TRUE(back.ok && back.data == in);
  }
}

// The compressor reports a level outside 1 to 9 in its record, before it
// reads or writes anything; the archiver's driver turns that into an
// internal error.
TEST(Matcher, BadLevelIsAnInternalError) {
  for (int level : {0, 10}) {
    auto st = newstate();
    Deflated d = deflatememory(*st, "some input", level);
    EXPECT_EQ(d.failure, arvik::DEFLATE_BADLEVEL) << level;
    EXPECT_EQ(d.result, 0u) << level;
    EXPECT_TRUE(d.data.empty()) << level;
    EXPECT_EQ(d.flags, 0) << level;
    EXPECT_EXIT(
        {
          auto run = newstate();
          run->options.deflatelevel = level;
          arvik::ArchiveEntry entry;
          int method = 8;
          arvik::deflatefile(*run, entry, stdout, method);
        },
        testing::ExitedWithCode(5), "bad pack level");
  }
  auto st = newstate();
  EXPECT_EQ(deflatememory(*st, "some input", 9).failure, arvik::DEFLATE_OK);
}

}  // namespace

namespace {

void toflushdeflated(ByteSink& sink, std::span<const unsigned char> data) {
  std::size_t count = data.size();
  arvik::flushdeflated(*static_cast<arvik::ArchiverState*>(sink.context), data.data(), count);
}

void countbytes(ByteSink& sink, std::span<const unsigned char> data) {
  *static_cast<std::size_t*>(sink.context) += data.size();
}

// The bit writer's in-memory mode: the whole stream stays in the caller's
// buffer, and one that is too small is an internal error.
TEST(BitWriter, InMemoryMode) {
  auto st = deflatetest::newstate();
  // Prime the read routine and sinks with a normal run, then drive the
  // core by hand with flushing off.
  deflatetest::deflatememory(*st, "", 6);
  static unsigned char buffer[4096 + arvik::BITWRITERSLACK];
  std::string in = deflatetest::textbytes(12000, 30);
  deflatetest::Deflated reference = deflatetest::deflatememory(*st, in, 6);
  ASSERT_LT(reference.data.size(), 4096u);
  // deflatememory left its reader on an exhausted input; run it again, but
  // with the writer started on the buffer without flushing.
  std::uint16_t flags = 0;
  std::uint16_t attributes = 0xFFFF;
  int method = 8;
  auto run = [&](std::size_t size) {
    deflatetest::rewind(in);
    arvik::DeflateState& d = st->deflate;
    arvik::startbits(d, buffer, size, false);
    arvik::starttrees(d, &attributes, &method);
    arvik::startmatcher(d, 6, &flags);
    return arvik::deflate(d);
  };
  std::uint64_t n = run(4096);
  EXPECT_EQ(n, reference.data.size());
  EXPECT_EQ(st->deflate.bits.outcount, reference.data.size());
  EXPECT_TRUE(std::string(reinterpret_cast<char*>(buffer), st->deflate.bits.outcount) == reference.data);
  // Too small: a full buffer goes to the sink, and the archiver's own has
  // no file to write to.
  st->deflate.output = ByteSink{toflushdeflated, st.get()};
  st->pack.compressout = nullptr;
  EXPECT_EXIT(run(512), testing::ExitedWithCode(5), "output buffer too small for in-memory compression");
  // A stored block that does not fit is the compressor's own failure.
  std::size_t handed = 0;
  st->deflate.output = ByteSink{countbytes, &handed};
  in = deflatetest::randombytes(3000, 31);
  run(1024);
  EXPECT_EQ(st->deflate.failure, arvik::DEFLATE_OUTPUTFULL);
  EXPECT_LE(st->deflate.bits.outcount, 1024u);
}

}  // namespace
