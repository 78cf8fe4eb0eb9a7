// What fatal keeps between its calls, and the clean-up the front hands it.
#pragma once

#include <csignal>

namespace arvik {

struct ArchiverState;

struct ErrorState {
  // Calls of fatal so far; a second entry (a failure during the clean-up)
  // exits at once with its status.
  volatile std::sig_atomic_t fatalentries = 0;
  // Undoes what the run started on disk and releases it, between fatal's
  // error line and the exit. Installed by the program's front; none in a
  // state that never started a run (fatal then only reports and exits).
  void (*cleanup)(ArchiverState&) = nullptr;
};

}  // namespace arvik
