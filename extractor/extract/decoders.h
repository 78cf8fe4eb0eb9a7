// The decompressors wired to the current entry: their source is the
// entry's compressed data as fetchbyte delivers them (decrypted, fenced to
// the entry; an AES entry's through its decrypting stage), their sink flushout, or memoryout in the in-memory mode.
#pragma once

#include <cstdint>

#include "extractor/state.h"

namespace ravlin {

// Inflates the current entry's data, as enhanced deflate when enhanced.
// The notes on incomplete codes are shown here (unless quiet); returns 0,
// 1 invalid data, 2 reserved block type or over-subscribed code, 3 out of
// memory.
int inflateentry(ExtractorState& st, bool enhanced = false);

// Explodes the current entry (flags and size from its local header).
// Returns explode's result; for EXPLODE_UNUSED usedcsize is set to the
// compressed bytes the data needed, counted as the entry's compressed size
// is.
int explodeentry(ExtractorState& st, std::int64_t& usedcsize);

// Decodes the current entry with the decoder of method (one that
// methoddecoded accepts), no more than its declared size; returns
// decodemethod's result.
int methodentry(ExtractorState& st, unsigned method);

// Copies the current entry's stored data through its decrypting stage to
// the output, until they end or the output gave up.
void storedentry(ExtractorState& st);

}  // namespace ravlin
