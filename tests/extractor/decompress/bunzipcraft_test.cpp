// bzip2 blocks built field by field: a small encoder here (run-length
// step, a sort of all rotations, move-to-front and runs of zeros, codes of
// one length) writes valid blocks, and each field the decoder must check
// is set out of its range in turn.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "extractor/decompress/bunzip.h"
#include "extractor/decompress/bzcrc.h"

using namespace ravlin;

namespace {

// Writes bits most significant first, as bzip2 reads them.
class MsbWriter {
 public:
  void bits(std::uint64_t value, unsigned n) {
    // Bits of value above the lowest n are dropped, and n of 0 writes nothing; the code length
    // cases below use both.
    for (unsigned i = n; i-- > 0;) bit((value >> i) & 1);
  }
  void bit(unsigned b) {
    // count_ is the number of bits used in the last byte, and 0 means a new byte is needed. The
    // unused bits of the final byte stay 0.
    if (count_ == 0) data_.push_back(0);
    if (b) data_.back() = static_cast<char>(data_.back() | (0x80 >> count_));
    count_ = (count_ + 1) & 7;
  }
  const std::string& data() const { return data_; }

 private:
  std::string data_;
  unsigned count_ = 0;
};

// Fields to set out of their range; unset ones are what the content needs.
struct Craft {
  std::optional<std::uint32_t> origin;
  // Two is the lowest valid number. All tables are written alike, so which one a selector picks
  // does not change the decoding.
  unsigned groups = 2;
  std::optional<unsigned> selectorcount;
  unsigned selectorindex = 0;            // the unary move-to-front index of every selector
  std::optional<unsigned> lengthstart;   // every code this long instead
  std::vector<unsigned> extrasymbols;    // coded before the end of block
  bool nosymbols = false;                // the end of block alone
  bool randomised = false;
  bool nomap = false;
  char level = '9';
};

// Stops each run at 259, as a count byte holds 255 beyond the first four. 300 equal bytes become
// four and a count of 255, then four and a count of 37; a run of exactly four still gets a count
// of 0.
std::string runlength(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size();) {
    std::size_t n = 1;
    while (i + n < s.size() && s[i + n] == s[i] && n < 259) ++n;
    out.append(std::min<std::size_t>(n, 4), s[i]);
    if (n >= 4) out += static_cast<char>(n - 4);
    i += n;
  }
  return out;
}

