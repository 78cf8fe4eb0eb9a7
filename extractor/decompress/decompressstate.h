// State of the decompressors that outlives one routine: inflate's bit
// buffer and window position between its block routines, the fixed inflate
// tables kept for the whole run, and explode's report of the compressed
// bytes it used.
#pragma once

#include <cstddef>
#include <cstdint>

#include "extractor/decompress/huffman.h"

namespace ravlin {

struct InflateState {
  // Bits read but not yet consumed, the next bit of the stream in bit 0;
  // bits above bitcount are zero or the coming bits of the stream.
  std::uint64_t bitbuf = 0;
  unsigned bitcount = 0;
  unsigned windowpos = 0;  // next write position in slidewindow
  // Whether this entry has filled the window at least once: until then a
  // distance beyond windowpos would reach before the entry's output.
  bool windowfull = false;

  // The fixed literal/length and distance tables, built at the first fixed
  // block of the run and kept until releasefixed.
  DecodeTable* fixedlit = nullptr;
  unsigned fixedlitbits = 0;
  DecodeTable* fixeddist = nullptr;
  unsigned fixeddistbits = 0;

  // Compressed bytes explode actually consumed; set only when it returns 5.
  std::int64_t usedcsize = 0;
};

}  // namespace ravlin
