#include "extractor/decompress/inflate.h"

#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "extractor/extract/output.h"
#include "harness.h"
#include "support/support.h"

#ifdef HAVE_ZLIB
#include <zlib.h>
#endif

using decomptest::BitWriter;
using decomptest::Harness;

namespace {

std::string sampletext(std::size_t n) {
  std::string s;
  for (const char* f : {"/usr/include/stdio.h", "/usr/include/stdlib.h", "/usr/include/string.h",
                        "/usr/include/unistd.h", "/usr/include/fcntl.h", "/usr/include/errno.h"})
    s += testsupport::readfile(f);
  s += decomptest::textbytes(n, 3);
  s.resize(n);
  return s;
}

std::string samplebinary(std::size_t n) {
  std::string s = testsupport::readfile("/proc/self/exe");
  if (s.size() > 65536) s = s.substr(65536);
  while (s.size() < n) s += decomptest::randombytes(n, 9);
  s.resize(n);
  return s;
}

std::string samplerepeat(std::size_t n) {
  std::string s;
  std::mt19937 rng(5);
  while (s.size() < n) {
    switch (rng() % 4) {
      case 0: s.append(1 + rng() % 3000, '\0'); break;
      case 1: s.append(1 + rng() % 600, 'x'); break;
      case 2: {
        const std::string unit = decomptest::randombytes(2 + rng() % 7, rng());
        for (int i = rng() % 200; i >= 0; --i) s += unit;
        break;
      }
      default: s += decomptest::textbytes(1 + rng() % 100, rng()); break;
    }
  }
  s.resize(n);
  return s;
}

struct Sample {
  std::string name;
  std::string data;
};

std::vector<Sample> samples() {
  return {{"text", sampletext(150000)},
          {"binary", samplebinary(150000)},
          {"random", decomptest::randombytes(70000, 1)},
          {"repeat", samplerepeat(150000)},
          {"exact", sampletext(32768)},
          {"exact2", samplerepeat(65536)},
          {"one", "A"},
          {"empty", ""}};
}

// Python's zlib over every sample: every level with every strategy, and
// every window size with several memory levels.
constexpr const char* GENERATE = R"(
import os, sys, zlib
d = sys.argv[1]
names = sys.argv[2:]
strategies = {'default': zlib.Z_DEFAULT_STRATEGY, 'filtered': zlib.Z_FILTERED,
              'huffman': zlib.Z_HUFFMAN_ONLY, 'rle': zlib.Z_RLE, 'fixed': zlib.Z_FIXED}
for n in names:
    data = open(os.path.join(d, n), 'rb').read()
    combos = [(lvl, s, 15, 8) for lvl in range(10) for s in strategies]
    if n in ('text', 'binary', 'repeat'):
        combos += [(lvl, 'default', w, m) for lvl in (1, 6, 9) for w in range(9, 16) for m in (1, 5, 9)]
    for lvl, s, w, m in combos:
        c = zlib.compressobj(lvl, zlib.DEFLATED, -w, m, strategies[s])
        out = c.compress(data) + c.flush()
        open(os.path.join(d, '%s.%d.%s.%d.%d.z' % (n, lvl, s, w, m)), 'wb').write(out)
)";

TEST(Inflate, PythonZlibStreamsOfEveryKind) {
  testsupport::TempDir dir;
  const auto all = samples();
  std::vector<std::string> args = {dir.path()};
  for (const auto& s : all) {
    ASSERT_TRUE(testsupport::writefile(dir.file(s.name), s.data));
    args.push_back(s.name);
  }
  const auto r = testsupport::python(GENERATE, args);
  if (r.status != 0) GTEST_SKIP() << "python3 with zlib not available: " << r.err;

  Harness h;
  int streams = 0;
  DIR* dp = opendir(dir.path().c_str());
  ASSERT_NE(dp, nullptr);
  while (dirent* de = readdir(dp)) {
    const std::string f = de->d_name;
    if (f.size() < 2 || f.substr(f.size() - 2) != ".z") continue;
    const std::string name = f.substr(0, f.find('.'));
    const auto it = std::find_if(all.begin(), all.end(), [&](const Sample& s) { return s.name == name; });
    ASSERT_NE(it, all.end());
    ASSERT_EQ(h.inflate(testsupport::readfile(dir.file(f))), 0) << f;
    ASSERT_EQ(h.out.size(), it->data.size()) << f;
    ASSERT_TRUE(h.out == it->data) << f;
    EXPECT_TRUE(h.notes.empty()) << f;
    // Full windows are handed over whole, in order.
    for (std::size_t i = 0; i + 1 < h.handovers.size(); ++i) ASSERT_EQ(h.handovers[i], 32768u) << f;
    ++streams;
  }
  closedir(dp);
  EXPECT_GT(streams, 400);
}

