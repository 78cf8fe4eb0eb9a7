/*
 * Tests the record of byte ranges claimed by entries, in which a claim overlapping an earlier one
 * is refused and the earlier range returned. Ranges include start but not end, so 0-10 and 10-20
 * do not collide.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "extractor/extract/overlap.h"

using namespace ravlin;

namespace {

TEST(DataRanges, OverlapsAreFoundInAnyOrder) {
  struct Claim {
    std::uint64_t start, end;
    unsigned overlapped;  // number of the entry found, 0 for none
  };
  struct Case {
    const char* what;
    // Claims are made in list order and numbered from 1. The claim 5-45 meets entries 1, 2 and 3,
    // and 3 is reported as the last starting before 45.
    std::vector<Claim> claims;
  } cases[] = {
      {"adjacent ranges share no byte", {{0, 10, 0}, {10, 20, 0}, {20, 21, 0}}},
      {"the same range twice", {{0, 100, 0}, {0, 100, 1}}},
      {"a header inside the data before", {{0, 100, 0}, {31, 60, 1}, {100, 130, 0}}},
      {"reaching into the next", {{50, 100, 0}, {40, 51, 1}, {0, 50, 0}}},
      {"spanning several, found by the last before its end",
       {{0, 10, 0}, {20, 30, 0}, {40, 50, 0}, {5, 45, 3}}},
      {"out of order", {{300, 400, 0}, {100, 200, 0}, {200, 300, 0}, {150, 160, 2}, {399, 500, 1}}},
      {"a refused range is not taken", {{0, 10, 0}, {5, 20, 1}, {10, 20, 0}}},
  };
  for (const auto& c : cases) {
    // A fresh record for each case, as accepted claims stay in it.
    DataRanges ranges;
    unsigned number = 0;
    for (const auto& claim : c.claims) {
      ++number;
      std::string name = "e" + std::to_string(number);
      const DataRanges::Range* found = ranges.claim(claim.start, claim.end, number, name.c_str());
      if (claim.overlapped == 0) {
        EXPECT_EQ(found, nullptr) << c.what << ", entry " << number;
      } else {
        ASSERT_NE(found, nullptr) << c.what << ", entry " << number;
        EXPECT_EQ(found->number, claim.overlapped) << c.what;
        EXPECT_EQ(found->name, "e" + std::to_string(claim.overlapped)) << c.what;
      }
    }
  }
}

}  // namespace
