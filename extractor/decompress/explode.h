// Explode: decompression of imploded entries (ZIP method 6).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "extractor/state.h"

namespace ravlin {

// Decodes the current entry (flags, sizes from st.headers.localheader;
// compressed bytes through fetchbyte) into slidewindow and flushout.
// 0 success; 1 invalid code or incomplete code description; 2 over-subscribed;
// 3 out of memory; 4 malformed description; 5 decoded, but the compressed
// data were not used up exactly (st.inflate.usedcsize holds the bytes used).
int explode(ExtractorState& st);

// Reads one code description into lengths (one per symbol, 1-16): 0, or 4
// when its runs overflow the alphabet or do not cover it exactly.
int readlengths(ExtractorState& st, std::span<std::uint32_t> lengths);

}  // namespace ravlin
