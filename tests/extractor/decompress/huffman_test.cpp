/*
 * Checks that Huffman decode tables send each code to its symbol, and that failed builds leave the
 * caller's table pointer alone. Typically a test builds a table from a list of code lengths, then
 * has checkalldecode derive the canonical codes independently and look each one up. Other checks
 * inspect the layout through the link entries and the chain of tables. A replaced non-throwing
 * array new counts allocations and can fail a chosen one through two file-wide counters, so a test
 * that arms the countdown must disarm it afterwards.
 */
#include "extractor/decompress/huffman.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <new>
#include <set>
#include <vector>

#include "harness.h"

using namespace ravlin;

// Table allocations go through the non-throwing array new; a countdown
// makes the n-th of them fail.
static int failcountdown = -1;
// Runs on across tests and includes failed requests, so tests compare its value before and after a
// call.
static int tableallocations = 0;

void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  ++tableallocations;
  // A countdown of 0 fails the next request, 1 lets one through first. The failing request leaves
  // it at -1, so just one allocation fails.
  if (failcountdown >= 0 && failcountdown-- == 0) return nullptr;
  try {
    // Takes the memory from the ordinary array new, so the ordinary array delete can release it.
    return ::operator new[](size);
  } catch (...) {
    return nullptr;
  }
}

namespace {

constexpr std::uint16_t lengthbase[31] = {3,  4,  5,  6,  7,  8,  9,  10,  11,  13,  15,
                                          17, 19, 23, 27, 31, 35, 43, 51,  59,  67,  83,
                                          99, 115, 131, 163, 195, 227, 258, 0, 0};
// Indexed by symbol minus 257, like lengthbase. The two entries of 99 mark symbols 286 and 287,
// which have code lengths in the fixed code but stand for no match length.
constexpr std::uint16_t lengthextra[31] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2,  2,  2, 2,
                                           3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0, 99, 99};

std::vector<std::uint32_t> fixedlengths() {
  std::vector<std::uint32_t> l(288);
  for (unsigned i = 0; i < 288; ++i) l[i] = i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8;
  return l;
}

// Canonical codes are written with their first bit on top, while the decoder indexes its tables
// with the first bit lowest. The 3-bit code 110 becomes 011, for example.
std::uint32_t reversed(std::uint32_t code, unsigned len) {
  std::uint32_t r = 0;
  for (unsigned i = 0; i < len; ++i) r |= ((code >> i) & 1) << (len - 1 - i);
  return r;
}

// The entry just before a table's first one links to the next table, so this counts the first
// level and all sub-tables without decoding anything.
unsigned chainlength(const DecodeTable* t) {
  unsigned n = 0;
  for (; t != nullptr; t = (t - 1)->next()) ++n;
  return n;
}

// Decodes every symbol's canonical code and checks it lands on the symbol.
void checkalldecode(const std::vector<std::uint32_t>& lengths, const DecodeTable* t,
                    unsigned bits, unsigned simplecount) {
  std::vector<unsigned> l(lengths.begin(), lengths.end());
  const auto codes = decomptest::canonicalcodes(l);
  for (unsigned s = 0; s < lengths.size(); ++s) {
    if (lengths[s] == 0) continue;
    unsigned used = 0;
    // The bits above the code are zero here. A used count equal to the code's length shows that
    // the lookup consumed nothing beyond it, even across several table levels.
    const DecodeEntry e = decodesymbol(t, bits, reversed(codes[s], lengths[s]), used);
    EXPECT_EQ(used, lengths[s]) << "symbol " << s;
    // Symbols from simplecount up take their kind and value from the base and extra lists, so the
    // caller has to check those; here only their length is checked.
    if (s < simplecount) {
      EXPECT_EQ(e.kind(), s < 256 ? KIND_LITERAL : KIND_ENDBLOCK) << "symbol " << s;
      EXPECT_EQ(e.value(), s);
    }
  }
}

