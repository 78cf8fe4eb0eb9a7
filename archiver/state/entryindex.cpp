// The index of the old entries by stored name: a chain of equal names in
// list order, so that a name without wildcards finds its entries at once.
#include "archiver/state/entryindex.h"

namespace arvik {

EntryIndex::EntryIndex(ArchiveEntry* list) : head_(list) {
  for (ArchiveEntry* e = list; e != nullptr; e = e->next) entries_.push_back(e);
  samename_.assign(entries_.size(), end);
  first_.reserve(entries_.size());
  // From the back, so that each name's chain runs in list order.
  for (std::size_t i = entries_.size(); i-- > 0;) {
    auto [slot, added] = first_.try_emplace(entries_[i]->storedname, i);
    if (added) continue;
    samename_[i] = slot->second;
    slot->second = i;
  }
}

std::vector<ArchiveEntry*> EntryIndex::named(std::string_view name) const {
  std::vector<ArchiveEntry*> found;
  auto slot = first_.find(name);
  if (slot == first_.end()) return found;
  for (std::size_t i = slot->second; i != end; i = samename_[i]) found.push_back(entries_[i]);
  return found;
}

}  // namespace arvik
