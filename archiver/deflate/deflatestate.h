// State of the deflate compressor: the match finder's window and hash
// chains, the block's symbol buffers and code tables, the bit writer, and
// the two ends it works between. The compressor knows nothing of the
// program around it: it reads through its input, writes to its sink and
// reports a failure in its record. Everything is a fixed-size array,
// reused file after file; nothing is allocated per file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "common/bytestreams.h"

namespace arvik {

inline constexpr unsigned WINDOWHALF = 32768;
inline constexpr unsigned WINDOWSIZE = 2 * WINDOWHALF;
inline constexpr unsigned MINMATCH = 3;
inline constexpr unsigned MAXMATCH = 258;
// Bytes kept in the window ahead of the string being processed while input
// remains: a longest match, the bytes hashed after it, and one.
inline constexpr unsigned SEARCHAHEAD = MAXMATCH + MINMATCH + 1;  // 262
// How far back a match may start: half the window less what is kept ahead,
// so that a slide never moves a string a search still compares.
inline constexpr unsigned MATCHREACH = WINDOWHALF - SEARCHAHEAD;  // 32506
// How far back a match of three bytes may start and still cost less than
// its literals.
inline constexpr unsigned SHORTMATCHREACH = 4096;
inline constexpr unsigned HASHBITS = 15;
inline constexpr unsigned HASHSIZE = 1u << HASHBITS;
inline constexpr unsigned HASHMASK = HASHSIZE - 1;
inline constexpr unsigned HASHSHIFT = 5;
// Second hash of four bytes: its chains hold only strings that can beat a
// match of three, so a search that already has one skips the rest.
inline constexpr unsigned HASH4BITS = 16;
inline constexpr unsigned HASH4SIZE = 1u << HASH4BITS;
// And of seven bytes, for searches that already have a match of six.
inline constexpr unsigned HASH7BITS = 15;
inline constexpr unsigned HASH7SIZE = 1u << HASH7BITS;
// A string joins the seven-byte chains this many positions late, when all
// its bytes are surely in the window.
inline constexpr unsigned SEVENDELAY = 7;
// And of sixteen bytes, for searches that already have a match of fifteen;
// strings join them sixteen positions late.
inline constexpr unsigned HASH16BITS = 15;
inline constexpr unsigned HASH16SIZE = 1u << HASH16BITS;
inline constexpr unsigned SIXTEENDELAY = 16;
// Match comparisons read whole words and may run up to a word past the 258
// bytes they measure, from positions up to the window's end once the input
// is exhausted; the window carries this much zeroed slack after its 64 KiB.
inline constexpr unsigned WINDOWSLACK = 512;

inline constexpr unsigned LITERALS = 256;
inline constexpr unsigned ENDBLOCK = 256;
inline constexpr unsigned LENGTHCODES = 29;
inline constexpr unsigned LITCODES = LITERALS + 1 + LENGTHCODES;  // 286
inline constexpr unsigned DISTCODES = 30;
// The code that sends the code lengths of the other two: lengths 0 to 15
// and three kinds of repeat.
inline constexpr unsigned CODELENGTHCODES = 19;
inline constexpr unsigned MAXBITS = 15;
inline constexpr unsigned MAXCODELENGTHBITS = 7;
// Nodes of the largest tree, the literal/length code's: its leaves and
// inner nodes, with room for the heap, which counts from 1.
inline constexpr unsigned TREENODES = 2 * LITCODES + 1;  // 573
// A block ends when its symbol buffer is full, or when it holds this many
// matches.
inline constexpr unsigned BLOCKSYMBOLS = 32768;
inline constexpr unsigned BLOCKMATCHES = 32768;

inline constexpr std::size_t DEFLATEOUTSIZE = 1024;

// Why a run of the compressor failed (DeflateState::failure); each is an
// inconsistency of its driver, never a property of the data.
inline constexpr int DEFLATE_OK = 0;
inline constexpr int DEFLATE_BADLEVEL = 1;    // a level outside 1 to 9
inline constexpr int DEFLATE_BLOCKLOST = 2;   // the entry was to be stored, its bytes had left the window
inline constexpr int DEFLATE_OUTPUTFULL = 3;  // a stored block did not fit the in-memory output
// The bit writer stores whole 64-bit words at the fill point and checks for
// a full buffer after each store, so a buffer needs this much room beyond
// the size it is started with.
inline constexpr std::size_t BITWRITERSLACK = 16;

// A position's link in the four-byte chains, and its rank on its
// three-byte chain (one more than the string before it there, modulo
// 2^16): the difference of two ranks on one chain is how many steps apart
// the two positions are.
struct FourLink {
  std::uint16_t next = 0;
  std::uint16_t rank = 0;
};

struct MatcherState {
  alignas(64) unsigned char deflatewindow[WINDOWSIZE + WINDOWSLACK] = {};
  alignas(64) std::uint16_t hashhead[HASHSIZE] = {};
  alignas(64) std::uint16_t chainprev[WINDOWHALF] = {};
  alignas(64) std::uint16_t head4[HASH4SIZE] = {};
  alignas(64) FourLink links4[WINDOWHALF] = {};
  alignas(64) std::uint16_t head7[HASH7SIZE] = {};
  alignas(64) std::uint16_t next7[WINDOWHALF] = {};
  alignas(64) std::uint16_t head16[HASH16SIZE] = {};
  alignas(64) std::uint16_t next16[WINDOWHALF] = {};
  bool fourchains = false;     // the four- and seven-byte chains are kept for this level
  bool sixteenchains = false;  // and the sixteen-byte ones
  bool slid = false;        // the window slid during this file
  unsigned hashval = 0;
  unsigned curpos = 0;    // window position of the string being processed
  unsigned ahead = 0;     // valid bytes from curpos on
  unsigned matchpos = 0;  // start of the last match findmatch found
  long blockbegin = 0;    // negative once the window slid past it
  unsigned prevlen = 0;   // the length findmatch must beat
  bool inputdone = false;
  unsigned goodlen = 0;
  unsigned lazylen = 0;
  unsigned nicelen = 0;
  unsigned chainlimit = 0;
  int level = 0;
};

// A symbol's code once its block's codes are built: the code, bit-reversed
// so that it goes out lowest bit first, and its length in bits (0 for a
// symbol the block does not use). While a code is built, the inner nodes
// after the symbols take their depths in len.
struct CodeNode {
  std::uint16_t code = 0;
  std::uint16_t len = 0;
};

struct TreeState {
  CodeNode littree[TREENODES];
  CodeNode disttree[2 * DISTCODES + 1];
  CodeNode lentree[2 * CODELENGTHCODES + 1];
  // How often the block uses each symbol of the three codes; while a code
  // is built, also the summed frequency of each inner node.
  std::uint16_t litfreq[TREENODES];
  std::uint16_t distfreq[2 * DISTCODES + 1];
  std::uint16_t lenfreq[2 * CODELENGTHCODES + 1];
  // Largest symbol of each alphabet with a nonzero frequency in the block
  // (after buildcode has padded the code to two symbols).
  int litmax = 0;
  int distmax = 0;
  int blmax = 0;

