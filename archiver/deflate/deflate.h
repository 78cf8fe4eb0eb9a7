// Deflate (RFC 1951): the compressor's entry point, on its own record.
#pragma once

#include <cstddef>
#include <cstdint>

#include "archiver/deflate/deflatestate.h"

namespace arvik {

// The internal attributes before the compressor has guessed whether the
// input is text.
inline constexpr std::uint16_t TEXT_UNGUESSED = 0xFFFF;

// Compresses everything st.input delivers into st.output, through the
// record's own output buffer: sets the level's bits in flags and the text
// guess in attributes (when it is TEXT_UNGUESSED), and sets method to 0 when the
// whole input is no larger stored and st.canstore allows it. Returns the
// compressed size; st.failure tells whether the run went wrong.
std::uint64_t deflatestream(DeflateState& st, int level, std::uint16_t& flags,
                            std::uint16_t& attributes, int& method);

}  // namespace arvik