TEST(BuildTable, AllLengthsZeroGiveNoTable) {
  std::vector<std::uint32_t> l(19, 0);
  DecodeTable* t = reinterpret_cast<DecodeTable*>(&l);  // must be overwritten
  unsigned bits = 7;
  const int before = tableallocations;
  // The last argument goes in as the wanted first-level width and comes back as the width used,
  // here 0 because there is no table.
  EXPECT_EQ(buildtable(l, 19, {}, {}, t, bits), 0);
  EXPECT_EQ(t, nullptr);
  EXPECT_EQ(bits, 0u);
  EXPECT_EQ(tableallocations, before);
}

// Each list claims more than the whole code space: {1, 2, 2, 3} adds up to 1/2 + 1/4 + 1/4 + 1/8 =
// 9/8. The sentinel pointer is only compared, never followed, and must survive the error.
TEST(BuildTable, OverSubscribedAllocatesNothing) {
  const std::vector<std::vector<std::uint32_t>> cases = {
      {1, 1, 1}, {2, 2, 2, 2, 2}, {1, 2, 2, 3}, {3, 3, 3, 3, 3, 3, 3, 3, 2}};
  for (const auto& l : cases) {
    DecodeTable* sentinel = reinterpret_cast<DecodeTable*>(0x1000);
    DecodeTable* t = sentinel;
    unsigned bits = 7;
    const int before = tableallocations;
    EXPECT_EQ(buildtable(l, 0, {}, {}, t, bits), 2);
    EXPECT_EQ(t, sentinel);
    EXPECT_EQ(tableallocations, before);
  }
}

TEST(BuildTable, IncompleteCodeMarksUnassignedCodes) {
  // 0 -> "0", 1 -> "10"; "11" is nobody's.
  {
    std::vector<std::uint32_t> l = {1, 2};
    TableHolder h;
    h.bits = 2;
    ASSERT_EQ(buildtable(l, 2, {}, {}, h.table, h.bits), 1);
    EXPECT_EQ(h.bits, 2u);
    unsigned used = 0;
    const DecodeEntry e = decodesymbol(h.table, h.bits, 0b11, used);
    EXPECT_EQ(e.kind(), KIND_INVALID);
    EXPECT_EQ(e.bits(), 2u);
    checkalldecode(l, h.table, h.bits, 2);
  }
  // "0", "100", "101", "110"; "111" is free and lies in the sub-table below
  // the 1-bit first level, two bits below it.
  {
    std::vector<std::uint32_t> l = {1, 3, 3, 3};
    TableHolder h;
    h.bits = 1;
    ASSERT_EQ(buildtable(l, 4, {}, {}, h.table, h.bits), 1);
    EXPECT_EQ(h.bits, 1u);
    // Index 1 gathers the codes that start with a 1 bit, all three bits long, so the entry must be
    // a link to a sub-table and not a symbol.
    const DecodeEntry link = h.table[1];
    ASSERT_GT(link.kind(), KIND_LITERAL);
    const DecodeEntry e = link.next()[0b11];
    EXPECT_EQ(e.kind(), KIND_INVALID);
    // Counts only the bits below the link; the first-level bit belongs to the link entry.
    EXPECT_EQ(e.bits(), 2u);
    checkalldecode(l, h.table, h.bits, 4);
  }
}

// One 1-bit code fills just half of the code space, yet the build reports 0 instead of 1 for
// incomplete. With no simple symbols, symbol 1 takes its value 20 and its kind 4 from the second
// entries of the two lists. The unused code 1 still decodes as invalid.
TEST(BuildTable, SingleOneBitCodeIsComplete) {
  std::vector<std::uint32_t> l = {0, 1, 0};
  TableHolder h;
  h.bits = 6;
  ASSERT_EQ(buildtable(l, 0, std::vector<std::uint16_t>{10, 20, 30},
                       std::vector<std::uint16_t>{0, 4, 0}, h.table, h.bits),
            0);
  EXPECT_EQ(h.bits, 1u);
  EXPECT_EQ(h.table[0].kind(), 4u);
  EXPECT_EQ(h.table[0].value(), 20u);
  EXPECT_EQ(h.table[1].kind(), KIND_INVALID);
}

