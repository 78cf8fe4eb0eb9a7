// The old entries by stored name, for names without wildcards that select
// entries not on disk.
#pragma once

#include <cstddef>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "archiver/state/directorystate.h"

namespace arvik {

class EntryIndex {
 public:
  // Indexes the list as it is; valid while no entry is added, removed or
  // renamed.
  explicit EntryIndex(ArchiveEntry* list);

  // Whether the index was made from this list (head and length).
  bool madefrom(const ArchiveEntry* list, std::size_t count) const {
    return list == head_ && count == entries_.size();
  }
  // The entries whose stored name is name, in list order.
  std::vector<ArchiveEntry*> named(std::string_view name) const;

 private:
  static constexpr std::size_t end = static_cast<std::size_t>(-1);
  const ArchiveEntry* head_ = nullptr;
  std::vector<ArchiveEntry*> entries_;  // in list order
  std::vector<std::size_t> samename_;   // the next entry of the same name, or end
  std::unordered_map<std::string_view, std::size_t> first_;
};

}  // namespace arvik
