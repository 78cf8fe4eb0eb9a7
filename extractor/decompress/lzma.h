// LZMA as ZIP entries carry it (method 14): two bytes of the encoder's
// version, the size of the properties as 16 bits little-endian (5), the
// properties byte (lc, lp, pb), the dictionary size as 32 bits
// little-endian, then the raw stream.
#pragma once

#include <cstdint>

#include "common/bytestreams.h"
#include "extractor/decompress/lzmacore.h"
#include "extractor/decompress/lzmastate.h"

namespace ravlin {

// Size of the header in front of the raw stream.
inline constexpr unsigned LZMA_ZIP_HEADER = 9;

// Decodes one method-14 entry from source into sink. size is the entry's
// declared uncompressed size: the dictionary is capped by it, and the
// output never goes past it (a stream that would is LZMA_TOOLONG). With
// endmarker (general-purpose bit 1) the stream ends with its end marker,
// which may come before size bytes (s.produced says how many came; the
// caller compares); without, decoding stops after exactly size bytes.
// Compressed bytes after the end are left in the source.
int lzmadecode(LzmaState& s, ByteSource& source, ByteSink& sink, std::uint64_t size, bool endmarker);

}  // namespace ravlin
