// The PPMd model of variant I: a tree of contexts (the symbols that
// followed each string of up to the model's order of bytes, with their
// frequencies), escapes to shorter contexts estimated by secondary
// statistics, binary contexts of a single symbol with their own adaptive
// probabilities, and, when memory runs out, a restart of the model or a
// cut-off of its deeper branches.
//
// A context is one unit: the number of its symbols minus one, flags, the
// sum of the frequencies, the run of its states and its suffix (the
// context one byte shorter). A context of one symbol keeps that symbol's
// state in place of the sum and the run. A state is six bytes: the
// symbol, its frequency and its successor, the context that follows or,
// before one is made, the place in the text area after the symbol.
#pragma once

#include <cstddef>
#include <cstdint>

#include "extractor/decompress/ppmdalloc.h"
#include "extractor/decompress/ppmdrange.h"

namespace ravlin {

inline constexpr unsigned PPMD_MIN_ORDER = 2;
inline constexpr unsigned PPMD_MAX_ORDER = 16;
inline constexpr unsigned PPMD_RESTART = 0;   // memory full: start again
inline constexpr unsigned PPMD_CUT_OFF = 1;   // memory full: prune the tree

// decodesymbol's results beside a byte.
inline constexpr int PPMD_END_MARK = -1;
inline constexpr int PPMD_BAD_SYMBOL = -2;

// Secondary escape estimate: a sum whose share, Summ >> shift, is the
// escape frequency, adapting ever more slowly.
struct EscapeEstimate {
  std::uint16_t summ = 0;
  std::uint8_t shift = 0;
  std::uint8_t count = 0;
};

struct PpmdModel {
  PpmdHeap heap;
  unsigned maxorder = 0;
  unsigned method = 0;

  std::uint32_t mincontext = 0;  // the context being coded in
  std::uint32_t maxcontext = 0;  // the longest context of the current position
  std::uint32_t found = 0;       // the state of the last symbol
  unsigned orderfall = 0;
  std::int32_t runlength = 0;
  std::int32_t initrl = 0;
  unsigned prevsuccess = 0;
  unsigned initesc = 0;
  // Times the memory ran out and the model was restarted or cut back.
  unsigned restorations = 0;

  std::uint16_t binsumm[25][64] = {};
  EscapeEstimate see[24][32] = {};
  EscapeEstimate dummysee;

  // After an escape, 0 for the symbols excluded, 0xFF for the others.
  unsigned char mask[256] = {};
};

// Starts the model of the given order and restoration method over a heap
// already reserved.
void modelstart(PpmdModel& m, unsigned order, unsigned method);
// Decodes one symbol: a byte, PPMD_END_MARK for an escape out of the
// shortest context, PPMD_BAD_SYMBOL for a code no symbol owns.
int decodesymbol(PpmdModel& m, RangeDecoder& rc);

// Stands where the range decoder does and takes each of the model's
// choices from the next two bytes of a list (little-endian), scaled to the
// choice's total and short of its last count, which in the shortest context
// is the end mark. Uniform bytes draw the symbols as the model predicts
// them.
// It walks the model through any sequence of symbols and escapes, for
// tests and fuzzing of the model's own bookkeeping.
struct ChoiceCoder {
  const unsigned char* next = nullptr;
  std::size_t avail = 0;
  bool overrun = false;  // the list ran out

  std::uint32_t threshold(std::uint32_t total);
  std::uint32_t shiftthreshold(unsigned bits);
  void take(std::uint32_t, std::uint32_t) {}
};
int decodesymbol(PpmdModel& m, ChoiceCoder& rc);

}  // namespace ravlin
