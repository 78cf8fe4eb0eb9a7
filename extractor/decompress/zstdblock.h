// The two halves of a compressed Zstandard block, used by the frame
// decoder: the literals section and the sequences section.
#pragma once

#include <cstddef>
#include <span>

#include "extractor/decompress/zstdstate.h"

namespace ravlin {

// Decodes the literals section at the front of a block's content into
// zs.literals and zs.literalcount, building or reusing the Huffman table;
// sets used to the section's size. Returns a ZSTD_ result.
int zstdliterals(ZstdState& zs, std::span<const unsigned char> block, std::size_t& used);

// Decodes the sequences section (the rest of the block) and executes its
// sequences with the literals, writing into zs.window at pos, where the
// frame's output so far lies before (and, after a new lap, also in the
// previous lap's tail up to zs.prevend). At most limit bytes are written,
// ZSTD_TOOBIG beyond; written is set to the block's size.
int zstdsequences(ZstdState& zs, std::span<const unsigned char> section, std::size_t pos,
                  std::size_t limit, std::size_t& written);

}  // namespace ravlin
