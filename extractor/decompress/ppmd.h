// PPMd variant I, revision 1, as ZIP entries of method 98 carry it: a
// two-byte header (model order, model memory, restoration method) and the
// range-coded symbols, decoded up to the entry's declared size.
#pragma once

#include <cstdint>

#include "common/bytestreams.h"
#include "extractor/decompress/ppmdmodel.h"
#include "extractor/decompress/ppmdrange.h"

namespace ravlin {

inline constexpr int PPMD_OK = 0;
inline constexpr int PPMD_BADDATA = 1;     // a code no symbol owns, or the end mark early
inline constexpr int PPMD_BADHEADER = 2;   // order below 2 or a restoration method not known
inline constexpr int PPMD_NOMEMORY = 3;
inline constexpr int PPMD_TRUNCATED = 4;   // the data end before the declared size

// The largest model memory the header can state: 256 MiB. The block is
// reserved at the stated size, but only the pages the model comes to use
// are touched (see ppmd.cpp), so what becomes resident follows the entry's
// size.
inline constexpr std::uint32_t PPMD_MAX_MEMORY = 256u << 20;
inline constexpr std::size_t PPMD_OUTPUT_CHUNK = 64 * 1024;

struct PpmdState {
  PpmdModel model;
  RangeDecoder range;
  // The header of the last stream started.
  unsigned order = 0;
  std::uint32_t memory = 0;
  unsigned method = 0;
  unsigned char out[PPMD_OUTPUT_CHUNK] = {};

  PpmdState() = default;
  PpmdState(const PpmdState&) = delete;
  PpmdState& operator=(const PpmdState&) = delete;
  ~PpmdState() { heaprelease(model.heap); }
};

// Decodes one entry's data from source into sink: exactly declaredsize
// bytes, handed over in runs of up to PPMD_OUTPUT_CHUNK (what was decoded
// before an error is handed over too). Bytes after the last symbol, such
// as an end mark, are left unread.
int ppmddecode(PpmdState& st, ByteSource& source, ByteSink& sink, std::uint64_t declaredsize);
// Gives the model memory back; returns 0.
int ppmdrelease(PpmdState& st);

}  // namespace ravlin