// Fixed-code symbols (RFC 1951, 3.2.6).
void fixedsym(BitWriter& w, unsigned s) {
  if (s < 144) w.code(0x30 + s, 8);
  else if (s < 256) w.code(0x190 + s - 144, 9);
  else if (s < 280) w.code(s - 256, 7);
  else w.code(0xc0 + s - 280, 8);
}

// A fixed-code match: length code with its extra bits, distance code with
// its extra bits (distance codes are 5 bits).
void fixedmatch(BitWriter& w, unsigned lcode, unsigned lextra, unsigned lbits, unsigned dcode,
                unsigned dextra, unsigned dbits) {
  fixedsym(w, lcode);
  w.bits(lextra, lbits);
  w.code(dcode, 5);
  w.bits(dextra, dbits);
}

// A last fixed block of one literal.
std::string fixedliteral(unsigned char c) {
  BitWriter w;
  w.bits(1, 1);
  w.bits(1, 2);
  fixedsym(w, c);
  fixedsym(w, 256);
  return w.data();
}

std::string stored(std::string_view data, bool last) {
  BitWriter w;
  w.bits(last ? 1 : 0, 1);
  w.bits(0, 2);
  w.align();
  std::string s = w.data();
  const auto n = static_cast<std::uint16_t>(data.size());
  s += static_cast<char>(n & 0xff);
  s += static_cast<char>(n >> 8);
  s += static_cast<char>(~n & 0xff);
  s += static_cast<char>((~n >> 8) & 0xff);
  s += data;
  return s;
}

TEST(Inflate, EmptyStoredFinalBlock) {
  Harness h;
  EXPECT_EQ(h.inflate(std::string("\x01\x00\x00\xff\xff", 5)), 0);
  EXPECT_TRUE(h.out.empty());
  EXPECT_TRUE(h.handovers.empty());
}

TEST(Inflate, ExactlyOneWindowIsOneHandOver) {
  const std::string data = sampletext(32768);
  Harness h;
  ASSERT_EQ(h.inflate(stored(data.substr(0, 20000), false) + stored(data.substr(20000), true)), 0);
  EXPECT_EQ(h.handovers, std::vector<std::size_t>{32768});
  EXPECT_EQ(h.out, data);
}

TEST(Inflate, DistanceOneLength258RepeatsTheLastByte) {
  BitWriter w;
  w.bits(1, 1);
  w.bits(1, 2);
  fixedsym(w, 'q');
  fixedmatch(w, 285, 0, 0, 0, 0, 0);
  fixedsym(w, 256);
  Harness h;
  ASSERT_EQ(h.inflate(w.data()), 0);
  EXPECT_EQ(h.out, std::string(259, 'q'));
}

TEST(Inflate, MatchAcrossTheWindowEndIsCopiedInTwoChunks) {
  // 32760 bytes stored, then a 20-byte match at distance 300 and a literal:
  // the window is handed over after 8 bytes of the match.
  const std::string head = samplebinary(32760);
  BitWriter w;
  w.bits(1, 1);
  w.bits(1, 2);
  // length 20: code 269 (19-22, 2 extra bits) + 1; distance 300: code 16
  // (257-384, 7 extra bits) + 43.
  fixedmatch(w, 269, 1, 2, 16, 43, 7);
  fixedsym(w, 'z');
  fixedsym(w, 256);
  Harness h;
  ASSERT_EQ(h.inflate(stored(head, false) + w.data()), 0);
  std::string expect = head;
  for (int i = 0; i < 20; ++i) expect += expect[expect.size() - 300];
  expect += 'z';
  EXPECT_EQ(h.handovers, (std::vector<std::size_t>{32768, 13}));
  EXPECT_EQ(h.out, expect);
}

TEST(Inflate, DistanceOfTheWholeWindow) {
  // Distance 32768 (code 29 with all 13 extra bits set) copies the bytes a
  // full window back, which sit at the very place they are copied to.
  const std::string head = samplebinary(40000);
  for (unsigned length : {10u, 258u}) {
    BitWriter w;
    w.bits(1, 1);
    w.bits(1, 2);
    if (length == 10)
      fixedmatch(w, 264, 0, 0, 29, 8191, 13);
    else
      fixedmatch(w, 285, 0, 0, 29, 8191, 13);
    fixedsym(w, 256);
    Harness h;
    ASSERT_EQ(h.inflate(stored(head.substr(0, 20000), false) + stored(head.substr(20000), false) +
                        w.data()),
              0);
    std::string expect = head;
    for (unsigned i = 0; i < length; ++i) expect += expect[expect.size() - 32768];
    EXPECT_TRUE(h.out == expect) << length;
  }
}

