// The budget of the jobs in flight, in the order they were handed out.
#include "extractor/extract/memorybudget.h"

#include <algorithm>

namespace ravlin {

std::size_t MemoryBudget::limit(std::size_t need) { return std::max(need, ALLOWANCE) + ROOM; }

bool MemoryBudget::fits(std::size_t charge, std::size_t need) const {
  return charges_.empty() || inflight_ + charge <= limit(need);
}

void MemoryBudget::take(std::size_t charge) {
  charges_.push_back(charge);
  inflight_ += charge;
}

void MemoryBudget::settle(std::size_t remaining) {
  while (charges_.size() > remaining) {
    inflight_ -= charges_.front();
    charges_.pop_front();
  }
}

}  // namespace ravlin