TEST(BuildTable, WantedWidthIsClampedToTheLengths) {
  struct Case {
    std::vector<std::uint32_t> lengths;
    unsigned wanted, expected;
  };
  const std::vector<Case> cases = {
      {{3, 3, 3, 3, 3, 3, 3, 3}, 9, 3},  // lowered to the longest
      {{2, 2, 2, 3, 3}, 1, 2},           // raised to the shortest
      {{1, 2, 3, 4, 5, 6, 7, 7}, 4, 4},
  };
  for (const auto& c : cases) {
    TableHolder h;
    h.bits = c.wanted;
    ASSERT_EQ(buildtable(c.lengths, 8, {}, {}, h.table, h.bits), 0);
    EXPECT_EQ(h.bits, c.expected);
    checkalldecode(c.lengths, h.table, h.bits, 8);
  }
}

TEST(BuildTable, FixedLiteralCodeShape) {
  const auto l = fixedlengths();
  // The longest code has 9 bits, but wider requests also end at 7, the length of the end-of-block
  // code for symbol 256.
  for (unsigned wanted : {7u, 8u, 9u, 12u}) {
    TableHolder h;
    h.bits = wanted;
    ASSERT_EQ(buildtable(l, 257, lengthbase, lengthextra, h.table, h.bits), 0);
    EXPECT_EQ(h.bits, 7u);
    // Keyed by address, so two links sharing a sub-table would show up as a smaller count.
    std::map<const DecodeEntry*, unsigned> subtables;
    for (unsigned i = 0; i < 128; ++i) {
      const DecodeEntry e = h.table[i];
      if (e.kind() > KIND_LITERAL) {
        EXPECT_EQ(e.bits(), 7u);
        subtables[e.next()] = e.kind() - KIND_LITERAL;
      }
    }
    unsigned onebit = 0, twobit = 0;
    for (const auto& [t, width] : subtables) (width == 1 ? onebit : twobit) += 1;
    // Of the 128 first-level entries, the 24 codes of 7 bits fill one each. The 152 codes of 8
    // bits share 152 / 2 = 76 one-bit sub-tables, and the 112 codes of 9 bits share 112 / 4 = 28
    // two-bit ones. With the first level, the chain has 105 tables.
    EXPECT_EQ(onebit, 76u);
    EXPECT_EQ(twobit, 28u);
    EXPECT_EQ(subtables.size(), 104u);
    EXPECT_EQ(chainlength(h.table), 105u);
    checkalldecode(l, h.table, h.bits, 257);
    // Length symbols carry base and extra bits; 286 and 287 are invalid.
    std::vector<unsigned> lu(l.begin(), l.end());
    const auto codes = decomptest::canonicalcodes(lu);
    for (unsigned s = 257; s < 288; ++s) {
      unsigned used = 0;
      const DecodeEntry e = decodesymbol(h.table, h.bits, reversed(codes[s], l[s]), used);
      // The kind of a length symbol is its number of extra bits, so the 99 of the invalid symbols
      // comes through unchanged.
      EXPECT_EQ(e.kind(), lengthextra[s - 257]) << s;
      EXPECT_EQ(e.value(), lengthbase[s - 257]) << s;
    }
  }
}

// 255 codes of 8 bits, end of block at 12 bits (for 256 symbols: symbol 254), the rest at 15 bits: the
// table holding the end-of-block code ends exactly at its 12th bit instead
// of growing to 15.
std::vector<std::uint32_t> longeob(unsigned count) {
  // For 288 symbols, 0 to 254 get 8 bits, 256 gets 12 and the other 32 keep 15. For 256 symbols, 0
  // to 253 get 8 bits, 254 gets 12 and 255 keeps 15. Both codes leave space unused, so building
  // them returns 1.
  std::vector<std::uint32_t> l(count, 15);
  const unsigned eob = count > 256 ? 256 : 254;
  for (unsigned i = 0; i < std::min(eob, 255u); ++i) l[i] = 8;
  l[eob] = 12;
  return l;
}