TEST(Inflate, MatchReachingBeforeTheOutputIsInvalid) {
  // Whatever an earlier entry left in the window never reaches this one's
  // output: a distance past the bytes produced so far is invalid data, in
  // the fast loop (long input) and near the end of the data alike.
  for (std::size_t tail : {std::size_t{0}, std::size_t{200}}) {
    Harness h;
    std::fill(h.st->inflate.window, h.st->inflate.window + 32768, 'w');
    BitWriter w;
    w.bits(tail == 0 ? 1 : 0, 1);
    w.bits(1, 2);
    fixedsym(w, 'a');
    fixedmatch(w, 257, 0, 0, 2, 0, 0);  // length 3, distance 3
    fixedsym(w, 256);
    std::string data = w.data();
    if (tail != 0) data += stored(std::string(tail, 'x'), true);
    EXPECT_EQ(h.inflate(data), 1) << tail;
    EXPECT_EQ(h.out.find('w'), std::string::npos) << tail;
  }
  // Exactly as far back as the output reaches is still valid.
  Harness h;
  BitWriter w;
  w.bits(1, 1);
  w.bits(1, 2);
  for (char c : std::string("abc")) fixedsym(w, static_cast<unsigned char>(c));
  fixedmatch(w, 257, 0, 0, 2, 0, 0);  // length 3, distance 3
  fixedsym(w, 256);
  ASSERT_EQ(h.inflate(w.data()), 0);
  EXPECT_EQ(h.out, "abcabc");
}

// A complete code over the given symbols of an alphabet: with n symbols
// and 2^k >= n, 2^k - n of them get k - 1 bits and the rest k bits.
std::vector<unsigned> completecode(unsigned alphabet, const std::vector<unsigned>& used) {
  std::vector<unsigned> l(alphabet, 0);
  const unsigned n = static_cast<unsigned>(used.size());
  if (n == 1) {
    l[used[0]] = 1;
    return l;
  }
  unsigned k = 0;
  while ((1u << k) < n) ++k;
  const unsigned shorter = (1u << k) - n;
  for (unsigned i = 0; i < n; ++i) l[used[i]] = i < shorter ? k - 1 : k;
  return l;
}

std::vector<unsigned> range(unsigned from, unsigned to) {
  std::vector<unsigned> v;
  for (unsigned i = from; i < to; ++i) v.push_back(i);
  return v;
}

// One dynamic block: literal/length and distance lengths, a code-length
// code of 4 bits for 0-12 and 5 bits for 13-18 (complete), and the lengths
// sent one symbol each unless clsymbols is given.
struct Block {
  std::vector<unsigned> lit, dist;
  std::vector<std::uint32_t> lc, dc;
  BitWriter w;

  Block(std::vector<unsigned> l, std::vector<unsigned> d, bool last = true,
        std::vector<std::pair<unsigned, unsigned>> clsymbols = {}, unsigned hlit = 0,
        unsigned hdist = 0, std::vector<unsigned> cl = {})
      : lit(std::move(l)), dist(std::move(d)) {
    static const unsigned order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5,
                                       11, 4,  12, 3, 13, 2, 14, 1, 15};
    if (cl.empty()) {
      cl.assign(19, 5);
      for (unsigned i = 0; i <= 12; ++i) cl[i] = 4;
    }
    if (clsymbols.empty()) {
      for (unsigned x : lit) clsymbols.push_back({x, 0});
      for (unsigned x : dist) clsymbols.push_back({x, 0});
    }
    w.bits(last ? 1 : 0, 1);
    w.bits(2, 2);
    w.bits(hlit ? hlit : static_cast<unsigned>(lit.size() - 257), 5);
    w.bits(hdist ? hdist : static_cast<unsigned>(dist.size() - 1), 5);
    w.bits(15, 4);
    for (unsigned i = 0; i < 19; ++i) w.bits(cl[order[i]], 3);
    const auto clc = decomptest::canonicalcodes(cl);
    for (const auto& [sym, extra] : clsymbols) {
      w.code(clc[sym], cl[sym]);
      if (sym == 16) w.bits(extra, 2);
      if (sym == 17) w.bits(extra, 3);
      if (sym == 18) w.bits(extra, 7);
    }
    lc = decomptest::canonicalcodes(lit);
    dc = decomptest::canonicalcodes(dist);
  }
  Block& sym(unsigned s) {
    w.code(lc[s], lit[s]);
    return *this;
  }
  Block& text(std::string_view t) {
    for (unsigned char c : t) sym(c);
    return *this;
  }
  // Length symbol 257-264 (lengths 3-10) and a distance symbol 0-3
  // (distances 1-4), neither with extra bits.
  Block& match(unsigned lsym, unsigned dsym) {
    sym(lsym);
    w.code(dc[dsym], dist[dsym]);
    return *this;
  }
  const std::string& data() const { return w.data(); }
};

