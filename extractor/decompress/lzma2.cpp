// LZMA2's chunk headers. The control byte: 0 ends the stream; 1 and 2 are
// stored chunks, 1 emptying the dictionary first; from 0x80 on an LZMA
// chunk, bits 5-6 saying what it resets (0 nothing, 1 the state, 2 the
// state and new properties, 3 that and the dictionary) and bits 0-4 the
// top bits of its output size less one. Then two bytes (big-endian) of the
// rest of that size, two of the compressed size less one, and the
// properties byte when new.
#include "extractor/decompress/lzma2.h"

namespace ravlin {

namespace {

constexpr unsigned CONTROL_END = 0x00;
constexpr unsigned CONTROL_STORED_RESET = 0x01;
constexpr unsigned CONTROL_STORED = 0x02;
constexpr unsigned CONTROL_LZMA = 0x80;
constexpr unsigned CONTROL_STATE_RESET = 0xA0;
constexpr unsigned CONTROL_NEW_PROPERTIES = 0xC0;
constexpr unsigned CONTROL_DICTIONARY_RESET = 0xE0;
// LZMA2 allows lc + lp up to 4.
constexpr unsigned MAX_LITERAL_BITS = 4;

struct HeaderReader {
  ByteSource& source;
  std::uint64_t& budget;
  std::uint64_t& consumed;
  bool overrun = false;

  unsigned byte() {
    if (budget == 0 || (source.avail == 0 && !source.more())) {
      overrun = true;
      return 0;
    }
    --budget;
    ++consumed;
    --source.avail;
    return *source.next++;
  }
  unsigned be16() {
    const unsigned high = byte();
    return high << 8 | byte();
  }
};

int lzmachunk(Lzma2State& s, HeaderReader& in, unsigned control, ByteSink& sink, std::uint64_t& allowed) {
  const std::uint64_t outsize = ((control & 0x1F) << 16 | in.be16()) + 1;
  const std::uint64_t insize = in.be16() + 1;
  if (control >= CONTROL_NEW_PROPERTIES) {
    unsigned lc, lp, pb;
    const unsigned props = in.byte();
    if (in.overrun) return LZMA_TRUNCATED;
    if (!lzmasplitproperties(props, lc, lp, pb) || lc + lp > MAX_LITERAL_BITS) return LZMA_BADDATA;
    const int r = lzmasetproperties(s.lzma, lc, lp, pb);
    if (r != LZMA_OK) return r;
    s.needprops = false;
  } else if (s.needprops) {
    return LZMA_BADDATA;
  } else if (control >= CONTROL_STATE_RESET) {
    lzmaresetstate(s.lzma);
  }
  if (in.overrun) return LZMA_TRUNCATED;
  if (outsize > allowed) return LZMA_TOOLONG;
  if (insize > in.budget) return LZMA_BADDATA;
  std::uint64_t chunkbudget = insize;
  int r = lzmastartrange(s.lzma, in.source, chunkbudget);
  if (r == LZMA_OK) r = lzmadecodesymbols(s.lzma, in.source, chunkbudget, outsize, false, sink);
  in.budget -= insize - chunkbudget;
  in.consumed += insize - chunkbudget;
  if (r != LZMA_OK) return r;
  // The chunk's range coder ends exactly at its last byte, with nothing left.
  if (chunkbudget != 0 || s.lzma.code != 0) return LZMA_BADDATA;
  allowed -= outsize;
  return LZMA_OK;
}

int storedchunk(Lzma2State& s, HeaderReader& in, ByteSink& sink, std::uint64_t& allowed) {
  const std::uint64_t size = in.be16() + 1;
  if (in.overrun) return LZMA_TRUNCATED;
  if (size > allowed) return LZMA_TOOLONG;
  if (size > in.budget) return LZMA_BADDATA;
  const int r = lzmaputplain(s.lzma, in.source, static_cast<std::size_t>(size), sink);
  if (r != LZMA_OK) return r;
  in.budget -= size;
  in.consumed += size;
  allowed -= size;
  return LZMA_OK;
}

}  // namespace

bool lzma2dictionary(unsigned property, std::uint32_t& dictsize) {
  if (property > 40) return false;
  dictsize = property == 40 ? 0xFFFFFFFFu : (2u | (property & 1)) << (property / 2 + 11);
  return true;
}

int lzma2start(Lzma2State& s, unsigned property, std::uint64_t cap) {
  std::uint32_t dictsize;
  if (!lzma2dictionary(property, dictsize)) return LZMA_BADDATA;
  s.needdictreset = true;
  s.needprops = true;
  s.consumed = 0;
  return lzmasetdictionary(s.lzma, dictsize, cap);
}

int lzma2decode(Lzma2State& s, ByteSource& source, ByteSink& sink, std::uint64_t allowed, std::uint64_t budget) {
  HeaderReader in{source, budget, s.consumed};
  while (true) {
    const unsigned control = in.byte();
    if (in.overrun) return LZMA_TRUNCATED;
    if (control == CONTROL_END) break;
    if (control >= CONTROL_DICTIONARY_RESET || control == CONTROL_STORED_RESET) {
      // A new dictionary takes new properties before the next LZMA chunk.
      lzmaresetdictionary(s.lzma, sink);
      s.needdictreset = false;
      s.needprops = true;
    } else if (s.needdictreset) {
      return LZMA_BADDATA;
    }
    int r;
    if (control >= CONTROL_LZMA)
      r = lzmachunk(s, in, control, sink, allowed);
    else if (control == CONTROL_STORED_RESET || control == CONTROL_STORED)
      r = storedchunk(s, in, sink, allowed);
    else
      r = LZMA_BADDATA;
    if (r != LZMA_OK) return r;
  }
  lzmahandover(s.lzma, sink);
  return LZMA_OK;
}

}  // namespace ravlin
