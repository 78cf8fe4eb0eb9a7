// The signals that stop a run from outside: both programs catch them to
// clean up what the run has on disk, and hold them off, or keep them away
// from helper threads, where that clean-up must not cut in.
#pragma once

#include <csignal>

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