TEST(Inflate, DynamicBlockWithoutLengthOrDistanceCodes) {
  Block b(completecode(257, range(0, 257)), {0});
  b.text("hi\xff").sym(256);
  Harness h;
  ASSERT_EQ(h.inflate(b.data()), 0);
  EXPECT_EQ(h.out, "hi\xff");
  EXPECT_TRUE(h.notes.empty());
}

TEST(Inflate, LengthCodesWithoutDistanceCodesNoteTheDistanceTree) {
  for (int quiet : {0, 1}) {
    Block b(completecode(258, range(0, 258)), {0});
    b.text("h").sym(256);
    Harness h;
    h.st->options.quiet = quiet;
    EXPECT_EQ(h.inflate(b.data()), 1);
    EXPECT_EQ(h.notes, quiet ? "" : "(incomplete d-tree)  ");
  }
}

TEST(Inflate, IncompleteOrEmptyLiteralCodeNotesTheLiteralTree) {
  auto incomplete = completecode(257, range(0, 257));
  incomplete[0] += 1;  // frees one code value
  for (int quiet : {0, 2}) {
    for (const auto& lit : {incomplete, std::vector<unsigned>(257, 0)}) {
      Block b(lit, {0});
      b.w.bits(0, 16);
      Harness h;
      h.st->options.quiet = quiet;
      EXPECT_EQ(h.inflate(b.data()), 1);
      EXPECT_EQ(h.notes, quiet ? "" : "(incomplete l-tree)  ");
    }
  }
}

TEST(Inflate, IncompleteDistanceCodesAreAcceptedButTheirGapsAreInvalid) {
  const auto lit = completecode(265, range(0, 265));
  // A single one-bit distance code: distance 2 is "0", "1" is nobody's.
  {
    Block b(lit, {0, 1});
    b.text("ab").match(259, 1).sym(256);  // length 5, distance 2
    Harness h;
    ASSERT_EQ(h.inflate(b.data()), 0);
    EXPECT_EQ(h.out, "abababa");
  }
  {
    Block b(lit, {0, 1});
    b.text("ab").sym(259).w.bits(1, 1);
    b.sym(256);
    Harness h;
    EXPECT_EQ(h.inflate(b.data()), 1);
  }
  // Codes 0 "0" and 1 "10"; "11" is free.
  {
    Block b(lit, {1, 2});
    b.text("ab").match(257, 0).match(258, 1).sym(256);
    Harness h;
    ASSERT_EQ(h.inflate(b.data()), 0);
    EXPECT_EQ(h.out, "abbbbbbbb");
  }
  {
    Block b(lit, {1, 2});
    b.text("ab").sym(257).w.code(3, 2);
    b.sym(256);
    Harness h;
    EXPECT_EQ(h.inflate(b.data()), 1);
  }
}

TEST(Inflate, RepeatCodesInTheCodeLengths) {
  // 16 as the very first symbol repeats length 0 (symbols 0-2); later 16s
  // repeat the previous length.
  {
    const auto lit = completecode(257, range(3, 257));  // 3, 4 at 7 bits, the rest 8
    std::vector<std::pair<unsigned, unsigned>> cl = {{16, 0}, {7, 0}, {7, 0}, {8, 0}};
    for (int i = 0; i < 41; ++i) cl.push_back({16, 3});
    cl.push_back({16, 2});
    cl.push_back({0, 0});  // the one distance length
    Block b(lit, {0}, true, cl);
    b.text("xyz").sym(256);
    Harness h;
    ASSERT_EQ(h.inflate(b.data()), 0);
    EXPECT_EQ(h.out, "xyz");
  }
  // A zero run from the last literal/length lengths into the distance
  // lengths.
  {
    const auto lit = completecode(260, range(0, 258));
    std::vector<std::pair<unsigned, unsigned>> cl;
    for (unsigned x : std::vector<unsigned>(lit.begin(), lit.begin() + 258)) cl.push_back({x, 0});
    cl.push_back({17, 0});  // 258, 259 and distance 0
    cl.push_back({1, 0});   // distance 1
    Block b(lit, {0, 1}, true, cl);
    b.text("ab").match(257, 1).sym(256);
    Harness h;
    ASSERT_EQ(h.inflate(b.data()), 0);
    EXPECT_EQ(h.out, "ababa");
  }
}

TEST(Inflate, RepeatPastTheLengthsIsInvalid) {
  std::vector<unsigned> l(257, 0);
  std::vector<std::pair<unsigned, unsigned>> cl = {{18, 127}, {18, 127}, {18, 7}};  // 138+138+18
  Block b(l, {0}, true, cl);
  Harness h;
  EXPECT_EQ(h.inflate(b.data()), 1);
}

