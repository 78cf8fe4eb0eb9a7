// Ranges taken in order of their start, overlapping ones joined: each new
// range is checked against the entry that reaches furthest before it.
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "common/boundedsum.h"
#include "common/claimedranges.h"

namespace {

struct Tag {
  int id = 0;
};

TEST(ClaimedRanges, JoinedInOrderOfStartEachMeetsTheFurthestReachingBefore) {
  struct Step {
    std::uint64_t start, end;
    int overlapped;  // id of the range found (ids count from 1), 0 for none
  };
  struct Case {
    const char* what;
    std::vector<Step> steps;
  } cases[] = {
      {"touching ranges share no byte", {{0, 10, 0}, {10, 20, 0}, {20, 21, 0}}},
      {"a chain: the third meets the second, which reached past the first",
       {{0, 10, 0}, {5, 20, 1}, {15, 25, 2}}},
      {"inside a longer range, the longer one still reaches furthest",
       {{0, 100, 0}, {10, 20, 1}, {50, 60, 1}, {100, 101, 0}}},
      {"the same range three times: all meet the first", {{0, 40, 0}, {0, 40, 1}, {0, 40, 1}}},
      {"ends held at the largest value", {{5, boundedsum(5, SUM_TOO_FAR), 0}, {SUM_TOO_FAR - 1, SUM_TOO_FAR, 1}}},
  };
  for (const auto& c : cases) {
    ClaimedRanges<Tag> ranges;
    int id = 0;
    for (const auto& step : c.steps) {
      ++id;
      ClaimedRanges<Tag>::Range* found = ranges.claim(step.start, step.end, Tag{id});
      if (step.overlapped == 0) {
        EXPECT_EQ(found, nullptr) << c.what << ", range " << id;
        continue;
      }
      ASSERT_NE(found, nullptr) << c.what << ", range " << id;
      EXPECT_EQ(found->id, step.overlapped) << c.what << ", range " << id;
      ranges.join(*found, step.end, Tag{id});
    }
  }
}

}  // namespace
