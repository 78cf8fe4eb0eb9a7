#include "extractor/decompress/explode.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "harness.h"
#include "implode.h"
#include "support/support.h"

using decomptest::Harness;
using decomptest::ImplodeOptions;

namespace {

std::uint32_t le16(const std::string& s, std::size_t at) {
  return static_cast<unsigned char>(s[at]) | static_cast<unsigned char>(s[at + 1]) << 8;
}
std::uint32_t le32(const std::string& s, std::size_t at) { return le16(s, at) | le16(s, at + 2) << 16; }

struct Member {
  std::string name;
  std::uint16_t flags, method;
  std::uint32_t crc, size;
  std::string data;
};

// The entries of an archive, walking its local headers.
std::vector<Member> members(const std::string& zip) {
  std::vector<Member> v;
  std::size_t at = 0;
  while (at + 30 <= zip.size() && le32(zip, at) == 0x04034b50) {
    Member m;
    m.flags = static_cast<std::uint16_t>(le16(zip, at + 6));
    m.method = static_cast<std::uint16_t>(le16(zip, at + 8));
    m.crc = le32(zip, at + 14);
    const std::uint32_t csize = le32(zip, at + 18);
    m.size = le32(zip, at + 22);
    const std::size_t namelen = le16(zip, at + 26), extralen = le16(zip, at + 28);
    m.name = zip.substr(at + 30, namelen);
    m.data = zip.substr(at + 30 + namelen + extralen, csize);
    at += 30 + namelen + extralen + csize;
    v.push_back(m);
  }
  return v;
}

TEST(Explode, ArchivesImplodedByOthers) {
  struct Case {
    const char* file;
    unsigned imploded;
  };
  const Case cases[] = {{"imploding-4Kdict-2trees.zip", 1}, {"imploding-8Kdict-3trees.zip", 1},
                        {"lorem-ipsum-implode.zip", 1},     {"Zip.implode.zip", 2},
                        {"zip2-implode.zip", 1}};
  for (const auto& c : cases) {
    const std::string zip = testsupport::readfile(testsupport::fixture(c.file));
    ASSERT_FALSE(zip.empty()) << c.file;
    unsigned seen = 0;
    for (const auto& m : members(zip)) {
      if (m.method != 6) continue;
      ++seen;
      Harness h;
      EXPECT_EQ(h.explode(m.data, m.flags, m.size), 0) << c.file << " " << m.name;
      EXPECT_EQ(h.out.size(), m.size) << c.file << " " << m.name;
      EXPECT_EQ(testsupport::refcrc32(h.out), m.crc) << c.file << " " << m.name;
    }
    EXPECT_EQ(seen, c.imploded) << c.file;
  }
}

std::string mixeddata(std::size_t n, std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::string s;
  while (s.size() < n) {
    switch (rng() % 5) {
      case 0: s.append(rng() % 700, '\0'); break;
      case 1: s += decomptest::randombytes(rng() % 300, rng()); break;
      case 2: {
        const std::string unit = decomptest::textbytes(1 + rng() % 5, rng());
        for (int i = rng() % 100; i >= 0; --i) s += unit;
        break;
      }
      default: s += decomptest::textbytes(rng() % 2000, rng()); break;
    }
  }
  s.resize(n);
  return s;
}

TEST(Explode, RoundTripsEveryVariant) {
  int round = 0;
  for (bool literalcode : {true, false}) {
    for (bool bigdict : {true, false}) {
      for (bool skewed : {false, true}) {
        for (std::size_t size : {0, 1, 5000, 32768, 100000}) {
          ImplodeOptions o;
          o.literalcode = literalcode;
          o.bigdict = bigdict;
          o.skewed = skewed;
          o.seed = static_cast<std::uint32_t>(++round);
          // Starting with zeros makes the first matches reach before the
          // start; long runs use length code 63.
          const std::string data = std::string(50, '\0') + mixeddata(size, o.seed);
          const std::string packed = decomptest::implode(data, o);
          Harness h;
          ASSERT_EQ(h.explode(packed, decomptest::implodeflags(o), static_cast<std::uint32_t>(data.size())), 0)
              << literalcode << bigdict << skewed << size;
          ASSERT_TRUE(h.out == data) << literalcode << bigdict << skewed << size;
        }
      }
    }
  }
}

TEST(Explode, LargeEntriesUseTheWiderDistanceTable) {
  // More than 200000 compressed bytes: the distance code gets an 8-bit
  // first level; the output is the same.
  for (bool skewed : {false, true}) {
    ImplodeOptions o;
    o.skewed = skewed;
    const std::string data = decomptest::randombytes(150000, 3) + mixeddata(150000, 5);
    const std::string packed = decomptest::implode(data, o);
    ASSERT_GT(packed.size(), 200000u);
    Harness h;
    ASSERT_EQ(h.explode(packed, decomptest::implodeflags(o), static_cast<std::uint32_t>(data.size())), 0);
    EXPECT_TRUE(h.out == data);
  }
}

TEST(Explode, LongestMatchesAndZeroFillBeforeTheStart) {
  for (bool literalcode : {true, false}) {
    ImplodeOptions o;
    o.literalcode = literalcode;
    o.bigdict = false;
    // Zeros only: every match reaches back into the zero history; the
    // longest match is used throughout.
    const std::string data(5000, '\0');
    const std::string packed = decomptest::implode(data, o);
    Harness h;
    ASSERT_EQ(h.explode(packed, decomptest::implodeflags(o), 5000), 0);
    EXPECT_TRUE(h.out == data);
    // Far fewer bytes than matches of the plain maximum would need.
    EXPECT_LT(packed.size(), 200u);
  }
  // A reference before the start reads zeros even when the window holds
  // something else from an earlier entry.
  ImplodeOptions o;
  o.literalcode = false;
  o.bigdict = true;
  const std::string data = std::string(300, '\0') + "tail";
  Harness h;
  std::fill(h.st->explode.window, h.st->explode.window + 32768, 'w');
  ASSERT_EQ(h.explode(decomptest::implode(data, o), decomptest::implodeflags(o), 304), 0);
  EXPECT_EQ(h.out, data);
}

// Stream with uniform codes (six bits for lengths and distances), no
// literal code, 4K dictionary; the bits after the descriptions follow.
const std::string SIXBITS = "\x03\xf5\xf5\xf5\xf5";

TEST(Explode, CodeDescriptions) {
  struct Case {
    const char* what;
    std::string description;
    int result;
  };
  const Case cases[] = {
      {"one symbol of length 16", std::string("\x00\x0f", 2), 4},
      {"runs past the alphabet", "\x04\xf5\xf5\xf5\xf5\xf5", 4},
      {"runs short of the alphabet", "\x02\xf5\xf5\xf5", 4},
      {"over-subscribed", "\x03\xf0\xf5\xf5\xf5", 2},
      {"incomplete", "\x03\xf6\xf6\xf6\xf6", 1},
  };
  for (const auto& c : cases) {
    Harness h;
    EXPECT_EQ(h.explode(c.description + SIXBITS + "\xff\xff", 0, 10), c.result) << c.what;
    // The distance code fails the same way after a good length code.
    EXPECT_EQ(h.explode(SIXBITS + c.description + "\xff\xff", 0, 10), c.result) << c.what;
  }
  // Descriptions cut short by the end of the data.
  Harness h0;
  EXPECT_EQ(h0.explode("", 0, 10), 4);
  EXPECT_EQ(h0.explode("\x03\xf5\xf5", 0, 10), 4);
  EXPECT_EQ(h0.explode(SIXBITS + "\x03\xf5", 0, 10), 4);
  // The 256-symbol literal code: sixteen runs of sixteen.
  struct Literal {
    unsigned char run;
    int result;
  };
  for (const Literal& l : {Literal{0xf7, 0}, Literal{0xf8, 1}, Literal{0xf6, 2}}) {
    const std::string literal = "\x0f" + std::string(16, static_cast<char>(l.run));
    EXPECT_EQ(h0.explode(literal + SIXBITS + SIXBITS, 4, 0), l.result) << int(l.run);
    EXPECT_EQ(h0.explode(literal.substr(0, 10) + SIXBITS + SIXBITS, 4, 0), 4) << int(l.run);
  }
  // The uniform six-bit description is complete.
  std::vector<std::uint32_t> lengths(64);
  Harness h;
  ByteSource source = memorysource({reinterpret_cast<const unsigned char*>(SIXBITS.data()), SIXBITS.size()});
  EXPECT_EQ(ravlin::readlengths(source, lengths), 0);
  EXPECT_EQ(lengths, std::vector<std::uint32_t>(64, 6));
}

TEST(Explode, EmptyEntry) {
  Harness h;
  EXPECT_EQ(h.explode(SIXBITS + SIXBITS, 0, 0), 0);
  EXPECT_TRUE(h.out.empty());
  // A byte left over.
  EXPECT_EQ(h.explode(SIXBITS + SIXBITS + "x", 0, 0), 5);
  EXPECT_EQ(h.usedcsize, 10);
}

TEST(Explode, UnusedAndMissingCompressedData) {
  ImplodeOptions o;
  const std::string data = mixeddata(20000, 4);
  const std::string packed = decomptest::implode(data, o);
  Harness h;
  ASSERT_EQ(h.explode(packed, decomptest::implodeflags(o), 20000), 0);
  // Whole bytes left over are reported with the bytes used.
  ASSERT_EQ(h.explode(packed + "abc", decomptest::implodeflags(o), 20000), 5);
  EXPECT_EQ(h.usedcsize, static_cast<std::int64_t>(packed.size()));
  EXPECT_TRUE(h.out == data);
  // Data that end a few bytes early decode on with one bits and need more
  // bytes than there are.
  for (std::size_t cut : {std::size_t{1}, std::size_t{7}}) {
    const std::string shorter = packed.substr(0, packed.size() - cut);
    ASSERT_EQ(h.explode(shorter, decomptest::implodeflags(o), 20000), 5) << cut;
    EXPECT_GT(h.usedcsize, static_cast<std::int64_t>(shorter.size())) << cut;
    EXPECT_EQ(h.out.size() >= 20000, true);
  }
  // Data that end far too early are invalid: decoding stops soon after the
  // end instead of inventing the rest of the entry.
  const std::string half = packed.substr(0, packed.size() / 2);
  EXPECT_EQ(h.explode(half, decomptest::implodeflags(o), 20000), 1);
  EXPECT_LT(h.out.size(), 20000u);
}

TEST(Explode, DeclaredSizeFarBeyondTheDataStopsSoonAfterTheirEnd) {
  // Every variant, a size of 1 GiB over a few hundred bytes of data: the
  // decoder gives up within a few hundred bytes of invented bits, having
  // handed out no more than the windows filled by then.
  for (std::uint32_t seed = 0; seed < 4; ++seed) {
    ImplodeOptions o;
    o.literalcode = seed & 1;
    o.bigdict = seed & 2;
    const std::string packed = decomptest::implode(mixeddata(600, seed + 1), o);
    Harness h;
    EXPECT_EQ(h.explode(packed, decomptest::implodeflags(o), 1u << 30), 1) << seed;
    EXPECT_LE(h.out.size(), 65536u) << seed;
  }
}

TEST(Explode, MatchRunningPastTheSizeIsCopiedWhole) {
  ImplodeOptions o;
  o.literalcode = false;
  const std::string data = "ab" + std::string(98, 'c');
  const std::string packed = decomptest::implode(data, o);
  Harness h;
  // Announce fewer bytes than the last match produces.
  const int r = h.explode(packed, decomptest::implodeflags(o), 50);
  EXPECT_TRUE(r == 0 || r == 5);
  EXPECT_GT(h.out.size(), 50u);
  EXPECT_EQ(h.out, data.substr(0, h.out.size()));
}

TEST(Explode, RandomMutationsEndWithAResult) {
  std::vector<std::pair<std::string, std::uint16_t>> streams;
  for (std::uint32_t seed = 1; seed <= 8; ++seed) {
    ImplodeOptions o;
    o.literalcode = seed & 1;
    o.bigdict = seed & 2;
    o.skewed = seed & 4;
    o.seed = seed;
    streams.push_back({decomptest::implode(mixeddata(4000, seed), o), decomptest::implodeflags(o)});
  }
  std::mt19937 rng(99);
  Harness h;
  for (int i = 0; i < 3000; ++i) {
    auto [s, flags] = streams[rng() % streams.size()];
    for (int e = 1 + rng() % 4; e > 0; --e) {
      const std::size_t at = rng() % s.size();
      switch (rng() % 3) {
        case 0: s[at] = static_cast<char>(s[at] ^ (1 << (rng() % 8))); break;
        case 1: s[at] = static_cast<char>(rng()); break;
        default: s.resize(at + 1); break;
      }
    }
    const int r = h.explode(s, flags, 4000 + rng() % 100);
    ASSERT_TRUE(r >= 0 && r <= 5 && r != 3) << r;
  }
}

}  // namespace