TEST(Inflate, LargestAlphabetsAreAcceptedButTheirReservedCodesAreInvalid) {
  const auto lit = completecode(288, range(0, 288));
  const auto dist = completecode(32, range(0, 32));
  Block ok(lit, dist);
  ok.text("ab").match(257, 1).sym(256);
  Harness h;
  ASSERT_EQ(h.inflate(ok.data()), 0);
  EXPECT_EQ(h.out, "ababa");
  for (unsigned lsym : {286u, 287u}) {
    Block b(lit, dist);
    b.text("ab").sym(lsym).w.code(b.dc[0], dist[0]);
    b.sym(256);
    EXPECT_EQ(h.inflate(b.data()), 1) << lsym;
  }
  for (unsigned dsym : {30u, 31u}) {
    Block b(lit, dist);
    b.text("ab").match(257, dsym).sym(256);
    EXPECT_EQ(h.inflate(b.data()), 1) << dsym;
  }
  // 287 and 31 symbols too.
  Block b(completecode(287, range(0, 287)), completecode(31, range(0, 31)));
  b.text("ab").match(258, 0).sym(256);
  ASSERT_EQ(h.inflate(b.data()), 0);
  EXPECT_EQ(h.out, "abbbbb");
}

TEST(Inflate, HeaderErrors) {
  struct Case {
    const char* what;
    std::string stream;
    int result;
  };
  std::vector<Case> cases;
  cases.push_back({"block type 3", std::string("\x07", 1), 2});
  cases.push_back({"stored complement wrong", std::string("\x01\x05\x00\xfa\xfe", 5) + "hello", 1});
  cases.push_back({"stored data cut", std::string("\x01\x05\x00\xfa\xff", 5) + "hel", 1});
  {
    BitWriter w;
    w.bits(1, 1);
    w.bits(2, 2);
    w.bits(30, 5);
    w.bits(0, 5);
    w.bits(0, 4);
    w.bits(0, 16);
    cases.push_back({"empty code-length code", w.data(), 1});
  }
  {
    std::vector<unsigned> cl(19, 0);
    cl[0] = 1;
    cl[8] = 2;  // "0", "10": incomplete
    Block b(std::vector<unsigned>(257, 0), {0}, true, {{0, 0}}, 0, 0, cl);
    cases.push_back({"incomplete code-length code", b.data(), 1});
  }
  {
    std::vector<unsigned> cl(19, 1);  // 19 one-bit codes
    Block b(std::vector<unsigned>(257, 0), {0}, true, {{0, 0}}, 0, 0, cl);
    cases.push_back({"over-subscribed code-length code", b.data().substr(0, 12), 2});
  }
  {
    auto lit = completecode(257, range(0, 257));
    lit[0] = 1;
    lit[1] = 1;  // with the rest: over-subscribed
    Block b(lit, {0});
    cases.push_back({"over-subscribed literal code", b.data(), 2});
  }
  {
    auto dist = completecode(4, range(0, 4));
    dist[0] = 1;
    Block b(completecode(260, range(0, 260)), dist);
    cases.push_back({"over-subscribed distance code", b.data(), 2});
  }
  cases.push_back({"no data", "", 1});
  Harness h;
  for (const auto& c : cases) {
    EXPECT_EQ(h.inflate(c.stream), c.result) << c.what;
  }
}

TEST(Inflate, EveryTruncationIsInvalid) {
  const std::string data = samplerepeat(40000) + sampletext(40000);
  auto z = testsupport::rawdeflate(data, 6);
  if (!z) GTEST_SKIP() << "python3 not available";
  Harness h;
  ASSERT_EQ(h.inflate(*z), 0);
  for (std::size_t n = 0; n < z->size(); n += (n < 64 || n + 64 > z->size()) ? 1 : 97)
    ASSERT_EQ(h.inflate(z->substr(0, n)), 1) << n << " of " << z->size();
}

TEST(Inflate, LastCodeShorterThanTheTableEndingTheData) {
  // The end-of-block code is the stream's last bits and shorter than the
  // 9-bit first level: the decoder must not ask for bits past the end.
  for (unsigned pad = 0; pad < 8; ++pad) {
    // End of block 1 bit, "a" 2 bits, and two 9-bit codes so the first
    // level is 9 bits wide.
    std::vector<unsigned> l(257, 0);
    l[256] = 1;
    l['a'] = 2;
    l['b'] = 3;
    l['c'] = 4;
    l['d'] = 5;
    l['e'] = 6;
    l['f'] = 7;
    l['g'] = 8;
    l['h'] = 9;
    l['i'] = 9;
    Block b(l, {0});
    for (unsigned i = 0; i < pad; ++i) b.sym('a');
    b.sym(256);
    Harness h;
    ASSERT_EQ(h.inflate(b.data()), 0) << pad;
    EXPECT_EQ(h.out, std::string(pad, 'a'));
  }
}

