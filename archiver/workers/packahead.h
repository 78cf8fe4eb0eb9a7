// Compressing files ahead of their turn: worker threads read, check and
// deflate (or store) whole files into memory while the run writes the
// archive in order; the per-file driver then writes a file's result in its
// turn exactly as it would have written the file itself.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <string>
#include <sys/types.h>
#include <vector>

#include "archiver/compress/packedfile.h"
#include "archiver/state/packstate.h"
#include "archiver/workers/pieces.h"

namespace arvik {

struct ArchiverState;
struct DeflateState;
class PackAhead;

// Everything a worker needs to know of the run; fixed while it lasts.
struct PackSettings {
  int level = 6;           // the deflate level
  int lineconversion = 0;  // as OptionsState::lineconversion
  bool countdots = false;  // -v: count what the driver shows a dot for
  // The archive output can be rewritten, so a deflated entry may become a
  // stored one when that is no larger.
  bool rewritable = false;
  ssize_t (*readcall)(int fd, void* buffer, std::size_t size) = nullptr;
};

// One worker's own record: its input state and its compressor.
struct PackWorker {
  PackState pack;
  std::unique_ptr<DeflateState> deflate;
  std::unique_ptr<unsigned char[]> storebuffer;
  PieceRun piecerun;  // a long file's pieces, deflated in turn
  const PackSettings* settings = nullptr;
  // Polled between reads: once set, the file counts as unreadable.
  const std::atomic<bool>* cancelled = nullptr;
  std::uint64_t slides = 0;  // of the window in the file being deflated
  std::uint64_t datalimit = 0;  // of the file being read, as PackedFile's
  PackAhead* pool = nullptr;  // whose jobs the worker's thread takes
};

// Allocates a worker's compressor and buffers; false when memory is short.
bool startworker(PackWorker& w, const PackSettings& s);
// Reads, checks and compresses the named file into out (askedmethod set
// by the caller). A file that cannot be opened, is not a regular file or
// fails part-way, or gives more than out.datalimit bytes, is left with
// whole false.
void packfile(PackWorker& w, const std::string& diskname, PackedFile& out);

// The pool of workers and the files handed to them, in the order the run
// will want them. Only the run's own thread calls its members.
class PackAhead {
 public:
  PackAhead() = default;
  PackAhead(const PackAhead&) = delete;
  PackAhead& operator=(const PackAhead&) = delete;
  ~PackAhead() { stop(); }

  // Starts up to workers threads; false when none could be started.
  bool start(const PackSettings& s, unsigned workers, std::uint64_t budget, std::size_t maxjobs);
  // Whether a file needing up to bound bytes of memory may be handed out now.
  bool hasroom(std::uint64_t bound) const;
  // The largest file bound handed out at all; bigger files wait their turn.
  std::uint64_t largestbound() const { return budget_ / 4; }
  // Hands the file to the workers; key names it for take. bound is the
  // memory its result may take, datalimit the bytes of the file that give
  // at most that result (a longer file is left to the driver).
  void offer(const void* key, const std::string& diskname, int method, std::uint64_t bound, std::uint64_t datalimit);
  // Wakes the workers for whatever was handed out and not begun: offer
  // wakes them only once the waiting files are worth a wake-up, so the run
  // calls this when it has no more files to hand out.
  void handover();
  // When key's file is the oldest handed out: its result once done, or null
  // when no worker had begun it (the driver then does it itself). Null too
  // when key was never handed out.
  std::unique_ptr<PackedFile> take(const void* key);
  // Cancels what is under way and waits for the threads to end.
  void stop();

 private:
  struct Job {
    const void* key = nullptr;
    std::string diskname;
    int method = 0;
    std::uint64_t bound = 0;
    std::uint64_t datalimit = 0;
    bool begun = false;
    bool done = false;
    std::unique_ptr<PackedFile> result;
  };
  static void* threadmain(void* self);
  void work(PackWorker& w);
  // With lock_ held: whether the files waiting are worth waking a worker.
  bool worthwaking() const;
  // With lock_ held: the waiting jobs, oldest first, one worker takes
  // together (at least one), marked begun.
  std::size_t takebatch(Job** batch);

  PackSettings settings_;
  std::vector<std::unique_ptr<PackWorker>> workers_;
  std::vector<pthread_t> threads_;
  std::mutex lock_;
  std::condition_variable wakeworkers_;
  std::condition_variable wakerun_;
  std::deque<std::unique_ptr<Job>> jobs_;  // handed out, oldest first
  std::size_t waiting_ = 0;  // jobs at the back no worker has begun
  std::uint64_t waitingbound_ = 0;  // the bounds of those jobs
  const Job* runwaits_ = nullptr;   // the job the run's thread waits for
  bool stopping_ = false;
  std::atomic<bool> cancelled_{false};
  // Kept by the run's thread alone.
  std::uint64_t budget_ = 0;
  std::uint64_t inflight_ = 0;
  std::size_t maxjobs_ = 0;
};

// The number of workers: ARVIK_WORKERS when it is a number from 1 up
// (capped at 256), else the CPUs this process may run on (as many).
unsigned packworkers();

}  // namespace arvik
