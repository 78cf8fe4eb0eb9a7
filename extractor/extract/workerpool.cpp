// The workers' threads: each takes the oldest job queued, runs it with
// decoders of its own and marks it done.
#include "extractor/extract/workerpool.h"

#include <csignal>
#include <functional>
#include <memory>
#include <pthread.h>
#include <system_error>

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
  if (started_) return;
  started_ = true;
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
  // A thread the system will not give (its limits on processes or on
  // address space) is one worker fewer; with none at all the coordinator
  // runs the jobs itself.
  for (unsigned i = 0; i < workers_; ++i) {
    // The thread's window is made here, so that a worker that starts
    // never lacks it.
    std::unique_ptr<InflateState> inf(new (std::nothrow) InflateState);
    if (!inf) break;
    try {
      threads_.emplace_back(&WorkerPool::work, this, COORDINATOR_SLOT + 1 + i, inf.get());
    } catch (const std::system_error&) {
      break;
    }
    windows_.push_back(std::move(inf));
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  // Those never started were counted awake.
  std::lock_guard<std::mutex> guard(lock_);
  awake_ -= workers_ - threads_.size();
}

void WorkerPool::runhere(EntryJob* job) {
  if (!owninflate_) {
    owninflate_.reset(new (std::nothrow) InflateState);
    ownmethods_.reset(new (std::nothrow) MethodDecoders);
    if (!owninflate_ || !ownmethods_) {
      // Not even the coordinator's window: the job fails as out of memory.
      job->result = INFLATE_NOMEMORY;
      job->done.store(true, std::memory_order_release);
      owninflate_.reset();
      ownmethods_.reset();
      return;
    }
  }
  WorkerDecoders decoders{*owninflate_, *ownmethods_};
  runjob(*job, decoders, COORDINATOR_SLOT + 1, writefailed_);
  job->data.reset();
  job->done.store(true, std::memory_order_release);
}

void WorkerPool::submit(EntryJob* job) {
  startthreads();
  if (threads_.empty()) {
    runhere(job);
    return;
  }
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
  windows_.clear();
  if (owninflate_) releasefixed(*owninflate_);
}

void WorkerPool::work(unsigned slot, InflateState* inf) {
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