TEST(Inflate, FixedTablesAreKeptUntilReleased) {
  const std::string stream = fixedliteral('k');
  Harness h;
  ASSERT_EQ(h.inflate(stream), 0);
  const auto* lit = h.st->inflate.fixedlit;
  ASSERT_NE(lit, nullptr);
  // Widened for the symbol loop from the 7 and 5 bits the codes are built
  // with.
  EXPECT_EQ(h.st->inflate.fixedlitbits, 11u);
  EXPECT_EQ(h.st->inflate.fixeddistbits, 8u);
  ASSERT_EQ(h.inflate(stream), 0);
  EXPECT_EQ(h.st->inflate.fixedlit, lit);
  EXPECT_EQ(h.out, "k");
  EXPECT_EQ(ravlin::releasefixed(h.st->inflate), 0);
  EXPECT_EQ(h.st->inflate.fixedlit, nullptr);
  EXPECT_EQ(h.st->inflate.fixeddist, nullptr);
}

TEST(Inflate, InMemoryModeHandsOutputToMemory) {
  const std::string data = samplerepeat(100000);
  auto z = testsupport::rawdeflate(data, 9);
  if (!z) GTEST_SKIP() << "python3 not available";
  Harness h;
  std::string out(data.size(), '\0');
  ravlin::startmemoryout(*h.st, {reinterpret_cast<unsigned char*>(out.data()), out.size()});
  EXPECT_EQ(h.inflate(*z), 0);
  EXPECT_EQ(ravlin::endmemoryout(*h.st), data.size());
  EXPECT_TRUE(h.handovers.empty());
  EXPECT_TRUE(out == data);
}

#ifdef HAVE_ZLIB
// zlib's verdict on a stream: the output when it ends properly.
bool zlibinflate(const std::string& in, std::string& out) {
  z_stream z{};
  if (inflateInit2(&z, -15) != Z_OK) return false;
  out.clear();
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  char buf[65536];
  int r;
  do {
    z.next_out = reinterpret_cast<Bytef*>(buf);
    z.avail_out = sizeof buf;
    r = ::inflate(&z, Z_NO_FLUSH);
    out.append(buf, sizeof buf - z.avail_out);
  } while (r == Z_OK && out.size() < (64u << 20));
  inflateEnd(&z);
  return r == Z_STREAM_END;
}

TEST(Inflate, RandomMutationsOfValidStreams) {
  std::vector<std::string> streams;
  for (int level : {1, 6, 9}) {
    for (int strategy : {Z_DEFAULT_STRATEGY, Z_FIXED, Z_HUFFMAN_ONLY, Z_RLE}) {
      const std::string data = level == 1 ? sampletext(5000) : samplerepeat(3000) + sampletext(3000);
      z_stream z{};
      ASSERT_EQ(deflateInit2(&z, level, Z_DEFLATED, -15, 8, strategy), Z_OK);
      std::string out(deflateBound(&z, data.size()), '\0');
      z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
      z.avail_in = static_cast<uInt>(data.size());
      z.next_out = reinterpret_cast<Bytef*>(out.data());
      z.avail_out = static_cast<uInt>(out.size());
      ASSERT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
      out.resize(z.total_out);
      deflateEnd(&z);
      streams.push_back(out);
    }
  }
  std::mt19937 rng(12345);
  Harness h;
  h.st->options.quiet = 1;
  int agreed = 0;
  for (int i = 0; i < 4000; ++i) {
    std::string s = streams[rng() % streams.size()];
    const int edits = 1 + rng() % 4;
    for (int e = 0; e < edits; ++e) {
      const std::size_t at = rng() % s.size();
      switch (rng() % 4) {
        case 0: s[at] = static_cast<char>(s[at] ^ (1 << (rng() % 8))); break;
        case 1: s[at] = static_cast<char>(rng()); break;
        case 2: s.resize(at + 1); break;
        default: s.insert(at, 1, static_cast<char>(rng())); break;
      }
    }
    const int r = h.inflate(s);
    ASSERT_TRUE(r == 0 || r == 1 || r == 2) << r;
    std::string expect;
    if (zlibinflate(s, expect)) {
      // What zlib accepts we accept, with the same output.
      ASSERT_EQ(r, 0) << i;
      ASSERT_TRUE(h.out == expect) << i;
      ++agreed;
    }
  }
  EXPECT_GT(agreed, 0);
}
#endif

}  // namespace

namespace {

// A source that hands the data out in views of the given sizes (cycling),
// as the archive's input buffer does block by block.
struct ChunkedSource {
  std::string_view data;
  std::vector<std::size_t> sizes;
  std::size_t at = 0;
  std::size_t turn = 0;
  ByteSource source;

