// LZMA2: LZMA in chunks of at most 2 MiB of output, each either LZMA data
// with a fresh range coder (and, as its control byte says, fresh state,
// new properties or an emptied dictionary) or stored bytes, up to a 0
// control byte. The .xz container's only last filter.
#pragma once

#include <cstdint>

#include "common/bytestreams.h"
#include "extractor/decompress/lzmacore.h"
#include "extractor/decompress/lzmastate.h"

namespace ravlin {

// The dictionary size a one-byte LZMA2 property gives; false above 40.
bool lzma2dictionary(unsigned property, std::uint32_t& dictsize);

// Prepares for a stream with this property byte that will produce at most
// cap bytes (the dictionary capped by it as in lzmasetdictionary).
int lzma2start(Lzma2State& s, unsigned property, std::uint64_t cap);
// Decodes chunks up to the end chunk, taking at most budget bytes of the
// source (s.consumed counts them) and producing at most allowed bytes
// (LZMA_TOOLONG beyond); everything is handed to sink before it returns.
int lzma2decode(Lzma2State& s, ByteSource& source, ByteSink& sink, std::uint64_t allowed,
                std::uint64_t budget);

}  // namespace ravlin
