// The budget of the jobs in flight: what fits beside what, that a job too
// big for any budget still goes out once nothing else is in flight, that a
// done job's decoder share comes back at once and its compressed bytes'
// share once it is reported, oldest first.
#include <gtest/gtest.h>

#include "extractor/extract/entryjob.h"
#include "extractor/extract/memorybudget.h"

namespace {

using ravlin::EntryJob;
using ravlin::MemoryBudget;

constexpr std::size_t MiB = 1u << 20;

TEST(MemoryBudget, FitsWithinTheLargerOfNeedAndAllowancePlusRoom) {
  const std::size_t room = MemoryBudget::ROOM, allowance = MemoryBudget::ALLOWANCE;
  EXPECT_EQ(MemoryBudget::limit(0), allowance + room);
  EXPECT_EQ(MemoryBudget::limit(allowance + 5 * MiB), allowance + 5 * MiB + room);
  EXPECT_TRUE(MemoryBudget::fitsalone(allowance, room));
  EXPECT_FALSE(MemoryBudget::fitsalone(allowance, room + 1));

  EntryJob a, b;
  MemoryBudget budget;
  EXPECT_TRUE(budget.fits(10 * allowance, 10 * allowance)) << "nothing in flight: anything goes";
  budget.take(&a, allowance - MiB, MiB);
  EXPECT_TRUE(budget.fits(room - MiB, MiB));
  EXPECT_FALSE(budget.fits(room, 1));
  // A larger need brings a larger limit with it.
  MemoryBudget other;
  other.take(&b, room / 2, 0);
  EXPECT_TRUE(other.fits(allowance + room, 0));
  EXPECT_FALSE(other.fits(allowance, room));
}

TEST(MemoryBudget, DoneJobsGiveBackTheirDecodersAndReportedOnesEverything) {
  EntryJob first, second, third;
  MemoryBudget budget;
  budget.take(&first, 30 * MiB, 1 * MiB);
  budget.take(&second, 20 * MiB, 2 * MiB);
  budget.take(&third, 10 * MiB, 3 * MiB);
  EXPECT_EQ(budget.inflight(), 66 * MiB);
  EXPECT_EQ(budget.running().size(), 3u);

  second.done.store(true);
  budget.settle(3);
  EXPECT_EQ(budget.inflight(), 46 * MiB) << "its compressed bytes are still held";
  ASSERT_EQ(budget.running().size(), 2u);
  EXPECT_EQ(budget.running()[0], &first);
  EXPECT_EQ(budget.running()[1], &third);

  first.done.store(true);
  budget.settle(1);  // the two oldest reported
  EXPECT_EQ(budget.inflight(), 13 * MiB);
  EXPECT_EQ(budget.jobs(), 1u);
  budget.settle(0);
  EXPECT_EQ(budget.inflight(), 0u);
  EXPECT_TRUE(budget.running().empty());
}

}  // namespace