TEST(BuildTable, EndOfBlockCodeEndsAtATableBoundary) {
  const auto l = longeob(288);
  TableHolder h;
  h.bits = 9;
  ASSERT_EQ(buildtable(l, 257, lengthbase, lengthextra, h.table, h.bits), 1);
  EXPECT_EQ(h.bits, 9u);
  std::vector<unsigned> lu(l.begin(), l.end());
  const auto codes = decomptest::canonicalcodes(lu);
  const std::uint32_t eob = reversed(codes[256], 12);
  // The low nine bits are the first nine of the code, which the 15-bit codes share. Their
  // sub-table would need 6 index bits, but is held to 3 so that 9 + 3 = 12.
  const DecodeEntry link = h.table[eob & 0x1ff];
  ASSERT_GT(link.kind(), KIND_LITERAL);
  EXPECT_EQ(link.bits() + link.kind() - KIND_LITERAL, 12u);
  // Only the code's own 12 bits are looked at.
  unsigned used = 0;
  const DecodeEntry e = decodesymbol(h.table, h.bits, eob, used);
  EXPECT_EQ(e.kind(), KIND_ENDBLOCK);
  EXPECT_EQ(e.value(), 256u);
  EXPECT_EQ(used, 12u);
  checkalldecode(l, h.table, h.bits, 257);
}

TEST(BuildTable, FewerThan257SymbolsAreNotClamped) {
  const auto l = longeob(256);
  TableHolder h;
  h.bits = 9;
  ASSERT_EQ(buildtable(l, 256, {}, {}, h.table, h.bits), 1);
  std::vector<unsigned> lu(l.begin(), l.end());
  const auto codes = decomptest::canonicalcodes(lu);
  const DecodeEntry link = h.table[reversed(codes[254], 12) & 0x1ff];
  ASSERT_GT(link.kind(), KIND_LITERAL);
  // Without a symbol 256 there is no end-of-block code to stop at, so the sub-table covers the
  // longest code at once: 9 + 6 = 15.
  EXPECT_EQ(link.bits() + link.kind() - KIND_LITERAL, 15u);
  checkalldecode(l, h.table, h.bits, 256);
}

TEST(BuildTable, RandomCompleteCodesDecodeEverySymbol) {
  std::mt19937 rng(7);
  for (int round = 0; round < 300; ++round) {
    // Split code space at random until the wanted number of symbols exists.
    const unsigned n = 2 + rng() % 287;
    std::vector<unsigned> depth = {0};
    // Splitting replaces a code of length d with two of length d + 1, which keeps the code space
    // exactly full, so the build must return 0. At most 288 symbols cannot all sit at depth 16, so
    // a code that can be split remains and the loop ends.
    while (depth.size() < n) {
      const std::size_t i = rng() % depth.size();
      if (depth[i] >= 16) continue;
      ++depth[i];
      depth.push_back(depth[i]);
    }
    std::shuffle(depth.begin(), depth.end(), rng);
    std::vector<std::uint32_t> l(depth.begin(), depth.end());
    TableHolder h;
    h.bits = 1 + rng() % 12;
    ASSERT_EQ(buildtable(l, n, {}, {}, h.table, h.bits), 0);
    checkalldecode(l, h.table, h.bits, n);
  }
}

TEST(BuildTable, OutOfMemoryReleasesTheBuild) {
  const auto l = fixedlengths();
  // The fixed code needs 105 tables, so 0 fails the first request and 104 the last.
  for (int fail : {0, 1, 50, 104}) {
    DecodeTable* sentinel = reinterpret_cast<DecodeTable*>(0x1000);
    DecodeTable* t = sentinel;
    unsigned bits = 7;
    failcountdown = fail;
    EXPECT_EQ(buildtable(l, 257, lengthbase, lengthextra, t, bits), 3) << fail;
    // Disarms the countdown even if the build made too few requests to use it up; otherwise a
    // later test's allocation would fail.
    failcountdown = -1;
    // Whatever was built is gone; the sanitizer build checks for leaks.
    EXPECT_EQ(t, sentinel);
  }
}

