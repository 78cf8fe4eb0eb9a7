// The worker threads of a pass and the queue of entries waiting for them.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "extractor/decompress/decompressstate.h"
#include "extractor/decompress/methods.h"
#include "extractor/extract/inprogress.h"

namespace ravlin {

struct EntryJob;

// Threads that run the jobs handed to them, about in the order handed; the
// coordinator's thread alone calls the members. Jobs are gathered into
// batches, and a batch is queued, waking a worker, only once it is worth
// more than the wake-up; the threads start with the first batch, so a pass
// that hands out none starts none.
class WorkerPool {
 public:
  // Workers that run the jobs of large decoders: as many as the budget
  // lets decode side by side on the archives measured.
  static constexpr unsigned HEAVY_WORKERS = 4;
  explicit WorkerPool(unsigned workers) : workers_(workers) {}
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;
  ~WorkerPool() { stop(); }

  // Adds job, worth about as much work as decoding worth compressed
  // bytes, to the batch for the next worker free; the caller keeps it until
  // it is done.
  void submit(EntryJob* job, std::size_t worth);
  // Queues the batch gathered so far, however small.
  void flush();
  // Runs the jobs gathered and not yet queued on the coordinator's thread,
  // which is about to wait for them: quicker than waking a worker for them.
  void runqueueless();
  // Waits until a worker is done with job.
  void waitfor(const EntryJob& job);
  // Waits until a worker is done with one of jobs.
  void waitforany(const std::vector<const EntryJob*>& jobs);
  // Whether a write of a job stored nothing since the last forget.
  bool writefailed() const { return writefailed_.load(std::memory_order_acquire); }
  // Every job is reported: the failures seen were all asked about.
  void forgetwritefailures() { writefailed_.store(false, std::memory_order_relaxed); }
  // Lets the threads end once the queue is empty, and waits for them.
  void stop();
  // Runs job on the coordinator's thread with output slot slot (by
  // default a worker's: no job may be with a worker meanwhile), with
  // decoders of its own, and marks it done.
  void runhere(EntryJob* job, unsigned slot = COORDINATOR_SLOT + 1);

 private:
  // Jobs run one after the other by one worker. Small files made side by
  // side in one directory wait for each other in the file system: a batch
  // of them that all go to one directory, its home, runs only while no
  // other worker runs a batch of the same home.
  struct Batch {
    std::vector<EntryJob*> jobs;
    std::string home;  // empty: no one directory
    // A job whose decoder needs more than a worker keeps: it runs only on
    // the first HEAVY_WORKERS threads, so that only they come to hold the
    // memory such decoders leave with the allocator.
    bool heavy = false;
  };
  void startthreads();
  void work(unsigned slot, InflateState* inf);
  // The first batch queued that the worker of index may run now, or
  // todo_.end().
  std::deque<Batch>::iterator runnable(unsigned index);
  // Wakes a worker asleep that may run a batch queued (every worker while
  // heavy batches wait, as only some may take them); under lock_.
  void wakeone();

  const unsigned workers_;           // how many to start
  std::vector<std::thread> threads_;  // started with the first job
  std::vector<std::unique_ptr<InflateState>> windows_;  // one per thread
  std::mutex lock_;
  std::condition_variable wake_;      // work to do, or stop
  std::condition_variable finished_;  // a job is done
  Batch gathering_;             // the coordinator's alone
  bool homeless_ = false;       // its files go to more than one directory
  std::size_t gatheredworth_ = 0;
  std::size_t gatheredbytes_ = 0;  // the compressed bytes of its jobs
  std::deque<Batch> todo_;
  bool stopping_ = false;
  std::vector<std::string> running_;  // each thread's batch's home
  std::atomic<bool> waiting_{false};  // the coordinator waits for a job
  std::size_t awake_ = 0;             // workers not waiting for work
  std::size_t heavyqueued_ = 0;       // heavy batches in todo_
  // No thread could be started (the system's limits): the coordinator
  // runs each job itself as it is handed over, with decoders of its own.
  bool started_ = false;
  std::unique_ptr<InflateState> owninflate_;
  std::unique_ptr<MethodDecoders> ownmethods_;
  std::atomic<bool> writefailed_{false};
};

}  // namespace ravlin
