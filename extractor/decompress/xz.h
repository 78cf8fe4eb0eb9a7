// The .xz container as ZIP entries carry it (method 95): one or more
// streams, each a header, blocks (a header naming the filter chain, LZMA2
// data, padding, a check of the output), an index listing every block's
// sizes, and a footer; null padding in fours may follow a stream.
#pragma once

#include <cstdint>

#include "common/bytestreams.h"
#include "extractor/decompress/lzmacore.h"
#include "extractor/decompress/lzmastate.h"

namespace ravlin {

// Check types (the low four bits of the stream flags).
inline constexpr unsigned XZ_CHECK_NONE = 0x00;
inline constexpr unsigned XZ_CHECK_CRC32 = 0x01;
inline constexpr unsigned XZ_CHECK_CRC64 = 0x04;
inline constexpr unsigned XZ_CHECK_SHA256 = 0x0A;

// Decodes the whole of source's data as .xz streams into sink. size is the
// entry's declared uncompressed size: every dictionary is capped by it and
// the output never goes past it (LZMA_TOOLONG). Fewer bytes than size is
// not an error here (xzproduced says how many came); the caller compares.
// Checks of types other than those above are LZMA_UNSUPPORTED, as are
// filters other than LZMA2, delta and the branch converters.
int xzdecode(XzState& s, ByteSource& source, ByteSink& sink, std::uint64_t size);
// Bytes the last xzdecode handed to the sink.
std::uint64_t xzproduced(const XzState& s);

}  // namespace ravlin
