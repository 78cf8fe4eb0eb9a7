// The records of the LZMA family of decoders: the range-coded LZMA core
// (its probability models, coder registers and circular dictionary),
// LZMA2's chunk state on top of it, and the .xz container's state on top
// of that. Each is owned by whoever drives an entry through it and may be
// reused from entry to entry: the dictionary and the literal models stay
// allocated while the next entry fits in them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/bytestreams.h"
#include "common/sha256.h"

namespace ravlin {

// Probabilities are 11-bit fixed-point chances of a 0 bit.
using LzmaProb = std::uint16_t;

inline constexpr unsigned LZMA_STATE_COUNT = 12;
inline constexpr unsigned LZMA_MAX_POSSTATES = 16;  // pb is at most 4
inline constexpr unsigned LZMA_LENGTH_STATES = 4;   // distance models by match length
inline constexpr unsigned LZMA_FULL_DISTANCES = 128;
inline constexpr unsigned LZMA_MODELLED_SLOTS = 14;  // slots below this have all bits modelled
inline constexpr unsigned LZMA_LITERAL_CODER_SIZE = 0x300;
// Room behind the dictionary for copies that run a few bytes past a match.
inline constexpr std::size_t LZMA_WINDOW_SLACK = 64;

// Match lengths: a choice of three trees (3, 3 and 8 bits) by position state.
struct LzmaLengthModel {
  LzmaProb choice;
  LzmaProb choice2;
  LzmaProb low[LZMA_MAX_POSSTATES][8];
  LzmaProb mid[LZMA_MAX_POSSTATES][8];
  LzmaProb high[256];
};

// Every model except the literal coders, whose number depends on lc + lp.
struct LzmaModels {
  LzmaProb ismatch[LZMA_STATE_COUNT][LZMA_MAX_POSSTATES];
  LzmaProb isrep[LZMA_STATE_COUNT];
  LzmaProb isrepg0[LZMA_STATE_COUNT];
  LzmaProb isrepg1[LZMA_STATE_COUNT];
  LzmaProb isrepg2[LZMA_STATE_COUNT];
  LzmaProb isrep0long[LZMA_STATE_COUNT][LZMA_MAX_POSSTATES];
  LzmaProb slot[LZMA_LENGTH_STATES][64];
  // Reverse trees for the low bits of distances from slot 4 to 13, packed
  // one after the other (index 0 unused).
  LzmaProb special[1 + LZMA_FULL_DISTANCES - LZMA_MODELLED_SLOTS];
  LzmaProb align[16];
  LzmaLengthModel matchlen;
  LzmaLengthModel replen;
};

struct LzmaState {
  LzmaState() = default;
  ~LzmaState();
  LzmaState(const LzmaState&) = delete;
  LzmaState& operator=(const LzmaState&) = delete;

  // Properties: literal context bits, literal position bits, position bits,
  // and the dictionary size the stream declared.
  unsigned lc = 3, lp = 0, pb = 2;
  std::uint32_t dictsize = 0;

  // Range coder registers.
  std::uint32_t range = 0;
  std::uint32_t code = 0;

  // The coder's state (0-6 after a literal, 7-11 after a match) and the
  // four most recent distances, less one.
  unsigned state = 0;
  std::uint32_t rep[4] = {};
  // Set when the end marker has been decoded.
  bool ended = false;

  LzmaModels models{};
  LzmaProb* literals = nullptr;  // LZMA_LITERAL_CODER_SIZE << (lc + lp) of them
  std::size_t literalcapacity = 0;

  // The circular dictionary: windowsize bytes (a multiple of 4 KiB, so
  // window positions keep the stream position's low bits), pos the next
  // write position, handed the position up to which bytes went to the sink.
  unsigned char* window = nullptr;
  std::size_t windowsize = 0;
  std::size_t windowcapacity = 0;
  std::size_t pos = 0;
  std::size_t handed = 0;
  // Bytes decoded since the dictionary was last reset: the farthest a
  // distance may reach (together with dictsize).
  std::uint64_t filled = 0;
  // Bytes handed to the sink since the stream began.
  std::uint64_t produced = 0;
};

// LZMA2 on top of the core: what the chunk headers demand next.
struct Lzma2State {
  LzmaState lzma;
  bool needdictreset = true;
  bool needprops = true;
  // Compressed bytes taken from the source, chunk headers included.
  std::uint64_t consumed = 0;
};

// A branch converter or the delta filter in an .xz block's chain.
struct XzFilter {
  std::uint64_t id = 0;
  std::uint32_t start = 0;     // branch converters: the start offset
  std::uint32_t position = 0;  // stream position of the next byte it sees
  std::uint32_t mask = 0;      // x86: which of the last bytes were unconverted opcodes
  std::uint32_t lastopcode = 0u - 5;  // x86: position of the last opcode byte seen
  unsigned distance = 0;       // delta: 1-256
  std::size_t ready = 0;       // bytes of the staging buffer it has converted
  unsigned char history[256] = {};
  unsigned char historypos = 0;
};

inline constexpr unsigned XZ_MAX_FILTERS = 4;
// Bytes a branch converter may leave unconverted at the end of a run,
// waiting for the rest of an instruction.
inline constexpr std::size_t XZ_FILTER_LOOKAHEAD = 16;

struct XzState {
  Lzma2State lzma2;
  // The current block's chain, filters[0] nearest the output.
  XzFilter filters[XZ_MAX_FILTERS - 1];
  unsigned filtercount = 0;
  // Converted bytes wait here while a converter needs the next ones.
  unsigned char* staging = nullptr;
  std::size_t stagingsize = 0;
  std::size_t staged = 0;
  // The stream's check and its running values over the block's output.
  unsigned checktype = 0;
  std::uint32_t crc32 = 0;
  std::uint64_t crc64 = 0;
  Sha256 sha{};
  std::uint64_t blockoutput = 0;
  // Hashes of the blocks' sizes as decoded and as the index lists them.
  Sha256 blockrecords{};
  std::uint64_t blockcount = 0;
  // Output bytes still allowed (the entry's declared size less what came).
  std::uint64_t allowed = 0;
  std::uint64_t produced = 0;
  ByteSink* sink = nullptr;

  XzState() = default;
  ~XzState();
  XzState(const XzState&) = delete;
  XzState& operator=(const XzState&) = delete;
};

}  // namespace ravlin