  ChunkedSource(std::string_view d, std::vector<std::size_t> s) : data(d), sizes(std::move(s)) {
    source.refill = refill;
    source.context = this;
    source.unread = data.size();
    refill(source);
  }
  static bool refill(ByteSource& src) {
    auto& self = *static_cast<ChunkedSource*>(src.context);
    if (self.at == self.data.size()) return false;
    const std::size_t n = std::min(self.sizes[self.turn++ % self.sizes.size()], self.data.size() - self.at);
    src.next = reinterpret_cast<const unsigned char*>(self.data.data()) + self.at;
    src.avail = n;
    self.at += n;
    src.unread = self.data.size() - self.at;
    return true;
  }
};

std::vector<std::size_t> runs;  // sizes of the runs appendsink was given

void appendsink(ByteSink& sink, std::span<const unsigned char> data) {
  static_cast<std::string*>(sink.context)->append(reinterpret_cast<const char*>(data.data()), data.size());
  runs.push_back(data.size());
}

}  // namespace

// The decoder on its own record, away from the extractor: the output and
// the result do not depend on how the source cuts its data into views,
// down to one byte at a time, nor on bytes that follow the stream.
TEST(Inflate, SameResultWhateverViewsTheSourceGives) {
  // Stored blocks among the coded ones, and output enough for the window
  // to slide more than once.
  const std::string data = sampletext(150000) + samplebinary(100000) + samplerepeat(100000) +
                           decomptest::randombytes(300000, 12) + sampletext(200000);
  auto z = testsupport::rawdeflate(data, 6);
  if (!z) GTEST_SKIP() << "python3 not available";
  const std::string stream = *z + "tail";
  auto inf = std::make_unique<ravlin::InflateState>();
  const std::vector<std::vector<std::size_t>> cuts = {{stream.size()}, {1}, {7, 1, 8, 9}, {8192}, {3, 4096, 5}};
  for (const auto& sizes : cuts) {
    ChunkedSource in(stream, sizes);
    std::string out;
    runs.clear();
    ByteSink sink{appendsink, &out};
    ASSERT_EQ(ravlin::inflate(*inf, in.source, sink), ravlin::INFLATE_OK) << sizes[0];
    EXPECT_TRUE(out == data) << sizes[0];
    // Every full 32 KiB as it completes, then the rest.
    ASSERT_EQ(runs.size(), data.size() / 32768 + 1) << sizes[0];
    for (std::size_t i = 0; i + 1 < runs.size(); ++i) EXPECT_EQ(runs[i], 32768u) << i;
    // Cut short anywhere, the stream is invalid.
    ChunkedSource cut(std::string_view(stream).substr(0, z->size() - 1), sizes);
    out.clear();
    EXPECT_EQ(ravlin::inflate(*inf, cut.source, sink), ravlin::INFLATE_BADDATA) << sizes[0];
  }
  ravlin::releasefixed(*inf);
}

// Short streams end in the byte-by-byte decoder, whose tables are wider
// than their last codes: it takes no byte past the stream's last bit, so
// what follows stays in the source for its reader.
TEST(Inflate, TakesNoByteBeyondTheStream) {
  std::vector<unsigned> l(257, 0);
  l[256] = 1;
  l['a'] = 2;
  l['b'] = 2;
  Block dynamic(l, {0});
  dynamic.sym('a');
  dynamic.sym('b');
  dynamic.sym(256);
  for (const std::string& stream : {fixedliteral('k'), dynamic.data()}) {
    const std::string data = stream + "tail";
    ByteSource source = memorysource(
        {reinterpret_cast<const unsigned char*>(data.data()), data.size()});
    std::string out;
    ByteSink sink{appendsink, &out};
    auto inf = std::make_unique<ravlin::InflateState>();
    ASSERT_EQ(ravlin::inflate(*inf, source, sink), ravlin::INFLATE_OK);
    EXPECT_EQ(source.avail, 4u) << out;
    EXPECT_TRUE(out == "k" || out == "ab") << out;
    ravlin::releasefixed(*inf);
  }
}

// Enhanced deflate: length code 285 takes 16 extra bits on base 3, and
// distance codes 30 and 31 (base 32769 and 49153, 14 extra bits) reach
// into 64 KiB of history.
namespace {

// 64 KiB of random history in two stored blocks, then a fixed block of
// `matches` matches of the longest length at the farthest distance.
std::string farthestmatches(const std::string& head, unsigned matches) {
  std::string s = stored(std::string_view(head).substr(0, 40000), false) +
                  stored(std::string_view(head).substr(40000), false);
  BitWriter w;
  w.bits(1, 1);
  w.bits(1, 2);
  for (unsigned i = 0; i < matches; ++i) fixedmatch(w, 285, 0xffff, 16, 31, 65536 - 49153, 14);
  fixedsym(w, 256);
  return s + w.data();
}

}  // namespace

