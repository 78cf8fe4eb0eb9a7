// The method-14 header, then the core over the rest of the entry.
#include "extractor/decompress/lzma.h"

#include <limits>

namespace ravlin {

namespace {

constexpr unsigned PROPERTIES_SIZE = 5;

// n bytes from the source into out; false when the data end first.
bool takebytes(ByteSource& source, unsigned char* out, unsigned n) {
  while (n > 0) {
    if (source.avail == 0 && !source.more()) return false;
    *out++ = *source.next++;
    --source.avail;
    --n;
  }
  return true;
}

}  // namespace

int lzmadecode(LzmaState& s, ByteSource& source, ByteSink& sink, std::uint64_t size, bool endmarker) {
  unsigned char header[LZMA_ZIP_HEADER];
  if (!takebytes(source, header, LZMA_ZIP_HEADER)) return LZMA_TRUNCATED;
  const unsigned propsize = header[2] | header[3] << 8;
  if (propsize != PROPERTIES_SIZE) return LZMA_UNSUPPORTED;
  unsigned lc, lp, pb;
  if (!lzmasplitproperties(header[4], lc, lp, pb)) return LZMA_BADDATA;
  const std::uint32_t dictsize = header[5] | header[6] << 8 | header[7] << 16 | std::uint32_t(header[8]) << 24;
  int r = lzmasetdictionary(s, dictsize, size);
  if (r == LZMA_OK) r = lzmasetproperties(s, lc, lp, pb);
  // An empty entry without an end marker may carry no stream at all.
  if (r == LZMA_OK && size == 0 && !endmarker) return LZMA_OK;
  std::uint64_t budget = std::numeric_limits<std::uint64_t>::max();
  if (r == LZMA_OK) r = lzmastartrange(s, source, budget);
  if (r == LZMA_OK) r = lzmadecodesymbols(s, source, budget, size, endmarker, sink);
  if (r == LZMA_OK) lzmahandover(s, sink);
  return r;
}

}  // namespace ravlin
