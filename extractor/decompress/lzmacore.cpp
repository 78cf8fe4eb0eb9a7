// Setting up the LZMA core: the dictionary window sized by what the entry
// can need, the literal models sized by lc + lp, the resets LZMA2 asks for,
// and the range coder's start.
#include "extractor/decompress/lzmacore.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "extractor/decompress/rangedecoder.h"

namespace ravlin {

namespace {

constexpr std::size_t WINDOW_GRAIN = 4096;
constexpr std::size_t WINDOW_FLOOR = 1 << 20;

constexpr std::uint64_t roundup(std::uint64_t n) { return (n + WINDOW_GRAIN - 1) / WINDOW_GRAIN * WINDOW_GRAIN; }

// The window for a reach and a cap: the reach and a margin, so that a copy
// running a few bytes past its end never touches history still in reach.
std::size_t windowfor(std::uint32_t dictsize, std::uint64_t cap) {
  const std::uint64_t reach = std::min<std::uint64_t>(dictsize, cap);
  const std::uint64_t floor = std::min<std::uint64_t>(roundup(cap), WINDOW_FLOOR);
  return static_cast<std::size_t>(std::max(roundup(reach) + WINDOW_GRAIN, floor));
}

void fill(LzmaProb* p, std::size_t n) { std::fill(p, p + n, rangecoding::PROB_HALF); }

}  // namespace

LzmaState::~LzmaState() {
  delete[] window;
  delete[] literals;
}

int lzmasetdictionary(LzmaState& s, std::uint32_t dictsize, std::uint64_t cap) {
  s.dictsize = std::max(dictsize, LZMA_MIN_DICTIONARY);
  const std::size_t size = windowfor(s.dictsize, cap);
  const bool fits = s.window != nullptr && s.windowcapacity >= size && s.windowcapacity <= 2 * size + WINDOW_FLOOR;
  if (!fits) {
    delete[] s.window;
    s.windowcapacity = 0;
    s.window = new (std::nothrow) unsigned char[size + LZMA_WINDOW_SLACK];
    if (s.window == nullptr) return LZMA_NOMEMORY;
    s.windowcapacity = size;
    std::memset(s.window + size, 0, LZMA_WINDOW_SLACK);
  }
  s.windowsize = size;
  s.pos = 0;
  s.handed = 0;
  s.filled = 0;
  s.produced = 0;
  s.ended = false;
  return LZMA_OK;
}

bool lzmasplitproperties(unsigned byte, unsigned& lc, unsigned& lp, unsigned& pb) {
  if (byte >= 9 * 5 * 5) return false;
  lc = byte % 9;
  lp = byte / 9 % 5;
  pb = byte / 45;
  return true;
}

int lzmasetproperties(LzmaState& s, unsigned lc, unsigned lp, unsigned pb) {
  if (lc > 8 || lp > 4 || pb > 4) return LZMA_BADDATA;
  const std::size_t count = std::size_t{LZMA_LITERAL_CODER_SIZE} << (lc + lp);
  if (s.literalcapacity < count) {
    delete[] s.literals;
    s.literalcapacity = 0;
    s.literals = new (std::nothrow) LzmaProb[count];
    if (s.literals == nullptr) return LZMA_NOMEMORY;
    s.literalcapacity = count;
  }
  s.lc = lc;
  s.lp = lp;
  s.pb = pb;
  lzmaresetstate(s);
  return LZMA_OK;
}

void lzmaresetstate(LzmaState& s) {
  static_assert(sizeof(LzmaModels) % sizeof(LzmaProb) == 0);
  fill(reinterpret_cast<LzmaProb*>(&s.models), sizeof(LzmaModels) / sizeof(LzmaProb));
  fill(s.literals, std::size_t{LZMA_LITERAL_CODER_SIZE} << (s.lc + s.lp));
  s.state = 0;
  std::fill(std::begin(s.rep), std::end(s.rep), 0u);
}

void lzmahandover(LzmaState& s, ByteSink& sink) {
  if (s.pos == s.handed) return;
  sink.put({s.window + s.handed, s.pos - s.handed});
  s.produced += s.pos - s.handed;
  s.handed = s.pos;
}

void lzmaresetdictionary(LzmaState& s, ByteSink& sink) {
  lzmahandover(s, sink);
  s.pos = 0;
  s.handed = 0;
  s.filled = 0;
}

int lzmaputplain(LzmaState& s, ByteSource& source, std::size_t n, ByteSink& sink) {
  while (n > 0) {
    if (source.avail == 0 && !source.more()) return LZMA_TRUNCATED;
    const std::size_t take = std::min({n, source.avail, s.windowsize - s.pos});
    std::memcpy(s.window + s.pos, source.next, take);
    source.next += take;
    source.avail -= take;
    s.pos += take;
    s.filled += take;
    n -= take;
    if (s.pos == s.windowsize) {
      lzmahandover(s, sink);
      s.pos = 0;
      s.handed = 0;
    }
  }
  return LZMA_OK;
}

int lzmastartrange(LzmaState& s, ByteSource& source, std::uint64_t& budget) {
  rangecoding::Coder c{0, 0, nullptr, nullptr, false, &source, &budget};
  rangecoding::takeview(c);
  unsigned char first = static_cast<unsigned char>(rangecoding::nextbyte<true>(c));
  std::uint32_t code = 0;
  for (int i = 0; i < 4; ++i) code = (code << 8) | rangecoding::nextbyte<true>(c);
  rangecoding::settle(c);
  if (c.overrun) return LZMA_TRUNCATED;
  // The encoder's first byte is always 0, and a code at the top of the
  // range could not have come from it.
  if (first != 0 || code == 0xFFFFFFFFu) return LZMA_BADDATA;
  s.range = 0xFFFFFFFFu;
  s.code = code;
  return LZMA_OK;
}

namespace rangecoding {

unsigned char refillbyte(Coder& c) {
  settle(c);
  if (*c.budget > 0 && c.source->more()) {
    takeview(c);
    if (c.in != c.end) return *c.in++;
  }
  c.overrun = true;
  return 0;
}

}  // namespace rangecoding

}  // namespace ravlin
