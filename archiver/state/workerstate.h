// The pool of workers while the run lasts, for fatal's clean-up to stop.
#pragma once

namespace arvik {

class PackAhead;

struct WorkerState {
  // The workers packing files ahead of their turn (owned by the run's
  // look-ahead; null with one worker), stopped by fatal.
  PackAhead* ahead = nullptr;
};

}  // namespace arvik
