#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "extractor/state.h"

namespace ravlin {

// Refills the input buffer within the current entry's data; the next byte
// or -1 at the end of the data. Only fetchbyte calls it.
int fillinput(ExtractorState& st);

// The next byte of the current entry's compressed data (0-255), or -1 at its
// end. The common path is one decrement, one compare and one load.
inline int fetchbyte(ExtractorState& st) {
  if (--st.input.incount >= 0) return *st.input.inptr++;
  return fillinput(st);
}

}  // namespace ravlin
