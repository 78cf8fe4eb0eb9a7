// The pool of workers: files handed out in the run's order, taken by the
// workers oldest first, their results handed back in the same order.
#include "archiver/workers/packahead.h"

#include <csignal>
#include <cstdlib>
#include <new>

#include "archiver/deflate/deflatestate.h"
#include "common/stopsignals.h"
#include "common/workercount.h"

namespace arvik {

namespace {

// More workers than this gain nothing but memory.
constexpr unsigned mostworkers = 256;
// A worker takes the waiting files together, oldest first, up to this many
// or this many bytes of results, so that a wake-up and a turn of the lock
// cost less than the files it brings when they are tiny; a large file
// goes alone. Files wait for a worker until there are that many (or that
// many bytes), unless few files are under way ahead of them.
constexpr std::size_t batchfiles = 16;
constexpr std::uint64_t batchbytes = 256u << 10;
constexpr const char* WORKERS_VARIABLE = "ARVIK_WORKERS";

}  // namespace

unsigned packworkers() { return workersetting(WORKERS_VARIABLE, mostworkers, mostworkers); }

bool PackAhead::start(const PackSettings& s, unsigned workers, std::uint64_t budget, std::size_t maxjobs) {
  settings_ = s;
  budget_ = budget;
  maxjobs_ = maxjobs;
  // The workers never take an interrupt: it reaches the run's thread,
  // whose handler undoes what the run started.
  const StopSignalsHeld held;
  workers_.reserve(workers);
  threads_.reserve(workers);
  for (unsigned i = 0; i < workers; ++i) {
    std::unique_ptr<PackWorker> w(new (std::nothrow) PackWorker);
    if (!w || !startworker(*w, settings_)) break;
    w->cancelled = &cancelled_;
    w->pool = this;
    pthread_t thread;
    if (pthread_create(&thread, nullptr, threadmain, w.get()) != 0) break;
    workers_.push_back(std::move(w));
    threads_.push_back(thread);
  }
  return !threads_.empty();
}

void* PackAhead::threadmain(void* worker) {
  auto* w = static_cast<PackWorker*>(worker);
  w->pool->work(*w);
  return nullptr;
}

std::size_t PackAhead::takebatch(Job** batch) {
  std::size_t first = jobs_.size() - waiting_;
  std::size_t n = 0;
  std::uint64_t bytes = 0;
  while (n < batchfiles && n < waiting_) {
    Job& job = *jobs_[first + n];
    if (n > 0 && bytes + job.bound > batchbytes) break;
    bytes += job.bound;
    job.begun = true;
    batch[n++] = &job;
  }
  waiting_ -= n;
  waitingbound_ -= bytes;
  return n;
}

void PackAhead::work(PackWorker& w) {
  Job* batch[batchfiles];
  std::unique_lock<std::mutex> hold(lock_);
  for (;;) {
    wakeworkers_.wait(hold, [&] { return stopping_ || waiting_ > 0; });
    if (stopping_) return;
    const std::size_t n = takebatch(batch);
    // More waiting than this batch holds: another worker may start on it.
    if (waiting_ > 0 && worthwaking()) wakeworkers_.notify_one();
    for (std::size_t i = 0; i < n; ++i) {
      Job& job = *batch[i];
      hold.unlock();
      std::unique_ptr<PackedFile> result(new (std::nothrow) PackedFile);
      if (result) {
        result->askedmethod = job.method;
        result->outputrewritable = settings_.rewritable;
        result->datalimit = job.datalimit;
        result->data.reserve(job.bound);
        packfile(w, job.diskname, *result);
      }
      hold.lock();
      job.result = std::move(result);
      job.done = true;
      if (runwaits_ == &job) wakerun_.notify_one();
    }
  }
}

bool PackAhead::worthwaking() const {
  const std::size_t underway = jobs_.size() - waiting_;
  return waiting_ >= batchfiles || waitingbound_ >= batchbytes || underway < threads_.size();
}

bool PackAhead::hasroom(std::uint64_t bound) const {
  if (threads_.empty() || bound > largestbound()) return false;
  return jobs_.size() < maxjobs_ && inflight_ + bound <= budget_;
}

void PackAhead::offer(const void* key, const std::string& diskname, int method, std::uint64_t bound,
                      std::uint64_t datalimit) {
  std::unique_ptr<Job> job(new (std::nothrow) Job);
  if (!job) return;
  job->key = key;
  job->diskname = diskname;
  job->method = method;
  job->bound = bound;
  job->datalimit = datalimit;
  inflight_ += bound;
  bool wake = false;
  {
    std::lock_guard<std::mutex> hold(lock_);
    jobs_.push_back(std::move(job));
    ++waiting_;
    waitingbound_ += bound;
    wake = worthwaking();
  }
  if (wake) wakeworkers_.notify_one();
}

void PackAhead::handover() {
  bool waiting = false;
  {
    std::lock_guard<std::mutex> hold(lock_);
    waiting = waiting_ > 0;
  }
  if (waiting) wakeworkers_.notify_all();
}

std::unique_ptr<PackedFile> PackAhead::take(const void* key) {
  std::unique_lock<std::mutex> hold(lock_);
  if (jobs_.empty() || jobs_.front()->key != key) return nullptr;
  Job& job = *jobs_.front();
  inflight_ -= job.bound;
  std::unique_ptr<PackedFile> result;
  if (!job.begun) {
    // Nobody has begun it, so no job has been begun: it is the oldest of
    // the waiting ones, and the driver does it itself.
    --waiting_;
    waitingbound_ -= job.bound;
  } else {
    runwaits_ = &job;
    wakerun_.wait(hold, [&] { return job.done; });
    runwaits_ = nullptr;
    result = std::move(job.result);
  }
  jobs_.pop_front();
  // With fewer files under way, those waiting may now be worth a worker's
  // wake-up, though nothing more was handed out.
  const bool wake = waiting_ > 0 && worthwaking();
  hold.unlock();
  if (wake) wakeworkers_.notify_one();
  return result;
}

void PackAhead::stop() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    stopping_ = true;
  }
  cancelled_.store(true, std::memory_order_relaxed);
  wakeworkers_.notify_all();
  for (pthread_t thread : threads_) pthread_join(thread, nullptr);
  threads_.clear();
  jobs_.clear();
  waiting_ = 0;
  waitingbound_ = 0;
  inflight_ = 0;
}

}  // namespace arvik