  // The block's symbols in order: a literal byte or a match length - 3,
  // with its distance beside it (0 for a literal). Both are 16-bit so
  // that storing them does not force the compressor's other state back
  // out of registers, as byte stores would.
  std::uint16_t symbuf[BLOCKSYMBOLS];
  std::uint16_t distbuf[BLOCKSYMBOLS];
  unsigned symbolcount = 0;  // symbols in the block
  unsigned matchcount = 0;   // matches in the block

  std::int64_t dynbits = 0;    // block length with its own codes
  std::int64_t fixbits = 0;    // block length with the fixed codes
  std::uint64_t outbytes = 0;  // compressed length so far ...
  std::uint64_t outbits = 0;   // ... plus these bits

  // While a code is built: the heap of nodes not yet joined, at heap[1] to
  // heap[heapcount], and from heap[sortedfrom] to the end the nodes taken
  // off it, the root first, the least frequent last.
  int heap[TREENODES];
  int heapcount = 0;
  int sortedfrom = 0;
  std::uint16_t parent[TREENODES];  // each node's parent in the code being built
  unsigned char nodedepth[TREENODES];
  std::uint16_t lencount[MAXBITS + 1];

  // The run compresses a piece that more input follows: its last block is
  // not the final one, and an empty stored block after it ends the piece
  // on a byte boundary, where the next piece's blocks can follow.
  bool openend = false;

  std::uint16_t* attributes = nullptr;  // the entry's internal attributes
  int* method = nullptr;                // the packing routine's method
};

struct BitWriter {
  unsigned char* outbuf = nullptr;
  std::size_t outsize = 0;
  std::size_t outcount = 0;
  bool flushflag = true;
  std::uint64_t bitacc = 0;  // pending bits, the oldest in the lowest bits
  unsigned bitsin = 0;
};

// Where the uncompressed bytes come from.
struct DeflateInput {
  // Fills buffer from the start; the bytes given, 0 at the end of the
  // input, negative after a read error (the end, for the compressor).
  long (*read)(DeflateInput& input, std::span<unsigned char> buffer) = nullptr;
  // Told each time the window slides by half its size; may be null.
  void (*slid)(DeflateInput& input) = nullptr;
  void* context = nullptr;
};

struct DeflateState {
  MatcherState match;
  TreeState trees;
  BitWriter bits;
  // The two ends of a run, set by its driver: the archive's entry and its
  // data for the archiver; memory for tests and benchmarks.
  DeflateInput input;
  ByteSink output;
  // Asked, with the sink, when an entry would be no larger stored: whether
  // it may become a stored entry (its driver can rewrite its header). Null
  // for never.
  bool (*canstore)(ByteSink& output) = nullptr;
  int failure = DEFLATE_OK;  // DEFLATE_*, set when a run goes wrong
  alignas(64) unsigned char outbuffer[DEFLATEOUTSIZE + BITWRITERSLACK] = {};
};

}  // namespace arvik
