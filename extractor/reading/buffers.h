// The run's input and output buffers, made on first demand.
#pragma once

#include "extractor/state.h"

namespace ravlin {

// Allocates the input and output buffers if not yet done: ES_OK or ES_MEM
// (nothing reported).
int allocbuffers(ExtractorState& st);

}  // namespace ravlin
