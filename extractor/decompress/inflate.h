// Inflate: the deflate format of RFC 1951, from a source to a sink.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/bytestreams.h"
#include "extractor/decompress/decompressstate.h"

namespace ravlin {

// Results of inflate. The two incomplete-code results are invalid data
// whose driver may want to say which code was at fault.
inline constexpr int INFLATE_OK = 0;
inline constexpr int INFLATE_BADDATA = 1;   // invalid or truncated data
inline constexpr int INFLATE_BADBLOCK = 2;  // reserved block type or over-subscribed code
inline constexpr int INFLATE_NOMEMORY = 3;
inline constexpr int INFLATE_INCOMPLETELIT = 4;   // literal/length code incomplete or empty
inline constexpr int INFLATE_INCOMPLETEDIST = 5;  // no distance code although lengths occur

// Decodes one deflate stream from source into sink: every full window and
// the remainder at the end (also when empty) go to the sink in order.
// Bits taken into the bit buffer beyond the stream's end are dropped.
int inflate(InflateState& inf, ByteSource& source, ByteSink& sink);
// The same for enhanced deflate (Deflate64): distances up to 64 KiB with
// distance codes 30 and 31, and length code 285 taking 16 extra bits.
int inflate64(InflateState& inf, ByteSource& source, ByteSink& sink);
// Releases the cached fixed tables; returns 0.
int releasefixed(InflateState& inf);

}  // namespace ravlin
