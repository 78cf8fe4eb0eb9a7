// The report of an entry a worker has finished, written in its turn the
// way the single-threaded run ends the entry.
#pragma once

#include "extractor/state.h"

namespace ravlin {

struct EntryJob;

// Writes the report of the finished job, the disk-full question at its
// first failed write included, with out for the text written as is (the
// progress line, the tree notes); its status. Sets ended when the answer
// to that question ends the pass.
int reportjob(ExtractorState& st, EntryJob& job, MessageRoutine out, bool& ended);

}  // namespace ravlin
