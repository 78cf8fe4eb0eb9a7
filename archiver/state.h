// The archiver's one program-wide record. Each subsystem owns one part of it,
// declared in that subsystem's folder; routines take the whole record by
// reference.
#pragma once

#include <cstddef>
#include <cstdint>

#include "archiver/status.h"
#include "archiver/errors/errorstate.h"
#include "archiver/front/frontstate.h"
#include "archiver/collect/collectstate.h"
#include "archiver/directory/directorystate.h"
#include "archiver/directory/writestate.h"
#include "archiver/compress/packstate.h"
#include "archiver/compress/deflatestate.h"
#include "archiver/workers/workerstate.h"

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
