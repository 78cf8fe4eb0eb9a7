// Explode: decompression of imploded entries (ZIP method 6), from a source
// to a sink.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "common/bytestreams.h"
#include "extractor/decompress/decompressstate.h"

namespace ravlin {

// Results of explode.
inline constexpr int EXPLODE_OK = 0;
inline constexpr int EXPLODE_BADDATA = 1;        // invalid code, incomplete code description
inline constexpr int EXPLODE_OVERSUBSCRIBED = 2;
inline constexpr int EXPLODE_NOMEMORY = 3;
inline constexpr int EXPLODE_MALFORMED = 4;      // malformed code description
// Decoded, but the compressed data were not used up exactly (ex.unused).
inline constexpr int EXPLODE_UNUSED = 5;

// General-purpose flag bits that choose the variant.
inline constexpr std::uint16_t IMPLODE_8K_DICTIONARY = 0x02;
inline constexpr std::uint16_t IMPLODE_LITERAL_CODE = 0x04;

// Decodes size bytes (an entry with these general-purpose flags) from the
// whole of source's data into sink. Once the decoder has asked for more
// than a few bytes beyond the end of the data it stops with
// EXPLODE_BADDATA rather than decode on.
int explode(ExplodeState& ex, ByteSource& source, ByteSink& sink, std::uint16_t flags,
            std::uint64_t size);

// Reads one code description from source into lengths (one per symbol,
// 1-16): 0, or EXPLODE_MALFORMED when its runs overflow the alphabet or do
// not cover it exactly.
int readlengths(ByteSource& source, std::span<std::uint32_t> lengths);

}  // namespace ravlin
