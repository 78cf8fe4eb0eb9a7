// The memory that the entries handed to workers may hold at once: each
// job's compressed bytes and what its decoder allocates for it. The
// coordinator's thread alone uses it. A job's decoder share comes back
// once the job is done, when its worker has given back the decoder's large
// buffers; the share of its compressed bytes once it is reported, when the
// coordinator frees them.
#pragma once

#include <cstddef>
#include <deque>
#include <vector>

namespace ravlin {

struct EntryJob;

// What a worker's decoders may keep from one entry to the next; larger
// states are given back once the entry is decoded.
inline constexpr std::size_t DECODER_KEEP = 256u << 10;

class MemoryBudget {
 public:
  // Jobs whose needs are all below this share it; a larger need gets room
  // of its own size. Measured on archives of four large entries (8 to 64
  // MiB, windows of 8 to 32 MiB) on 15 cores: the run's time needs the one
  // large entry that takes most of it to decode beside the others, and
  // three quarters of this leave a Zstandard entry waiting behind it.
  static constexpr std::size_t ALLOWANCE = 64u << 20;
  // Room beyond that for the compressed bytes held and the small states.
  static constexpr std::size_t ROOM = 32u << 20;

  // The most that may be in flight while a job whose decoder needs need
  // bytes is: max(need, ALLOWANCE) + ROOM.
  static std::size_t limit(std::size_t need);
  // Whether a job that holds held bytes of compressed data and whose
  // decoder needs need bytes may go out now: it fits beside those in
  // flight, or none is.
  bool fits(std::size_t need, std::size_t held) const;
  // Whether it would fit even with nothing in flight.
  static bool fitsalone(std::size_t need, std::size_t held) { return need + held <= limit(need); }
  // Counts a job handed out, after those before it.
  void take(const EntryJob* job, std::size_t need, std::size_t held);
  // Jobs are reported in the order handed out: all but the last remaining
  // are gone, and their shares come back; so do the decoder shares of the
  // jobs done since.
  void settle(std::size_t remaining);
  // The jobs counted whose decoders still run.
  std::vector<const EntryJob*> running() const;
  std::size_t inflight() const { return inflight_; }
  std::size_t jobs() const { return counted_.size(); }

 private:
  struct Counted {
    const EntryJob* job;
    std::size_t need;  // 0 once the job is done
    std::size_t held;
  };
  std::deque<Counted> counted_;  // oldest first
  std::size_t inflight_ = 0;
  std::size_t needing_ = 0;  // counted jobs whose need has not come back
};

}  // namespace ravlin
