#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "extractor/state.h"

namespace ravlin {

// The one exit of decompressed data: CRC, line-end conversion, then the
// file, standard output, memory or nothing. 0, or ES_DISKFULL.
int flushout(ExtractorState& st, std::span<const unsigned char> data, int selector);
// Appends to the in-memory output; 0, or ES_DISKFULL when it does not fit.
int memoryout(ExtractorState& st, std::span<const unsigned char> data);

}  // namespace ravlin
