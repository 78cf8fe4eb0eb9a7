// The deflate match finder: a 64 KiB sliding window over the input, hash
// chains of three-byte strings, and the two strategies that turn the input
// into literals and matches for the block writer.
#pragma once

#include <cstdint>
#include <span>

#include "archiver/deflate/deflatestate.h"

namespace arvik {

// Starts a file at level 1 to 9: sets the level's flag bits in flags,
// clears the hash heads and fills the window through st.input. Returns
// DEFLATE_OK, or DEFLATE_BADLEVEL (also kept in st.failure) for any other
// level.
int startmatcher(DeflateState& st, int level, std::uint16_t* flags);
// The same for input that follows history (its last WINDOWHALF bytes are
// kept): they fill the window ahead of the input and join the hash chains,
// so that matches reach back into them, but are never emitted.
int startmatcherafter(DeflateState& st, int level, std::uint16_t* flags,
                      std::span<const unsigned char> history);
// Slides the window when needed and reads until a full match can be looked
// at (262 bytes ahead) or the input ends.
void loadwindow(DeflateState& st);
// The best match from the chain starting at candidate; sets matchpos.
unsigned findmatch(DeflateState& st, unsigned candidate);
// Levels 1 to 3: the first match found is taken.
std::uint64_t quickdeflate(DeflateState& st);
// Levels 4 to 9: a match is deferred by one byte while the next position
// may hold a longer one.
std::uint64_t lazydeflate(DeflateState& st);
// Compresses the whole input; returns the compressed size in bytes.
std::uint64_t deflate(DeflateState& st);

}  // namespace arvik