std::string crafted(const std::string& content, const Craft& c = {}) {
  const std::string block = runlength(content);
  const std::size_t n = block.size();
  std::vector<std::size_t> rot(n);
  for (std::size_t i = 0; i < n; ++i) rot[i] = i;
  // Bytes compare as unsigned, since char may be signed. Repeating content has equal rotations;
  // their order is free because they end in the same byte.
  std::sort(rot.begin(), rot.end(), [&](std::size_t a, std::size_t b) {
    for (std::size_t k = 0; k < n; ++k) {
      const auto x = static_cast<unsigned char>(block[(a + k) % n]);
      const auto y = static_cast<unsigned char>(block[(b + k) % n]);
      if (x != y) return x < y;
    }
    return false;
  });
  std::uint32_t origin = 0;
  std::string last;
  for (std::size_t i = 0; i < n; ++i) {
    if (rot[i] == 0) origin = static_cast<std::uint32_t>(i);
    // The last column holds the byte before each rotation's start, and adding n first keeps start
    // 0 from going below zero. For "ba" the sorted starts are 1 and 0, which gives the column "ba"
    // and origin 1.
    last += block[(rot[i] + n - 1) % n];
  }
  bool inuse[256] = {};
  for (char ch : block) inuse[static_cast<unsigned char>(ch)] = true;
  std::vector<unsigned char> mtf;
  for (unsigned b = 0; b < 256; ++b)
    if (inuse[b]) mtf.push_back(static_cast<unsigned char>(b));
  // Two run symbols, one for each list index from 1 up, and the end of block: k bytes in use make
  // k + 2 symbols, the last being the end.
  const unsigned symbols = static_cast<unsigned>(mtf.size()) + 2;
  std::vector<unsigned> coded;
  std::uint32_t zeros = 0;
  // Writes a run of zeros lowest digit first, where symbol 0 counts 1 and symbol 1 counts 2,
  // doubled at each place. A run of 5 gives 0, then 1: 1 + 2 * 2.
  auto flushzeros = [&] {
    while (zeros > 0) {
      coded.push_back((zeros & 1) ? 0 : 1);
      zeros = (zeros - ((zeros & 1) ? 1 : 2)) / 2;
    }
  };
  for (char ch : last) {
    const auto at = static_cast<unsigned>(std::find(mtf.begin(), mtf.end(), static_cast<unsigned char>(ch)) - mtf.begin());
    if (at == 0) {
      ++zeros;
      continue;
    }
    flushzeros();
    // Index 0 went into the run count, so index 1 becomes symbol 2, clear of the two run symbols.
    coded.push_back(at + 1);
    mtf.erase(mtf.begin() + at);
    mtf.insert(mtf.begin(), static_cast<unsigned char>(ch));
  }
  flushzeros();
  if (c.nosymbols) coded.clear();
  for (unsigned s : c.extrasymbols) coded.push_back(s);
  coded.push_back(symbols - 1);

  // The shortest length with room for all symbols. As every code has the same length, the
  // canonical code of a symbol is its own number, so the symbols can be written below without a
  // code table.
  unsigned width = 1;
  while ((1u << width) < symbols) ++width;
  const auto* p = reinterpret_cast<const unsigned char*>(content.data());
  const std::uint32_t crc = bzcrcupdate(0, {p, content.size()});
  MsbWriter w;
  w.bits(0x425a68, 24);
  w.bits(static_cast<unsigned char>(c.level), 8);
  w.bits(0x314159265359, 48);
  w.bits(crc, 32);
  w.bit(c.randomised);
  w.bits(c.origin.value_or(origin), 24);
  // A two-level map: one bit for each range of 16 byte values, then 16 bits for each range in use.
  // 'a', 0x61, sets 0x0200 here and 0x4000 in its range's map. With nomap no range is marked, so
  // no second-level map follows.
  unsigned ranges = 0;
  for (unsigned r = 0; r < 16; ++r)
    for (unsigned b = 0; b < 16; ++b)
      if (inuse[r * 16 + b] && !c.nomap) ranges |= 0x8000u >> r;
  w.bits(ranges, 16);
  for (unsigned r = 0; r < 16; ++r) {
    if ((ranges & (0x8000u >> r)) == 0) continue;
    unsigned m = 0;
    for (unsigned b = 0; b < 16; ++b)
      if (inuse[r * 16 + b]) m |= 0x8000u >> b;
    w.bits(m, 16);
  }
  w.bits(c.groups, 3);
  // One selector serves 50 symbols, rounded up: 51 symbols take two.
  const unsigned selectors = c.selectorcount.value_or(static_cast<unsigned>((coded.size() + 49) / 50));
  w.bits(selectors, 15);
  for (unsigned i = 0; i < selectors; ++i) {
    for (unsigned j = 0; j < c.selectorindex; ++j) w.bit(1);
    w.bit(0);
  }
  const unsigned length = c.lengthstart.value_or(width);
  for (unsigned g = 0; g < c.groups; ++g) {
    w.bits(length, 5);
    // A 0 bit ends a symbol's length without changing it, so all symbols keep the starting length.
    for (unsigned s = 0; s < symbols; ++s) w.bit(0);
  }
  for (unsigned s : coded) w.bits(s, length);
  w.bits(0x177245385090, 48);
  // The stream CRC combines the block CRCs from a start of 0, so with a single block it equals
  // that block's.
  w.bits(crc, 32);
  return w.data();
}

struct Out {
  int result;
  std::string bytes;
};

void append(ByteSink& sink, std::span<const unsigned char> data) {
  static_cast<std::string*>(sink.context)->append(reinterpret_cast<const char*>(data.data()), data.size());
}

Out decode(const std::string& data, std::uint64_t declared = std::numeric_limits<std::uint64_t>::max()) {
  static auto* st = new BunzipState;
  Out o{-1, {}};
  ByteSink sink{append, &o.bytes};
  ByteSource source = memorysource({reinterpret_cast<const unsigned char*>(data.data()), data.size()});
  o.result = bunzip(*st, source, sink, declared);
  return o;
}

}  // namespace

TEST(BunzipCraft, BlocksOfTheEncoderHereDecode) {
  // Covers a run too short for a count byte, ordinary text, a run longer than one group, and zero
  // bytes at the end.
  for (const std::string& s : {std::string("aaa"), std::string("abracadabra"), std::string(300, 'x') + "yz",
                               std::string("banana bandana") + std::string(7, '\0')}) {
    const Out o = decode(crafted(s));
    EXPECT_EQ(o.result, BUNZIP_OK) << s;
    EXPECT_EQ(o.bytes, s);
  }
}

