// The decompressors' own records. Each is owned by whoever drives one
// entry through it (the extractor keeps one of each for the run): inflate's
// bit buffer and window between its block routines and the fixed tables
// cached from entry to entry; explode's window and its report of the
// compressed bytes it used.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/bytestreams.h"
#include "extractor/decompress/huffman.h"

namespace ravlin {

// History both decoders keep: 32 KiB, the farthest a distance reaches.
inline constexpr std::size_t HISTORY_SIZE = 32768;
// Enhanced deflate's distances reach back 64 KiB.
inline constexpr std::size_t ENHANCED_HISTORY_SIZE = 65536;
// Slack behind a window so word-sized copies near its end stay inside.
inline constexpr std::size_t HISTORY_SLACK = 320;
// Inflate's flat window: room for 64 KiB of history in front of 256 KiB of
// output.
inline constexpr std::size_t INFLATE_WINDOW_SIZE = ENHANCED_HISTORY_SIZE + 256 * 1024;

struct InflateState {
  // Bits read but not yet consumed, the next bit of the stream in bit 0;
  // bits above bitcount are zero or the coming bits of the stream.
  std::uint64_t bitbuf = 0;
  unsigned bitcount = 0;
  unsigned outpos = 0;  // next write position in window
  unsigned handed = 0;  // window position up to which output went to the sink
  // The stream's format, for the length of one call: the history kept when
  // the window slides, and the write position beyond which it slides.
  bool enhanced = false;
  unsigned history = HISTORY_SIZE;
  unsigned windowlimit = 0;

  // The fixed literal/length and distance tables, built at the first fixed
  // block and kept until releasefixed.
  DecodeTable* fixedlit = nullptr;
  unsigned fixedlitbits = 0;
  DecodeTable* fixeddist = nullptr;
  unsigned fixeddistbits = 0;
  // The same for enhanced deflate, whose codes 285 and 30-31 differ.
  DecodeTable* enhancedlit = nullptr;
  unsigned enhancedlitbits = 0;
  DecodeTable* enhanceddist = nullptr;
  unsigned enhanceddistbits = 0;

  // The two ends of the entry being inflated, for the length of one call.
  ByteSource* source = nullptr;
  ByteSink* sink = nullptr;

  // The output window: before the first slide (see inflate.cpp) the
  // entry's output from its first byte on, afterwards its last 32 KiB (64
  // KiB for enhanced deflate) in front of what follows them.
  alignas(64) unsigned char window[INFLATE_WINDOW_SIZE + HISTORY_SLACK] = {};
};

struct ExplodeState {
  // Compressed bytes left over after decoding: positive when the data were
  // not used up, negative by the bytes asked for beyond their end; set when
  // explode returns EXPLODE_UNUSED.
  std::int64_t unused = 0;

  ByteSource* source = nullptr;
  ByteSink* sink = nullptr;

  alignas(64) unsigned char window[HISTORY_SIZE + HISTORY_SLACK] = {};
};

}  // namespace ravlin
