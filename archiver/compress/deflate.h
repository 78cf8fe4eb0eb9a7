// Deflate (RFC 1951) for the archiver: the per-file entry point and the
// compressor core beneath it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "archiver/state.h"

namespace arvik {

struct ArchiveEntry;

// Deflates the current input file (read through readinput) to output;
// returns the number of compressed bytes written. method may be changed
// from 8 to 0 when storing the whole entry is no larger and the output can
// seek.
std::uint64_t deflatefile(ArchiverState& st, ArchiveEntry& entry, std::FILE* output, int& method);

// The compressor itself: reads through st.pack.readfunc, writes through
// st.deflate.flush (asking st.deflate.seekable before storing the whole
// input), sets the level's bits in flags and the text guess in attributes
// (when it is 0xFFFF), and may set method to 0. Returns the compressed size.
std::uint64_t deflatestream(ArchiverState& st, int level, std::uint16_t& flags, std::uint16_t& attributes,
                            int& method);

}  // namespace arvik
