// The budget of the jobs in flight: what fits beside what, that a job too
// big for any budget still goes out once nothing else is in flight, and
// that shares come back oldest first as jobs are reported.
#include <gtest/gtest.h>

#include "extractor/extract/memorybudget.h"

namespace {

using ravlin::MemoryBudget;

constexpr std::size_t MiB = 1u << 20;

TEST(MemoryBudget, FitsWithinTheLargerOfNeedAndAllowancePlusRoom) {
  const std::size_t room = MemoryBudget::ROOM, allowance = MemoryBudget::ALLOWANCE;
  EXPECT_EQ(MemoryBudget::limit(0), allowance + room);
  EXPECT_EQ(MemoryBudget::limit(allowance + 5 * MiB), allowance + 5 * MiB + room);

  MemoryBudget b;
  EXPECT_TRUE(b.fits(10 * allowance, 10 * allowance)) << "nothing in flight: anything goes";
  b.take(allowance);
  EXPECT_TRUE(b.fits(room, room));
  EXPECT_FALSE(b.fits(room + 1, room + 1));
  // A larger need brings a larger limit with it.
  MemoryBudget c;
  c.take(room / 2);
  EXPECT_TRUE(c.fits(allowance + room, allowance + room));
  EXPECT_FALSE(c.fits(allowance + room, allowance));
}

TEST(MemoryBudget, SharesComeBackOldestFirst) {
  MemoryBudget b;
  b.take(30 * MiB);
  b.take(20 * MiB);
  b.take(10 * MiB);
  EXPECT_EQ(b.inflight(), 60 * MiB);
  b.settle(3);
  EXPECT_EQ(b.inflight(), 60 * MiB);
  b.settle(1);  // the two oldest reported
  EXPECT_EQ(b.inflight(), 10 * MiB);
  EXPECT_EQ(b.jobs(), 1u);
  b.settle(0);
  EXPECT_EQ(b.inflight(), 0u);
  EXPECT_TRUE(MemoryBudget::fitsalone(MemoryBudget::limit(MiB), MiB));
  EXPECT_FALSE(MemoryBudget::fitsalone(MemoryBudget::limit(MiB) + 1, MiB));
}

}  // namespace