TEST(FreeTable, NullIsAllowed) { EXPECT_EQ(freetable(nullptr), 0); }

}  // namespace

// A widened first level answers every index as the narrow one did for the
// index's low bits, keeps the sub-tables, and is released with the chain.
TEST(WidenTable, WiderIndexFindsTheSameEntries) {
  const auto l = longeob(288);
  TableHolder narrow, wide;
  narrow.bits = wide.bits = 9;
  ASSERT_EQ(buildtable(l, 257, lengthbase, lengthextra, narrow.table, narrow.bits), 1);
  ASSERT_EQ(buildtable(l, 257, lengthbase, lengthextra, wide.table, wide.bits), 1);
  const unsigned chain = chainlength(wide.table);
  ASSERT_EQ(widentable(wide.table, wide.bits, 11), TABLE_COMPLETE);
  // An equal count shows that the wide level took the narrow one's place in the chain instead of
  // being added to it.
  EXPECT_EQ(chainlength(wide.table), chain);
  // The longest code has 15 bits, so these 32768 values cover each pattern a lookup can depend on,
  // including the unassigned codes.
  for (std::uint64_t x = 0; x < (1u << 15); ++x) {
    unsigned usedn = 0, usedw = 0;
    const DecodeEntry n = decodesymbol(narrow.table, 9, x, usedn);
    const DecodeEntry w = decodesymbol(wide.table, 11, x, usedw);
    ASSERT_EQ(w.kind(), n.kind()) << x;
    ASSERT_EQ(w.value(), n.value()) << x;
    ASSERT_EQ(usedw, usedn) << x;
  }
  // Already as wide, or no table at all: nothing changes.
  EXPECT_EQ(wide.bits, 11u);
  DecodeTable* same = wide.table;
  EXPECT_EQ(widentable(wide.table, wide.bits, 11), TABLE_COMPLETE);
  EXPECT_EQ(wide.table, same);
  DecodeTable* none = nullptr;
  unsigned nobits = 0;
  EXPECT_EQ(widentable(none, nobits, 8), TABLE_COMPLETE);
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(nobits, 0u);
}

TEST(WidenTable, ShortOfMemoryLeavesTheChainAsItWas) {
  const auto l = fixedlengths();
  TableHolder h;
  h.bits = 9;
  ASSERT_EQ(buildtable(l, 257, lengthbase, lengthextra, h.table, h.bits), 0);
  DecodeTable* before = h.table;
  failcountdown = 0;
  EXPECT_EQ(widentable(h.table, h.bits, 11), TABLE_NOMEMORY);
  failcountdown = -1;
  EXPECT_EQ(h.table, before);
  // The old width must stay with the old table, as a lookup with 11 bits would index past its 128
  // entries.
  EXPECT_EQ(h.bits, 7u);
  checkalldecode(l, h.table, h.bits, 257);
}

// The fixed code's 7-bit table with its 104 sub-tables becomes one lookup
// for every code once it is 9 bits or wider.
TEST(WidenTable, SplitCodesJoinTheWideLevel) {
  const auto l = fixedlengths();
  TableHolder h;
  h.bits = 9;
  ASSERT_EQ(buildtable(l, 257, lengthbase, lengthextra, h.table, h.bits), 0);
  ASSERT_EQ(h.bits, 7u);
  ASSERT_EQ(widentable(h.table, h.bits, 11), TABLE_COMPLETE);
  // No fixed code is longer than 9 bits, so each of the 2^11 entries can hold its final symbol and
  // no link may remain.
  for (unsigned i = 0; i < 2048; ++i) EXPECT_FALSE(h.table[i].link()) << i;
  checkalldecode(l, h.table, h.bits, 257);
}
