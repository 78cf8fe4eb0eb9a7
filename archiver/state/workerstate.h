// The pool of workers while the run lasts, for fatal's clean-up to stop.
#pragma once

#include "archiver/workers/pieces.h"

namespace arvik {

class PackAhead;

struct WorkerState {
  // The workers packing files ahead of their turn (owned by the run's
  // look-ahead; null with one worker), stopped by fatal.
  PackAhead* ahead = nullptr;
  // The driver's long inputs in pieces: its buffers, and the pool while
  // one input is compressed on it (null otherwise), stopped by fatal.
  PieceRun piecerun;
  PiecePool* pieces = nullptr;
};

}  // namespace arvik
