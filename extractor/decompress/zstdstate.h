// Zstandard's decoding record, owned by whoever drives entries through
// zstddecode and kept from entry to entry so that its buffers are reused:
// the frame being decoded, its entropy tables, the literals of the current
// block and the output window.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/bytestreams.h"
#include "common/xxhash64.h"

namespace ravlin {

// The largest block a frame may hold, compressed or decoded.
inline constexpr std::size_t ZSTD_BLOCK_MAX = 128 * 1024;
// Room after the literals and after the output for copies that run up to
// 32 bytes past their end.
inline constexpr std::size_t ZSTD_SLACK = 64;
// Largest accuracies of the tables and the Huffman code depth.
inline constexpr unsigned ZSTD_LL_LOG = 9;
inline constexpr unsigned ZSTD_ML_LOG = 9;
inline constexpr unsigned ZSTD_OF_LOG = 8;
inline constexpr unsigned ZSTD_HUF_LOG = 11;

// One state of a sequence table in one word, so that a state costs one
// load: how to reach the next state (the base added to the state bits
// read, bits 0-15, and how many bits, 16-23), then the code's extra bits
// (24-31) and its length or offset base (32-63).
struct ZstdSeqEntry {
  std::uint64_t word = 0;

  static constexpr ZstdSeqEntry make(unsigned nextbase, unsigned statebits, unsigned extrabits,
                                     std::uint32_t base) {
    return {nextbase | (statebits << 16) | (std::uint64_t{extrabits} << 24) | (std::uint64_t{base} << 32)};
  }
  unsigned nextbase() const { return static_cast<std::uint16_t>(word); }
  unsigned statebits() const { return static_cast<std::uint8_t>(word >> 16); }
  unsigned extrabits() const { return static_cast<std::uint8_t>(word >> 24); }
  std::uint32_t base() const { return static_cast<std::uint32_t>(word >> 32); }
};

// A sequence table of up to 2^log states; valid once a block built it.
template <unsigned Log>
struct ZstdSeqTable {
  unsigned log = 0;
  bool valid = false;
  ZstdSeqEntry entries[1u << Log];
};

// One Huffman lookup of ZSTD_HUF_LOG bits: the symbol and its code length.
struct ZstdHufEntry {
  std::uint8_t symbol = 0;
  std::uint8_t bits = 0;
};

struct ZstdState {
  ZstdState() = default;
  ~ZstdState();
  ZstdState(const ZstdState&) = delete;
  ZstdState& operator=(const ZstdState&) = delete;

  // The whole call: bytes produced (every frame) and the entry's bound.
  std::uint64_t produced = 0;
  std::uint64_t declared = 0;

  // The frame being decoded.
  std::uint64_t windowsize = 0;
  std::uint64_t contentsize = 0;  // meaningful when hascontentsize
  std::uint64_t frameproduced = 0;
  std::size_t blockmax = 0;
  bool hascontentsize = false;
  bool haschecksum = false;
  Xxh64 checksum;
  std::uint32_t repeats[3] = {1, 4, 8};

  // Entropy tables, kept from block to block within a frame.
  bool hashuffman = false;
  unsigned huffmanlog = 0;
  ZstdHufEntry huffman[1u << ZSTD_HUF_LOG];
  ZstdSeqTable<ZSTD_LL_LOG> lltable;
  ZstdSeqTable<ZSTD_ML_LOG> mltable;
  ZstdSeqTable<ZSTD_OF_LOG> oftable;

  // The current block's literals.
  const unsigned char* literals = nullptr;
  std::size_t literalcount = 0;
  alignas(64) unsigned char litbuf[ZSTD_BLOCK_MAX + ZSTD_SLACK] = {};
  // A block gathered from a source whose view holds only part of it.
  alignas(64) unsigned char blockbuf[ZSTD_BLOCK_MAX + ZSTD_SLACK] = {};

  // The output window, a ring of laps: the frame's output from its first
  // byte, and once a lap has reached the end of the buffer, from its start
  // again, the previous lap's tail (its last bytes up to prevend) still
  // holding the history that the new lap has not yet written over. Grown
  // on demand up to windowlimit, so memory follows the bytes produced
  // rather than what a header claims.
  unsigned char* window = nullptr;
  std::size_t capacity = 0;     // allocated, ZSTD_SLACK included
  std::size_t windowlimit = 0;  // the most this frame may allocate
  std::size_t keep = 0;         // history a lap must leave for the next
  std::size_t pos = 0;          // next write position
  std::size_t handed = 0;       // position up to which output went to the sink
  std::size_t prevend = 0;      // where the previous lap ended; 0 in the first

  ByteSource* source = nullptr;
  ByteSink* sink = nullptr;
};

}  // namespace ravlin
