// Deflating one piece of a longer stream: pieces made apart, each after
// the end of the one before, join into one stream every reader reads.
#include <gtest/gtest.h>

#include <cstring>
#include <span>
#include <string>
#include <string_view>

#include "archiver/deflate/deflate.h"
#include "memdeflate.h"
#include "support/support.h"

namespace {

using namespace deflatetest;

struct PieceIn {
  std::string_view bytes;
  std::size_t at = 0;
};

long readpiece(arvik::DeflateInput& input, std::span<unsigned char> buffer) {
  auto& in = *static_cast<PieceIn*>(input.context);
  std::size_t n = std::min(buffer.size(), in.bytes.size() - in.at);
  std::memcpy(buffer.data(), in.bytes.data() + in.at, n);
  in.at += n;
  return static_cast<long>(n);
}

void append(ByteSink& sink, std::span<const unsigned char> data) {
  static_cast<std::string*>(sink.context)->append(reinterpret_cast<const char*>(data.data()), data.size());
}

// data[from, to) deflated as a piece after data[0, from).
std::string piece(arvik::ArchiverState& st, std::string_view data, std::size_t from, std::size_t to, bool final,
                  int level) {
  std::string out;
  PieceIn in{data.substr(from, to - from)};
  st.deflate.input = arvik::DeflateInput{readpiece, nullptr, &in};
  st.deflate.output = ByteSink{append, &out};
  std::uint16_t flags = 0;
  std::uint16_t attributes = arvik::TEXT_UNGUESSED;
  auto history = std::span<const unsigned char>(reinterpret_cast<const unsigned char*>(data.data()), from);
  arvik::deflatepiece(st.deflate, level, history, final, flags, attributes);
  EXPECT_EQ(st.deflate.failure, arvik::DEFLATE_OK);
  return out;
}

// Every strategy, with pieces of every kind of length: one shorter than a
// match, one shorter than the window, several windows long; the joined
// pieces are one stream, and each open piece ends with an empty stored
// block on a byte boundary.
TEST(DeflatePiece, PiecesJoinIntoOneStreamAtEveryLevel) {
  const std::string data = textbytes(150000, 3) + binarybytes(100000, 4) + randombytes(40000, 5) + "xy" +
                           textbytes(70000, 6);
  const std::size_t cuts[] = {0, 90000, 90002, 120000, 250000, 290002, data.size()};
  auto st = newstate();
  for (int level = 1; level <= 9; ++level) {
    std::string joined;
    for (std::size_t i = 0; i + 1 < std::size(cuts); ++i) {
      const bool final = i + 2 == std::size(cuts);
      std::string p = piece(*st, data, cuts[i], cuts[i + 1], final, level);
      if (!final) {
        ASSERT_GE(p.size(), 4u);
        EXPECT_EQ(p.substr(p.size() - 4), std::string("\0\0\xFF\xFF", 4)) << level << " piece " << i;
      }
      joined += p;
    }
    Inflated back = pythoninflate(joined);
    ASSERT_TRUE(back.ok) << level << ": " << back.data;
    EXPECT_TRUE(back.data == data) << level;
  }
}

// Matches reach back into the history: text that repeats the piece before
// costs next to nothing, and the history itself is never emitted.
TEST(DeflatePiece, HistoryIsReachedButNotEmitted) {
  const std::string text = textbytes(30000, 9);
  const std::string data = text + text;
  auto st = newstate();
  const std::string after = piece(*st, data, text.size(), data.size(), true, 6);
  const std::string alone = piece(*st, text, 0, text.size(), true, 6);
  EXPECT_LT(after.size() * 8, alone.size());
  // Inflated with the history as its dictionary, the piece gives its bytes.
  testsupport::RunOptions opts;
  opts.input = text + after;
  auto res = testsupport::python(
      "import sys, zlib\n"
      "d = sys.stdin.buffer.read(); n = int(sys.argv[1])\n"
      "o = zlib.decompressobj(-15, zdict=d[:n])\n"
      "sys.stdout.buffer.write(o.decompress(d[n:]))\n",
      {std::to_string(text.size())}, opts);
  ASSERT_EQ(res.status, 0) << res.err;
  EXPECT_TRUE(res.out == text);
}

// A piece's bytes depend on the piece and its history alone, not on what
// the compressor did before: the same short and long pieces after runs of
// other data, at the strategies' levels.
TEST(DeflatePiece, BytesDoNotDependOnEarlierRuns) {
  const std::string data = textbytes(200000, 11) + binarybytes(50000, 12);
  const std::string other = randombytes(120000, 13) + textbytes(9000, 14);
  for (int level : {1, 4, 6, 9}) {
    for (auto [from, to] : {std::pair<std::size_t, std::size_t>{100000, 100005}, {100000, 250000}}) {
      auto fresh = newstate();
      const std::string once = piece(*fresh, data, from, to, to == data.size(), level);
      auto used = newstate();
      piece(*used, other, 0, other.size(), true, level);
      piece(*used, other, 60000, 60100, false, level);
      EXPECT_TRUE(piece(*used, data, from, to, to == data.size(), level) == once) << level << " " << to;
    }
  }
}

}  // namespace
