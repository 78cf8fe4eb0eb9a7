// The memory that the entries handed to workers may hold at once: each
// job's compressed bytes and what its decoder allocates for it. The
// coordinator's thread alone uses it; a job's share comes back when the
// job is reported, by which time its worker has given back its decoder's
// large buffers.
#pragma once

#include <cstddef>
#include <deque>

namespace ravlin {

// What a worker's decoders may keep from one entry to the next; larger
// states are given back once the entry is decoded.
inline constexpr std::size_t DECODER_KEEP = 256u << 10;

class MemoryBudget {
 public:
  // Jobs whose needs are all below this share it; a larger need gets room
  // of its own size. Measured on archives of four large entries on 15
  // cores: this lets three windows of 8 to 32 MiB decode side by side,
  // which the whole run's time needs while one large entry takes most of
  // it; a third of this serialises them and takes half again the time.
  static constexpr std::size_t ALLOWANCE = 48u << 20;
  // Room beyond that for the compressed bytes held and the small states.
  static constexpr std::size_t ROOM = 24u << 20;

  // The most that may be in flight while a job whose decoder needs need
  // bytes is: max(need, ALLOWANCE) + ROOM.
  static std::size_t limit(std::size_t need);
  // Whether a job that holds charge bytes, need of them its decoder's,
  // may go out now: it fits beside those in flight, or none is.
  bool fits(std::size_t charge, std::size_t need) const;
  // Whether the job would fit even with nothing in flight.
  static bool fitsalone(std::size_t charge, std::size_t need) { return charge <= limit(need); }
  // Counts a job handed out, after those before it.
  void take(std::size_t charge);
  // Jobs are reported in the order handed out: all but the last remaining
  // are done, and their shares come back.
  void settle(std::size_t remaining);
  std::size_t inflight() const { return inflight_; }
  std::size_t jobs() const { return charges_.size(); }

 private:
  std::deque<std::size_t> charges_;  // oldest first
  std::size_t inflight_ = 0;
};

}  // namespace ravlin
