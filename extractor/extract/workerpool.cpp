// The workers' threads: each takes the oldest job queued, runs it with
// decoders of its own and marks it done.
#include "extractor/extract/workerpool.h"

#include <csignal>
#include <functional>
#include <memory>
#include <pthread.h>

#include "common/stopsignals.h"
#include "extractor/decompress/inflate.h"
#include "extractor/decompress/methods.h"
#include "extractor/extract/entryjob.h"
#include "extractor/extract/inprogress.h"

namespace ravlin {

namespace {

// Entries waiting for a worker before one more is woken.
constexpr std::size_t WAKE_BATCH = 4;

}  // namespace

void WorkerPool::startthreads() {
  if (!threads_.empty()) return;
  // Counted awake until they first find nothing to do.
  {
    std::lock_guard<std::mutex> guard(lock_);
    awake_ = workers_;
  }
  // The stop signals reach the coordinator only: its handler dates the
  // workers' unfinished files while they wait.
  sigset_t stops, previous;
  sigemptyset(&stops);
  addstopsignals(stops);
  pthread_sigmask(SIG_BLOCK, &stops, &previous);
  for (unsigned i = 0; i < workers_; ++i) threads_.emplace_back(&WorkerPool::work, this, COORDINATOR_SLOT + 1 + i);
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

void WorkerPool::submit(EntryJob* job) {
  startthreads();
  bool wake;
  {
    std::lock_guard<std::mutex> guard(lock_);
    todo_.push_back(job);
    wake = todo_.size() > WAKE_BATCH * awake_ && awake_ < threads_.size();
  }
  // Waking a worker costs more than a small entry: one more is woken only
  // when those awake have a few entries each waiting, and all are woken
  // before the coordinator waits.
  if (wake) wake_.notify_one();
}

void WorkerPool::waitfor(const EntryJob& job) {
  std::unique_lock<std::mutex> guard(lock_);
  if (job.done) return;
  wake_.notify_all();
  waiting_ = true;
  finished_.wait(guard, [&] { return job.done.load(); });
  waiting_ = false;
}

void WorkerPool::stop() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (auto& t : threads_) t.join();
  threads_.clear();
}

void WorkerPool::work(unsigned slot) {
  auto inf = std::make_unique<InflateState>();
  // The other methods' states are made at the first entry that needs them.
  MethodDecoders methods;
  WorkerDecoders decoders{*inf, methods};
  for (;;) {
    EntryJob* job;
    {
      std::unique_lock<std::mutex> guard(lock_);
      if (todo_.empty() && !stopping_) {
        --awake_;
        wake_.wait(guard, [&] { return stopping_ || !todo_.empty(); });
        ++awake_;
      }
      if (todo_.empty()) break;
      job = todo_.front();
      todo_.pop_front();
    }
    runjob(*job, decoders, slot, writefailed_);
    job->data.reset();
    {
      std::lock_guard<std::mutex> guard(lock_);
      job->done.store(true, std::memory_order_release);
      if (!waiting_) continue;
    }
    finished_.notify_all();
  }
  releasefixed(*inf);
}

}  // namespace ravlin
