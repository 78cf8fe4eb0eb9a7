/*
 * Checks that unsigned 64-bit sums hold at the largest value instead of wrapping, and that a range
 * whose end would wrap is never taken to fit.
 */
#include "common/boundedsum.h"

#include <gtest/gtest.h>

namespace {

constexpr std::uint64_t MAX = ~std::uint64_t{0};

TEST(BoundedSum, HoldsAtTheLargestValueInsteadOfWrapping) {
  EXPECT_EQ(boundedsum(30, 4, 20, 6), 60u);
  EXPECT_EQ(boundedsum(MAX - 1, 1), MAX);
  EXPECT_EQ(boundedsum(39, 54, MAX - 92), SUM_TOO_FAR);  // would wrap to 0
  EXPECT_EQ(boundedsum(MAX, 1, 0), SUM_TOO_FAR);
  EXPECT_EQ(boundedsum(MAX - 10, 5, 5, 1), SUM_TOO_FAR);  // only the last term wraps
}

TEST(BoundedSum, FitsInTakesNoSumThatWraps) {
  struct Case {
    std::uint64_t start, length, size;
    bool fits;
  };
  // An empty range may start at the very end but not beyond it. 39 + (MAX - 20) would wrap to 18
  // and seem to fit in 100.
  for (const Case& c : {Case{0, 10, 10, true}, Case{1, 10, 10, false}, Case{10, 0, 10, true},
                        Case{11, 0, 10, false}, Case{39, MAX - 20, 100, false}, Case{MAX, 1, MAX, false},
                        Case{0, MAX, MAX, true}}) {
    EXPECT_EQ(fitsin(c.start, c.length, c.size), c.fits) << c.start << " + " << c.length << " in " << c.size;
  }
}

}  // namespace
