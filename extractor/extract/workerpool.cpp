// The workers' threads: each takes the oldest batch queued, runs its jobs
// with decoders of its own and marks each done.
#include "extractor/extract/workerpool.h"

#include <algorithm>
#include <csignal>
#include <functional>
#include <memory>
#include <pthread.h>
#include <string_view>
#include <system_error>

#include "common/stopsignals.h"
#include "extractor/decompress/inflate.h"
#include "extractor/decompress/methods.h"
#include "extractor/extract/entryjob.h"
#include "extractor/extract/inprogress.h"

namespace ravlin {

namespace {

// A batch is queued once its jobs are worth this many compressed bytes of
// decoding, a few hundred microseconds of a worker's time against the tens
// of a wake-up, or once it holds this many jobs.
constexpr std::size_t BATCH_WORTH = 256u << 10;
constexpr std::size_t BATCH_MOST = 64;
// Workers that may run batches of one home at once: measured on ext4, a
// second one making files in the same directory costs more than it gains.
constexpr std::ptrdiff_t HOME_SHARERS = 1;

// The directory an extraction job makes its file in; empty for a test.
std::string_view homeof(const EntryJob& job) {
  if (!job.extracting) return {};
  const std::size_t slash = job.name.rfind('/');
  return slash == std::string::npos ? std::string_view(".") : std::string_view(job.name).substr(0, slash + 1);
}

}  // namespace

void WorkerPool::startthreads() {
  if (started_) return;
  started_ = true;
  // Counted awake until they first find nothing to do.
  {
    std::lock_guard<std::mutex> guard(lock_);
    awake_ = workers_;
    running_.assign(workers_, std::string());
  }
  // The stop signals reach the coordinator only: its handler dates the
  // workers' unfinished files while they wait.
  {
    const StopSignalsHeld held;
    // A thread the system will not give (its limits on processes or on
    // address space) is one worker fewer; with none at all the
    // coordinator runs the jobs itself.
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
  }
  // Those never started were counted awake.
  std::lock_guard<std::mutex> guard(lock_);
  awake_ -= workers_ - threads_.size();
}

void WorkerPool::runhere(EntryJob* job, unsigned slot) {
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
  runjob(*job, decoders, slot, writefailed_);
  job->done.store(true, std::memory_order_release);
}

void WorkerPool::submit(EntryJob* job, std::size_t worth) {
  // A job worth a batch of its own does not wait behind the small ones;
  // a heavy one goes in a batch of its own.
  if (worth >= BATCH_WORTH || job->heavy || gathering_.heavy) flush();
  gathering_.heavy = job->heavy;
  const std::string_view home = homeof(*job);
  if (gathering_.jobs.empty())
    gathering_.home.assign(home.data(), home.size());
  else if (!homeless_ && gathering_.home != home)
    homeless_ = true;
  gathering_.jobs.push_back(job);
  gatheredworth_ += worth;
  gatheredbytes_ += job->length;
  if (gatheredworth_ >= BATCH_WORTH || gathering_.jobs.size() >= BATCH_MOST || job->heavy) flush();
}

void WorkerPool::flush() {
  if (gathering_.jobs.empty()) return;
  startthreads();
  if (threads_.empty()) {
    for (EntryJob* job : gathering_.jobs) runhere(job);
    gathering_ = Batch();
    gatheredworth_ = 0;
    gatheredbytes_ = 0;
    homeless_ = false;
    return;
  }
  // Only where making the files is most of the work do they wait for
  // each other more than the decoding overlaps.
  if (homeless_ || gatheredbytes_ > gatheredworth_ / 2) gathering_.home.clear();
  bool wake, wakeall;
  {
    std::lock_guard<std::mutex> guard(lock_);
    heavyqueued_ += gathering_.heavy ? 1 : 0;
    todo_.push_back(std::move(gathering_));
    wake = awake_ < threads_.size();
    wakeall = heavyqueued_ > 0;
  }
  gathering_ = Batch();
  gatheredworth_ = 0;
  gatheredbytes_ = 0;
  homeless_ = false;
  if (!wake) return;
  if (wakeall)
    wake_.notify_all();
  else
    wake_.notify_one();
}

void WorkerPool::runqueueless() {
  if (gathering_.jobs.empty()) return;
  // The coordinator's own slot: no file of its own is open meanwhile.
  for (EntryJob* job : gathering_.jobs) runhere(job, COORDINATOR_SLOT);
  gathering_ = Batch();
  gatheredworth_ = 0;
  gatheredbytes_ = 0;
  homeless_ = false;
}

void WorkerPool::wakeone() {
  if (heavyqueued_ > 0)
    wake_.notify_all();
  else
    wake_.notify_one();
}

std::deque<WorkerPool::Batch>::iterator WorkerPool::runnable(unsigned index) {
  return std::find_if(todo_.begin(), todo_.end(), [&](const Batch& b) {
    if (b.heavy && index >= HEAVY_WORKERS) return false;
    return b.home.empty() || std::count(running_.begin(), running_.end(), b.home) < HOME_SHARERS;
  });
}

void WorkerPool::waitfor(const EntryJob& job) {
  if (job.done.load(std::memory_order_acquire)) return;
  flush();
  std::unique_lock<std::mutex> guard(lock_);
  waiting_.store(true);
  finished_.wait(guard, [&] { return job.done.load(); });
  waiting_.store(false, std::memory_order_relaxed);
}

void WorkerPool::waitforany(const std::vector<const EntryJob*>& jobs) {
  const auto anydone = [&] {
    return std::any_of(jobs.begin(), jobs.end(), [](const EntryJob* j) { return j->done.load(); });
  };
  if (anydone()) return;
  flush();
  std::unique_lock<std::mutex> guard(lock_);
  waiting_.store(true);
  finished_.wait(guard, anydone);
  waiting_.store(false, std::memory_order_relaxed);
}

void WorkerPool::stop() {
  flush();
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
  const unsigned index = slot - COORDINATOR_SLOT - 1;
  std::string& home = running_[index];
  for (;;) {
    Batch batch;
    {
      std::unique_lock<std::mutex> guard(lock_);
      home.clear();
      // Another batch of the home just left may now run on a worker asleep.
      if (runnable(0) != todo_.end() && awake_ < threads_.size()) wakeone();
      // Stopping, a thread still runs every batch queued.
      const auto ready = [&] { return runnable(index) != todo_.end() || (stopping_ && todo_.empty()); };
      if (!ready()) {
        --awake_;
        wake_.wait(guard, ready);
        ++awake_;
      }
      const auto next = runnable(index);
      if (next == todo_.end()) break;
      batch = std::move(*next);
      todo_.erase(next);
      heavyqueued_ -= batch.heavy ? 1 : 0;
      // The others wait for the last batch to go before they end.
      if (stopping_ && todo_.empty()) wake_.notify_all();
      home = batch.home;
    }
    for (EntryJob* job : batch.jobs) {
      // The coordinator frees the job's memory, which came from its own
      // arena: a free here would wait on the lock of that arena.
      runjob(*job, decoders, slot, writefailed_);
      // Either the coordinator sees the job done before it sleeps, or this
      // sees it waiting and wakes it once it sleeps.
      job->done.store(true);
      if (!waiting_.load()) continue;
      { std::lock_guard<std::mutex> guard(lock_); }
      finished_.notify_all();
    }
  }
  releasefixed(*inf);
}

}  // namespace ravlin
