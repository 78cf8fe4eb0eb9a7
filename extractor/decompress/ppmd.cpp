// Memory: the model's block is reserved at the size the header names (at
// most 256 MiB), as zeroed pages the system hands out on first touch, and
// the model touches only what it allocates: one byte of text per byte
// decoded and, per byte, at most one new context and one new state for each
// order, in runs moved to the next size class as they fill. What becomes
// resident thus grows with the output (about 20 bytes per byte at order 8
// on machine code, a few hundred per byte and order at the very worst) and
// never passes the header's size; the header alone claims only address
// space.
#include "extractor/decompress/ppmd.h"

#include <span>

namespace ravlin {

namespace {

constexpr unsigned HEADER_SIZE = 2;

// Takes the two header bytes; false when the data end before them.
bool readheader(ByteSource& source, unsigned& word) {
  unsigned char b[HEADER_SIZE];
  for (auto& c : b) {
    if (source.avail == 0 && !source.more()) return false;
    c = *source.next++;
    --source.avail;
  }
  word = b[0] | static_cast<unsigned>(b[1]) << 8;
  return true;
}

int startstream(PpmdState& st, ByteSource& source) {
  unsigned word = 0;
  if (!readheader(source, word)) return PPMD_TRUNCATED;
  st.order = (word & 0x0F) + 1;
  st.memory = (((word >> 4) & 0xFF) + 1) << 20;
  st.method = word >> 12;
  if (st.order < PPMD_MIN_ORDER || st.method > PPMD_CUT_OFF) return PPMD_BADHEADER;
  return PPMD_OK;
}

}  // namespace

int ppmddecode(PpmdState& st, ByteSource& source, ByteSink& sink, std::uint64_t declaredsize) {
  const int r = startstream(st, source);
  if (r != PPMD_OK) return r;
  if (declaredsize == 0) return PPMD_OK;
  if (!heapreserve(st.model.heap, st.memory)) return PPMD_NOMEMORY;
  st.range.start(source);
  modelstart(st.model, st.order, st.method);
  std::uint64_t left = declaredsize;
  std::size_t used = 0;
  int status = PPMD_OK;
  while (left != 0) {
    const int symbol = decodesymbol(st.model, st.range);
    if (symbol < 0) {
      status = st.range.overrun ? PPMD_TRUNCATED : PPMD_BADDATA;
      break;
    }
    if (st.range.overrun) {
      status = PPMD_TRUNCATED;
      break;
    }
    st.out[used++] = static_cast<unsigned char>(symbol);
    --left;
    if (used == PPMD_OUTPUT_CHUNK) {
      sink.put(std::span<const unsigned char>(st.out, used));
      used = 0;
    }
  }
  if (used != 0) sink.put(std::span<const unsigned char>(st.out, used));
  return status;
}

int ppmdrelease(PpmdState& st) {
  heaprelease(st.model.heap);
  return 0;
}

}  // namespace ravlin
