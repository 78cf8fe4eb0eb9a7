/*
 * Holds the CRC-32 routines to fixed values, to a reference in the test support code and to each
 * other. The bytewise routine is compared with the reference, and checkpath then uses it as the
 * yardstick for the eight-byte slicing, carry-less multiply and dispatching routines. The later
 * tests cut a buffer into runs and expect the CRC of the whole, joined either by passing one
 * result on as the next running value or by crccombine.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "common/crc32.h"
#include "common/crc32_paths.h"
#include "support/support.h"

namespace {

using CrcPath = std::uint32_t (*)(std::uint32_t, const unsigned char*, std::size_t);

// The result points into s, so it holds only while that string lives and is not resized.
const unsigned char* bytes(const std::string& s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

TEST(Crc32, TableHasTheKnownEntries) {
  const std::uint32_t* t = crctable();
  EXPECT_EQ(t[0], 0u);
  EXPECT_EQ(t[1], 0x77073096u);
  EXPECT_EQ(t[255], 0x2D02EF8Du);
}

TEST(Crc32, RunTimeTableEqualsConstantTable) {
  // The caller owns this table. The comparisons below use EXPECT, which carries on after a
  // mismatch, so freecrctable is still reached.
  std::uint32_t* built = makecrctable();
  ASSERT_NE(built, nullptr);
  const std::uint32_t* fixed = crctable();
  for (int i = 0; i < 256; ++i) EXPECT_EQ(built[i], fixed[i]) << "entry " << i;
  freecrctable(built);
}

TEST(Crc32, NullBufferAndEmptyRuns) {
  const unsigned char b = 'x';
  // A null pointer gives 0 whatever the running value or length; a real pointer with length 0
  // hands the running value back unchanged.
  EXPECT_EQ(crcupdate(0xDEADBEEF, nullptr, 0), 0u);
  EXPECT_EQ(crcupdate(0xDEADBEEF, nullptr, 17), 0u);
  EXPECT_EQ(crcupdate(0x12345678, &b, 0), 0x12345678u);
  // The span form keeps the value for an empty span, whatever its data().
  EXPECT_EQ(crcupdate(0x12345678, std::span<const unsigned char>()), 0x12345678u);
  // The CRC of an empty entry.
  EXPECT_EQ(crcupdate(0, &b, 0), 0u);
}

TEST(Crc32, KnownValues) {
  struct Case {
    std::string data;
    std::uint32_t crc;
  };
  const Case cases[] = {
      {"a", 0xE8B7BE43u},
      {"123456789", 0xCBF43926u},
      {"The quick brown fox jumps over the lazy dog", 0x414FA339u},
      {std::string(1000, '\0'), testsupport::refcrc32(std::string(1000, '\0'))},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(crcupdate(0, bytes(c.data), c.data.size()), c.crc) << c.data.substr(0, 20);
    EXPECT_EQ(c.crc, testsupport::refcrc32(c.data));
  }
}

// Every path must agree with the bytewise definition for every length and
// start offset, and when continued from an arbitrary running value.
void checkpath(CrcPath path, const char* name) {
  std::mt19937 rng(12345);
  // The furthest read ends at 15 + 4096 = 4111, inside these 4160 bytes.
  std::vector<unsigned char> buf(4096 + 64);
  for (auto& b : buf) b = static_cast<unsigned char>(rng());
  for (std::size_t offset = 0; offset < 16; ++offset) {
    // Every length up to 300 is tried, then steps of 37. Those end at 300 + 102 * 37 = 4074 and
    // miss 4096, hence the separate loop below.
    for (std::size_t len = 0; len <= 4096; len += (len < 300 ? 1 : 37)) {
      std::uint32_t seed = rng();
      // Both routines get the same random running value, so an error in how a path takes up an
      // earlier result shows as well.
      std::uint32_t want = crcupdate_bytewise(seed, buf.data() + offset, len);
      ASSERT_EQ(path(seed, buf.data() + offset, len), want)
          << name << " length " << len << " offset " << offset;
    }
  }
  // The exact 4096 too, at every offset.
  for (std::size_t offset = 0; offset < 16; ++offset)
    ASSERT_EQ(path(0, buf.data() + offset, 4096), crcupdate_bytewise(0, buf.data() + offset, 4096))
        << name << " offset " << offset;
}

TEST(Crc32, BytewiseMatchesReference) {
  std::mt19937 rng(7);
  std::string s(5000, '\0');
  for (auto& c : s) c = static_cast<char>(rng());
  EXPECT_EQ(crcupdate_bytewise(0, bytes(s), s.size()), testsupport::refcrc32(s));
}

TEST(Crc32, SliceByEightMatchesBytewise) { checkpath(crcupdate_slice8, "slice8"); }

TEST(Crc32, CarrylessMultiplyMatchesBytewise) {
  // Executing these instructions on a CPU without them would end the whole test program, so the
  // check comes before the path is called.
  if (!crc_clmul_available()) GTEST_SKIP() << "CPU has no carry-less multiply";
  checkpath(crcupdate_clmul, "clmul");
}

TEST(Crc32, WideCarrylessMultiplyMatchesBytewise) {
  if (!crc_wideclmul_available()) GTEST_SKIP() << "CPU has no 256-bit carry-less multiply";
  checkpath(crcupdate_wideclmul, "wide clmul");
}

TEST(Crc32, DispatchMatchesBytewise) {
  // crcupdate also has a span form; the lambda selects the pointer form and, having no captures,
  // converts to CrcPath.
  checkpath([](std::uint32_t c, const unsigned char* b, std::size_t n) { return crcupdate(c, b, n); },
            "crcupdate");
}

TEST(Crc32, SplittingIntoRunsGivesTheSameValue) {
  std::mt19937 rng(99);
  std::vector<unsigned char> buf(100000);
  for (auto& b : buf) b = static_cast<unsigned char>(rng());
  std::uint32_t whole = crcupdate(0, buf.data(), buf.size());
  EXPECT_EQ(whole, crcupdate_bytewise(0, buf.data(), buf.size()));

  std::uint32_t bybyte = 0;
  for (unsigned char b : buf) bybyte = crcupdate(bybyte, &b, 1);
  EXPECT_EQ(bybyte, whole);

  std::uint32_t runs = 0;
  std::size_t pos = 0;
  while (pos < buf.size()) {
    // The remainder can be 0, so empty runs occur among the others and must leave the value as it
    // was.
    std::size_t n = std::min<std::size_t>(buf.size() - pos, rng() % 300);
    runs = crcupdate(runs, buf.data() + pos, n);
    pos += n;
  }
  EXPECT_EQ(runs, whole);
}

}  // namespace

namespace {

// The combined CRC of two runs equals the straight CRC of both, whatever
// the split, from empty runs to splits that need many squarings.
TEST(Crc32Combine, EqualsTheStraightCrcAtEverySplit) {
  std::mt19937 random(7);
  std::string data(3 << 20, '\0');
  for (char& c : data) c = static_cast<char>(random());
  const unsigned char* p = bytes(data);
  // The first and last splits leave one side empty, whose CRC is 0.
  const std::size_t splits[] = {0, 1, 2, 7, 8, 255, 4096, 65537, 1 << 20, (3 << 20) - 1, 3 << 20};
  for (std::size_t split : splits) {
    const std::uint32_t a = crcupdate(0, p, split);
    const std::uint32_t b = crcupdate(0, p + split, data.size() - split);
    // The length passed is that of the second run, the bytes by which the first CRC has to be
    // moved on.
    EXPECT_EQ(crccombine(a, b, data.size() - split), crcupdate(0, p, data.size())) << split;
  }
  // Pieces of a fixed size folded in order, as the compressor does.
  std::uint32_t folded = 0;
  // The 3 MiB divide into exactly 12 such pieces, so no short piece is left at the end.
  const std::size_t piece = 1 << 18;
  for (std::size_t at = 0; at < data.size(); at += piece)
    folded = crccombine(folded, crcupdate(0, p + at, piece), piece);
  EXPECT_EQ(folded, crcupdate(0, p, data.size()));
}

TEST(Crc32Combine, IsAConstantExpression) {
  // "123456789" checks as CBF43926; its halves folded at compile time.
  constexpr std::uint32_t whole = 0xCBF43926u;
  static_assert(crccombine(0, whole, 9) == whole);
  const unsigned char digits[] = "123456789";
  // The runs are "1234" and "56789"; the array's closing zero byte is left out.
  EXPECT_EQ(crccombine(crcupdate(0, digits, 4), crcupdate(0, digits + 4, 5), 5), whole);
}

}  // namespace
