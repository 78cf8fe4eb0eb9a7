// The budget of the jobs in flight, in the order they were handed out.
#include "extractor/extract/memorybudget.h"

#include <algorithm>

#include "extractor/extract/entryjob.h"

namespace ravlin {

std::size_t MemoryBudget::limit(std::size_t need) { return std::max(need, ALLOWANCE) + ROOM; }

bool MemoryBudget::fits(std::size_t need, std::size_t held) const {
  return counted_.empty() || inflight_ + need + held <= limit(need);
}

void MemoryBudget::take(const EntryJob* job, std::size_t need, std::size_t held) {
  counted_.push_back({job, need, held});
  inflight_ += need + held;
  if (need != 0) ++needing_;
}

void MemoryBudget::settle(std::size_t remaining) {
  while (counted_.size() > remaining) {
    inflight_ -= counted_.front().need + counted_.front().held;
    if (counted_.front().need != 0) --needing_;
    counted_.pop_front();
  }
  // Most jobs (deflated ones) need nothing of their own: the walk is for
  // the few that do, not once per job handed out over thousands out.
  if (needing_ == 0) return;
  for (Counted& c : counted_) {
    if (c.need == 0 || !c.job->done.load(std::memory_order_acquire)) continue;
    inflight_ -= c.need;
    c.need = 0;
    --needing_;
  }
}

std::vector<const EntryJob*> MemoryBudget::running() const {
  std::vector<const EntryJob*> jobs;
  for (const Counted& c : counted_)
    if (c.need != 0) jobs.push_back(c.job);
  return jobs;
}

}  // namespace ravlin
