// The signals that stop a run from outside: both programs catch them to
// clean up what the run has on disk, and hold them off, or keep them away
// from helper threads, where that clean-up must not cut in.
#pragma once

#include <csignal>
#include <pthread.h>

inline constexpr int STOP_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP};

// Adds the stop signals to set.
inline void addstopsignals(sigset_t& set) {
  for (int sig : STOP_SIGNALS) sigaddset(&set, sig);
}

// Whether any stop signal is a member of set.
inline bool hasstopsignal(const sigset_t& set) {
  for (int sig : STOP_SIGNALS)
    if (sigismember(&set, sig) == 1) return true;
  return false;
}

// Holds the stop signals off the calling thread while it lasts, then puts
// the thread's mask back: threads started meanwhile never take them, and
// a step made meanwhile is not cut into by their handler.
class StopSignalsHeld {
 public:
  StopSignalsHeld() {
    sigset_t stops;
    sigemptyset(&stops);
    addstopsignals(stops);
    pthread_sigmask(SIG_BLOCK, &stops, &previous_);
  }
  ~StopSignalsHeld() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
  StopSignalsHeld(const StopSignalsHeld&) = delete;
  StopSignalsHeld& operator=(const StopSignalsHeld&) = delete;

 private:
  sigset_t previous_;
};