TEST(Inflate64, LongestMatchesAtTheFarthestDistanceAcrossSlides) {
  const std::string head = decomptest::randombytes(65536, 64);
  const unsigned matches = 7;  // enough output for the window to slide more than once
  const std::string stream = farthestmatches(head, matches);
  std::string want = head;
  while (want.size() < head.size() + matches * 65538u) want += head;
  want.resize(head.size() + matches * 65538u);

  Harness h;
  ASSERT_EQ(h.inflate64(stream), 0) << h.notes;
  EXPECT_EQ(h.out.size(), want.size());
  EXPECT_TRUE(h.out == want);
  // As deflate the same bits are a length of 258 and an invalid distance.
  EXPECT_EQ(h.inflate(stream), 1);

  // The same through sources that cut the stream into small views, which
  // sends the decoder through its byte-by-byte path as well.
  auto inf = std::make_unique<ravlin::InflateState>();
  for (const std::vector<std::size_t>& sizes :
       std::vector<std::vector<std::size_t>>{{1}, {7, 1, 8, 9}, {4096, 3}}) {
    ChunkedSource in(stream, sizes);
    std::string out;
    ByteSink sink{appendsink, &out};
    ASSERT_EQ(ravlin::inflate64(*inf, in.source, sink), ravlin::INFLATE_OK) << sizes[0];
    EXPECT_TRUE(out == want) << sizes[0];
  }
  ravlin::releasefixed(*inf);
}

// Pairs of a 13-bit length code with 16 extra bits and a 15-bit distance
// code with 14 extra bits take 58 bits, more than a refill guarantees; the
// symbol after each, a long code, must still be looked up through bits of
// the stream. Enough of them for the fast loop, at every bit position.
TEST(Inflate64, LongestPairsLeaveBitsForTheNextLookup) {
  std::vector<unsigned> lit(286, 0);
  lit['x'] = 1;
  for (unsigned i = 0; i < 11; ++i) lit['a' + i] = 2 + i;  // 'a' 2 bits ... 'k' 12 bits
  lit[256] = 13;
  lit[285] = 13;
  std::vector<unsigned> dist(32, 0);
  for (unsigned i = 0; i < 14; ++i) dist[i] = 1 + i;
  dist[30] = 15;
  dist[31] = 15;
  Block b(lit, dist);

  const std::string head = decomptest::randombytes(65536, 66);
  std::string want = head;
  for (unsigned i = 0; i < 3000; ++i) {
    const unsigned lextra = i % 7;
    const unsigned dextra = (i * 37) % 1000;
    b.sym(285);
    b.w.bits(lextra, 16);
    b.w.code(b.dc[31], dist[31]);
    b.w.bits(dextra, 14);
    const std::size_t from = want.size() - (49153 + dextra);
    for (unsigned k = 0; k < 3 + lextra; ++k) want += want[from + k];
    if (i % 3 == 0) {
      b.sym('k');
      want += 'k';
    }
  }
  b.sym(256);
  const std::string stream = stored(std::string_view(head).substr(0, 40000), false) +
                             stored(std::string_view(head).substr(40000), false) + b.data();
  Harness h;
  ASSERT_EQ(h.inflate64(stream), 0) << h.notes;
  EXPECT_EQ(h.out.size(), want.size());
  EXPECT_TRUE(h.out == want);
}

TEST(Inflate64, LengthAndDistanceCodes) {
  const std::string head = decomptest::randombytes(50000, 65);
  struct Case {
    const char* label;
    bool history;  // 50000 random bytes in a stored block first
    unsigned lextra, dcode, dextra, dbits;
    int result;
    std::size_t length, distance;  // of the match, when decoded
  };
  const Case cases[] = {
      {"length 3 from 285", false, 0, 0, 0, 0, 0, 3, 1},
      {"length 1003 from 285", false, 1000, 0, 0, 0, 0, 1003, 1},
      {"distance code 30", true, 7, 30, 40000 - 32769, 14, 0, 10, 40000},
      {"distance code 31", true, 7, 31, 2, 14, 0, 10, 49155},
      {"distance past the output", false, 7, 31, 0, 14, 1, 0, 0},
  };
  for (const Case& c : cases) {
    std::string s = c.history ? stored(head, false) : std::string();
    BitWriter w;
    w.bits(1, 1);
    w.bits(1, 2);
    fixedsym(w, 'x');
    fixedmatch(w, 285, c.lextra, 16, c.dcode, c.dextra, c.dbits);
    fixedsym(w, 256);
    Harness h;
    ASSERT_EQ(h.inflate64(s + w.data()), c.result) << c.label;
    if (c.result != 0) continue;
    std::string want = (c.history ? head : std::string()) + "x";
    for (std::size_t i = 0; i < c.length; ++i) want += want[want.size() - c.distance];
    EXPECT_TRUE(h.out == want) << c.label;
  }
}
