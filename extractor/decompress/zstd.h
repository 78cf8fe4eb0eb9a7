// Zstandard: frames of the format Zstandard defines (RFC 8878), from a
// source to a sink, as ZIP method 93 stores them.
#pragma once

#include <cstdint>

#include "common/bytestreams.h"
#include "extractor/decompress/zstdstate.h"

namespace ravlin {

inline constexpr int ZSTD_OK = 0;
inline constexpr int ZSTD_BADDATA = 1;     // invalid data: headers, tables, codes, offsets
inline constexpr int ZSTD_TRUNCATED = 2;   // the data end inside a frame
inline constexpr int ZSTD_TOOBIG = 3;      // more output than the declared size
inline constexpr int ZSTD_DICTIONARY = 4;  // a frame names a dictionary
inline constexpr int ZSTD_WINDOW = 5;      // a window above ZSTD_WINDOW_MAX
inline constexpr int ZSTD_CHECKSUM = 6;    // content checksum mismatch
inline constexpr int ZSTD_NOMEMORY = 7;

// The largest window accepted: 2 GiB, the largest the zstd tool writes
// (--long=31). What is allocated is also capped by the declared size and a
// frame's content size, and grows only as output is produced.
inline constexpr std::uint64_t ZSTD_WINDOW_MAX = std::uint64_t{1} << 31;
// A declared size for data whose size nobody stated.
inline constexpr std::uint64_t ZSTD_UNKNOWN_SIZE = ~std::uint64_t{0};

// Decodes the frames of source one after the other until its end into
// sink: skippable frames are passed over, frames that need a dictionary
// refused. No more than declaredsize bytes are produced in all; output goes
// to the sink in runs of up to a few hundred KiB, in order. After the call
// zs.produced holds the bytes produced. Empty data are no frames and no
// output.
int zstddecode(ZstdState& zs, ByteSource& source, ByteSink& sink, std::uint64_t declaredsize);

}  // namespace ravlin
