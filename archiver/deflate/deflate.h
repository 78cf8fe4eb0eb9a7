// Deflate (RFC 1951): the compressor's entry point, on its own record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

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

// Compresses everything st.input delivers as one piece of a longer stream,
// after history (the input before it; its last 32 KiB are what matches may
// reach back into). A piece that is not final ends with an empty stored
// block on a byte boundary, so that pieces made apart join into one
// stream. Sets the level's bits in flags and the text guess in attributes
// as deflatestream does; st.canstore is cleared. Returns the compressed
// size; st.failure tells whether the run went wrong.
std::uint64_t deflatepiece(DeflateState& st, int level, std::span<const unsigned char> history, bool final,
                           std::uint16_t& flags, std::uint16_t& attributes);

}  // namespace arvik
