// bzip2 decoding: one or more whole bzip2 streams (ZIP method 12), from a
// source to a sink, every block CRC and stream CRC checked.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "common/bytestreams.h"

namespace ravlin {

// Results of bunzip.
inline constexpr int BUNZIP_OK = 0;
inline constexpr int BUNZIP_BADDATA = 1;       // not a bzip2 stream, or invalid inside a block
inline constexpr int BUNZIP_BADBLOCKCRC = 2;   // a block decoded to bytes its CRC does not match
inline constexpr int BUNZIP_BADSTREAMCRC = 3;  // the blocks' CRCs do not combine to the stream's
inline constexpr int BUNZIP_TRUNCATED = 4;     // the data end inside a stream
inline constexpr int BUNZIP_NOMEMORY = 5;
inline constexpr int BUNZIP_TOOMUCH = 6;       // more output than the declared size
inline constexpr int BUNZIP_RANDOMISED = 7;    // a block of the long-retired randomised form

// A block holds at most 100000 bytes per level digit, 1 to 9.
inline constexpr std::uint32_t BUNZIP_LEVELBLOCK = 100000;
inline constexpr std::uint32_t BUNZIP_MAXBLOCK = 9 * BUNZIP_LEVELBLOCK;
// Huffman tables of one block: 2 to 6, over at most 258 symbols (256 byte
// values, the two run symbols, the end of block, less the value 0).
inline constexpr unsigned BUNZIP_MAXGROUPS = 6;
inline constexpr unsigned BUNZIP_MAXSYMBOLS = 258;
inline constexpr unsigned BUNZIP_MAXCODELENGTH = 20;
// The selector count is a 15-bit field.
inline constexpr unsigned BUNZIP_MAXSELECTORS = 32767;
// Codes of up to this many bits decode with one lookup.
inline constexpr unsigned BUNZIP_LOOKUPBITS = 11;
// Output goes to the sink in runs of this size (the last of each block shorter).
inline constexpr std::size_t BUNZIP_OUTCHUNK = 64 * 1024;

// One Huffman table of a block. fast[] maps the next BUNZIP_LOOKUPBITS bits
// to symbol << 5 | length, or 0 for the prefix of a longer code (or of no
// code). Longer codes decode by their canonical order: the codes of length
// n are the values from first[n] up to below last[n], their symbols at
// sorted[offset[n]] on.
struct BunzipTable {
  std::uint16_t fast[1u << BUNZIP_LOOKUPBITS];
  std::uint32_t first[BUNZIP_MAXCODELENGTH + 1];
  std::uint32_t last[BUNZIP_MAXCODELENGTH + 1];
  std::uint16_t offset[BUNZIP_MAXCODELENGTH + 1];
  std::uint16_t sorted[BUNZIP_MAXSYMBOLS];
  unsigned maxlength;
};

struct BunzipState {
  // Bits read but not yet used, the next bit of the stream in bit 63;
  // bits below the top bitcount are zero or the coming bits of the stream.
  std::uint64_t bitbuf = 0;
  unsigned bitcount = 0;

  // The two ends, for the length of one call.
  ByteSource* source = nullptr;
  ByteSink* sink = nullptr;
  // Bytes handed to the sink, and the most it may take.
  std::uint64_t produced = 0;
  std::uint64_t limit = 0;

  // The current stream's block size from its header, and the longest
  // block this entry can hold (smaller when the declared size is).
  std::uint32_t blockmax = 0;
  std::uint32_t blockcap = 0;

  // The block being decoded: its length, origin pointer and byte counts.
  std::uint32_t blocklength = 0;
  std::uint32_t origin = 0;
  std::uint32_t counts[256] = {};

  // Block buffers of capacity words each, grown as blocks need and kept
  // from entry to entry: the block's bytes in the low byte of forward[]
  // and the two links of the inverse transform above them (see
  // bunzipbwt.cpp), and the block's bytes in their original order.
  std::unique_ptr<std::uint32_t[]> forward;
  std::unique_ptr<std::uint32_t[]> backward;
  std::unique_ptr<unsigned char[]> bytes;
  std::size_t capacity = 0;

  // The block's tables and their selectors.
  unsigned groups = 0;
  unsigned selectorcount = 0;
  unsigned symbols = 0;  // alphabet size: byte values in use + 2
  unsigned char used[256] = {};  // the byte values in use, in order
  unsigned char selectors[BUNZIP_MAXSELECTORS] = {};
  BunzipTable tables[BUNZIP_MAXGROUPS] = {};

  // Output waiting for the sink, with room for the longest run past its end.
  std::size_t outpos = 0;
  alignas(64) unsigned char out[BUNZIP_OUTCHUNK + 512] = {};
};

// Decodes the bzip2 streams of source (one, or several one after the
// other) into sink, in runs of BUNZIP_OUTCHUNK bytes with a shorter one at
// the end of each block. At most declaredsize bytes go to the sink: data
// that decode to more give BUNZIP_TOOMUCH after the first declaredsize
// bytes; the same bound caps the block buffers (a block of n bytes decodes
// to at least 4n/5 bytes), so a stream's header cannot claim more memory
// than the entry can need. Bytes after the last stream that do not open
// another are BUNZIP_BADDATA.
int bunzip(BunzipState& st, ByteSource& source, ByteSink& sink, std::uint64_t declaredsize);

}  // namespace ravlin