TEST(BunzipCraft, EveryFieldOutOfRangeIsBadData) {
  const std::string text = "abracadabra, the selectors change every fifty symbols";
  struct Case {
    const char* what;
    Craft craft;
    int result;
  };
  auto with = [](auto set) {
    Craft c;
    set(c);
    return c;
  };
  // The text is 53 bytes with 20 values in use, so valid origins end at 52, and its 22 symbols
  // take five bits, which leaves 31 unassigned. One selector is too few only while the text codes
  // to more than 50 symbols. Seventeen run digits of 1 add 262142 bytes, too many for level 1 but
  // not for level 9, hence the level; forty digits of 0 exceed 32 bits.
  const std::vector<Case> cases = {
      {"origin at the end", with([](Craft& c) { c.origin = 53; }), BUNZIP_BADDATA},
      {"origin far out", with([](Craft& c) { c.origin = 0xffffff; }), BUNZIP_BADDATA},
      {"one table", with([](Craft& c) { c.groups = 1; }), BUNZIP_BADDATA},
      {"seven tables", with([](Craft& c) { c.groups = 7; }), BUNZIP_BADDATA},
      {"six tables", with([](Craft& c) { c.groups = 6; c.selectorindex = 5; }), BUNZIP_OK},
      {"no selectors", with([](Craft& c) { c.selectorcount = 0; }), BUNZIP_BADDATA},
      {"too few selectors", with([](Craft& c) { c.selectorcount = 1; }), BUNZIP_BADDATA},
      {"more selectors than used", with([](Craft& c) { c.selectorcount = 32767; }), BUNZIP_OK},
      {"a selector past the tables", with([](Craft& c) { c.selectorindex = 2; }), BUNZIP_BADDATA},
      {"code length 0", with([](Craft& c) { c.lengthstart = 0; }), BUNZIP_BADDATA},
      {"code length 21", with([](Craft& c) { c.lengthstart = 21; }), BUNZIP_BADDATA},
      {"code length 20", with([](Craft& c) { c.lengthstart = 20; }), BUNZIP_OK},
      {"over-subscribed code", with([](Craft& c) { c.lengthstart = 1; }), BUNZIP_BADDATA},
      {"no byte in use", with([](Craft& c) { c.nomap = true; }), BUNZIP_BADDATA},
      {"a symbol past the alphabet", with([](Craft& c) { c.extrasymbols = {31}; }), BUNZIP_BADDATA},
      {"a run past the block", with([](Craft& c) { c.extrasymbols = std::vector<unsigned>(17, 1); c.level = '1'; }),
       BUNZIP_BADDATA},
      {"a run past every block", with([](Craft& c) { c.extrasymbols = std::vector<unsigned>(40, 0); }),
       BUNZIP_BADDATA},
      {"randomised", with([](Craft& c) { c.randomised = true; }), BUNZIP_RANDOMISED},
  };
  for (const auto& c : cases) {
    const Out o = decode(crafted(text, c.craft));
    EXPECT_EQ(o.result, c.result) << c.what;
    // Unusual but valid fields must leave the content unchanged, not just avoid an error.
    if (c.result == BUNZIP_OK) {
      EXPECT_EQ(o.bytes, text) << c.what;
    }
  }
}

TEST(BunzipCraft, AnEmptyBlockIsBadData) {
  // Its first symbol ends it: no byte for the origin to point at.
  Craft c;
  c.nosymbols = true;
  EXPECT_EQ(decode(crafted("q", c)).result, BUNZIP_BADDATA);
}

TEST(BunzipCraft, ARunPastTheDeclaredSizeIsTooMuch) {
  // 4 + 255 bytes from five, then again: the block alone shows 518 bytes
  // coming, past a declared 300.
  const std::string s(518, 'r');
  EXPECT_EQ(decode(crafted(s), s.size()).result, BUNZIP_OK);
  // The block is only ten bytes, well within what 300 bytes may need, so the excess shows while
  // runs expand: 259 bytes from the first group, then 41 from the second before the limit.
  const Out o = decode(crafted(s), 300);
  EXPECT_EQ(o.result, BUNZIP_TOOMUCH);
  EXPECT_EQ(o.bytes, s.substr(0, 300));
}
