// The worker threads of a pass and the queue of entries waiting for them.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "extractor/decompress/decompressstate.h"
#include "extractor/decompress/methods.h"

namespace ravlin {

struct EntryJob;

// Threads that run the jobs handed to them, in the order handed; the
// coordinator's thread alone calls the members. The threads start with
// the first job, so a pass that hands out none starts none.
class WorkerPool {
 public:
  explicit WorkerPool(unsigned workers) : workers_(workers) {}
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;
  ~WorkerPool() { stop(); }

  // Queues job for the next worker free; the caller keeps it until it is
  // done.
  void submit(EntryJob* job);
  // Waits until a worker is done with job.
  void waitfor(const EntryJob& job);
  // Whether a write of a job stored nothing since the last forget.
  bool writefailed() const { return writefailed_.load(std::memory_order_acquire); }
  // Every job is reported: the failures seen were all asked about.
  void forgetwritefailures() { writefailed_.store(false, std::memory_order_relaxed); }
  // Lets the threads end once the queue is empty, and waits for them.
  void stop();

 private:
  void startthreads();
  void work(unsigned slot, InflateState* inf);
  void runhere(EntryJob* job);

  const unsigned workers_;           // how many to start
  std::vector<std::thread> threads_;  // started with the first job
  std::vector<std::unique_ptr<InflateState>> windows_;  // one per thread
  std::mutex lock_;
  std::condition_variable wake_;      // work to do, or stop
  std::condition_variable finished_;  // a job is done
  std::deque<EntryJob*> todo_;
  bool stopping_ = false;
  bool waiting_ = false;   // the coordinator waits for a job
  std::size_t awake_ = 0;  // workers not waiting for work
  // No thread could be started (the system's limits): the coordinator
  // runs each job itself as it is handed over, with decoders of its own.
  bool started_ = false;
  std::unique_ptr<InflateState> owninflate_;
  std::unique_ptr<MethodDecoders> ownmethods_;
  std::atomic<bool> writefailed_{false};
};

}  // namespace ravlin
