// The archiver's one program-wide record. Each subsystem owns one part of it,
// declared in that subsystem's folder; routines take the whole record by
// reference.
#pragma once

#include <cstddef>
#include <cstdint>

#include "archiver/status.h"
#include "archiver/state/errorstate.h"
#include "archiver/state/frontstate.h"
#include "archiver/state/collectstate.h"
#include "archiver/state/directorystate.h"
#include "archiver/state/writestate.h"
#include "archiver/state/packstate.h"
#include "archiver/deflate/deflatestate.h"
#include "archiver/state/workerstate.h"

namespace arvik {

struct ArchiverState {
  OptionsState options;    // front/: settings from the command line
  RunState run;            // front/: the run, errors and clean-up
  ErrorState errors;       // errors/: fatal's entries and its clean-up
  CollectState collect;    // collect/: patterns, candidates, names
  DirectoryState directory;  // directory/: the old archive's entries
  WriteState write;        // directory/: temporary archive, replacing
  PackState pack;          // compress/: the per-file driver
  DeflateState deflate;    // compress/: match finder, trees, bit writer
  WorkerState workers;     // workers/: the pool packing files ahead
};

}  // namespace arvik
