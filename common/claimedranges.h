// The byte ranges [start, end) of an archive its entries take up, each
// range with what it belongs to. Ends are bounded sums (common/boundedsum.h):
// a range whose fields would wrap reaches to SUM_TOO_FAR instead.
//
// The ranges taken never overlap one another, so of the ranges that start
// before a given end only the last can reach past a given start: that is
// the one range a new range is checked against.
#pragma once

#include <cstdint>
#include <iterator>
#include <map>
#include <utility>

template <class Owner>
class ClaimedRanges {
 public:
  struct Range : Owner {
    std::uint64_t end = 0;
  };

  // The taken range that [start, end) overlaps, or null when it overlaps
  // none (ranges that only touch share no byte).
  Range* overlapping(std::uint64_t start, std::uint64_t end) {
    auto after = ranges_.lower_bound(end);
    if (after == ranges_.begin()) return nullptr;
    Range& before = std::prev(after)->second;
    return before.end > start ? &before : nullptr;
  }

  // Takes [start, end) for owner unless it overlaps a range taken before.
  // Returns null when it was taken, else the range it overlaps.
  Range* claim(std::uint64_t start, std::uint64_t end, const Owner& owner) {
    if (Range* other = overlapping(start, end)) return other;
    Range taken{owner};
    taken.end = end;
    ranges_.emplace_hint(ranges_.lower_bound(end), start, std::move(taken));
    return nullptr;
  }

  // Joins a range that overlaps taken into it: taken then reaches to end,
  // and belongs to owner, when end lies beyond it. Ranges joined in order
  // of their start keep the taken ranges apart (taken is then the last).
  void join(Range& taken, std::uint64_t end, const Owner& owner) {
    if (end <= taken.end) return;
    static_cast<Owner&>(taken) = owner;
    taken.end = end;
  }

 private:
  // By start.
  std::map<std::uint64_t, Range> ranges_;
};
