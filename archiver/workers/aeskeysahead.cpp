// The threads that make AES entries' salts and keys ahead of their turn.
#include "archiver/workers/aeskeysahead.h"

#include <algorithm>
#include <csignal>

#include "archiver/workers/packahead.h"
#include "common/stopsignals.h"

namespace arvik {

namespace {

// A few threads keep up with a run of many small entries; the rest of the
// CPUs are the workers'.
constexpr unsigned MOST_THREADS = 4;
// Secrets kept ready at most.
constexpr std::size_t READY_MOST = 64;

}  // namespace

AesKeysAhead::AesKeysAhead(ArchiverState& st) : st_(st) {
  const OptionsState& o = st.options;
  st.pack.aeskeys = this;
  st.pack.takesecret = [](void* ahead, AesEntrySecret& out) { return static_cast<AesKeysAhead*>(ahead)->take(out); };
  const unsigned workers = packworkers();
  if (!o.password || !o.aes || workers <= 1) return;
  password_ = *o.password;
  const unsigned wanted = std::min(MOST_THREADS, workers - 1);
  // The threads never take an interrupt: it reaches the run's thread.
  const StopSignalsHeld held;
  threads_.reserve(wanted);
  for (unsigned i = 0; i < wanted; ++i) {
    pthread_t thread;
    if (pthread_create(&thread, nullptr, threadmain, this) != 0) break;
    threads_.push_back(thread);
  }
}

AesKeysAhead::~AesKeysAhead() {
  stop();
  st_.pack.aeskeys = nullptr;
  st_.pack.takesecret = nullptr;
}

void* AesKeysAhead::threadmain(void* self) {
  static_cast<AesKeysAhead*>(self)->work();
  return nullptr;
}

void AesKeysAhead::work() {
  std::unique_lock<std::mutex> hold(lock_);
  for (;;) {
    room_.wait(hold, [&] { return stopping_ || ready_.size() < READY_MOST; });
    if (stopping_) return;
    hold.unlock();
    AesEntrySecret made;
    const bool ok = aesmakesecret(password_, made) == 0;
    hold.lock();
    // Without random bytes the run's thread finds out for itself.
    if (!ok) return;
    ready_.push_back(made);
    aeswipe(made);
  }
}

int AesKeysAhead::take(AesEntrySecret& out) {
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (!ready_.empty()) {
      out = ready_.front();
      aeswipe(ready_.front());
      ready_.pop_front();
      room_.notify_one();
      return 0;
    }
  }
  return aesmakesecret(*st_.options.password, out);
}

void AesKeysAhead::stop() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    stopping_ = true;
  }
  room_.notify_all();
  for (pthread_t thread : threads_) pthread_join(thread, nullptr);
  threads_.clear();
  for (AesEntrySecret& s : ready_) aeswipe(s);
  ready_.clear();
  std::fill(password_.begin(), password_.end(), '\0');
}


}  // namespace arvik
