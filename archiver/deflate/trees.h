// Huffman trees and block output: the block's symbols are recorded here and
// written, when the block ends, as a stored, fixed-code or dynamic-code
// deflate block, whichever is shortest.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "archiver/deflate/deflatestate.h"

namespace arvik {

inline constexpr std::array<std::uint8_t, LENGTHCODES> lengthextrabits = {
    0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
inline constexpr std::array<std::uint8_t, DISTCODES> distextrabits = {
    0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
inline constexpr std::array<std::uint8_t, CODELENGTHCODES> codelengthextrabits = {
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 3, 7};
// The order in which the code-length code's lengths are sent.
inline constexpr std::array<std::uint8_t, CODELENGTHCODES> codelengthorder = {
    16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

struct LengthTables {
  std::array<std::uint8_t, 256> lencode{};        // match length - 3 -> length code
  std::array<std::uint8_t, LENGTHCODES> lenbasetab{};
  std::array<std::uint8_t, 512> distcode{};       // see distcodeof
  std::array<std::uint16_t, DISTCODES> distbasetab{};
};

constexpr LengthTables makelengthtables() {
  LengthTables t;
  unsigned length = 0;
  for (unsigned code = 0; code < LENGTHCODES - 1; ++code) {
    t.lenbasetab[code] = static_cast<std::uint8_t>(length);
    for (unsigned n = 0; n < (1u << lengthextrabits[code]); ++n) t.lencode[length++] = static_cast<std::uint8_t>(code);
  }
  // Length 258 has a code of its own (285, no extra bits) rather than being
  // the last length of code 284.
  t.lenbasetab[LENGTHCODES - 1] = 255;
  t.lencode[255] = LENGTHCODES - 1;
  unsigned dist = 0;
  for (unsigned code = 0; code < 16; ++code) {
    t.distbasetab[code] = static_cast<std::uint16_t>(dist);
    for (unsigned n = 0; n < (1u << distextrabits[code]); ++n) t.distcode[dist++] = static_cast<std::uint8_t>(code);
  }
  dist >>= 7;  // from here on in units of 128
  for (unsigned code = 16; code < DISTCODES; ++code) {
    t.distbasetab[code] = static_cast<std::uint16_t>(dist << 7);
    for (unsigned n = 0; n < (1u << (distextrabits[code] - 7)); ++n) t.distcode[256 + dist++] = static_cast<std::uint8_t>(code);
  }
  return t;
}

inline constexpr LengthTables lengthtables = makelengthtables();

// Distance code of a match distance - 1.
constexpr unsigned distcodeof(unsigned dist) {
  return dist < 256 ? lengthtables.distcode[dist] : lengthtables.distcode[256 + (dist >> 7)];
}

void starttrees(DeflateState& st, std::uint16_t* attributes, int* method);
void resetblock(DeflateState& st);
// Whether the block, measured every 4096 symbols above level 2, already
// compresses so well that it should end here.
bool endearly(DeflateState& st);
// Writes the block of count input bytes (bytes: those bytes, or null when
// they have left the window); returns the compressed length so far.
std::uint64_t endblock(DeflateState& st, const unsigned char* bytes, std::uint64_t count, bool last);
void guesstext(DeflateState& st);

// Records a literal (distance 0, value the byte) or a match (value its
// length - 3); true when the block should end.
inline bool recordsymbol(DeflateState& st, unsigned distance, unsigned value) {
  TreeState& t = st.trees;
  t.symbuf[t.symbolcount] = static_cast<std::uint16_t>(value);
  t.distbuf[t.symbolcount] = static_cast<std::uint16_t>(distance);
  ++t.symbolcount;
  if (distance == 0) {
    t.litfreq[value]++;
  } else {
    ++t.matchcount;
    t.litfreq[LITERALS + 1 + lengthtables.lencode[value]]++;
    t.distfreq[distcodeof(distance - 1)]++;
  }
  if ((t.symbolcount & 0xFFF) == 0 && st.match.level > 2 && endearly(st)) return true;
  return t.symbolcount == BLOCKSYMBOLS - 1 || t.matchcount == BLOCKMATCHES;
}

}  // namespace arvik
