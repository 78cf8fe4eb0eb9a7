// The LZMA symbol loop. Each turn decodes one literal, match, repeated
// match or one-byte repeat. While the input view holds more than any
// symbol can take and the window has room for the longest match before its
// end and before the count is reached, turns run on the quick path: input
// read unchecked, copies in 8-byte steps, no wrap of the write position.
// Otherwise one careful turn at a time checks every byte taken, every byte
// written against the count, and wraps the window (handing it to the sink
// as it fills).
#include <algorithm>
#include <cstring>

#include "extractor/decompress/lzmacore.h"
#include "extractor/decompress/rangedecoder.h"

namespace ravlin {

namespace {

using rangecoding::bit;
using rangecoding::Coder;

constexpr unsigned MIN_MATCH = 2;
constexpr unsigned MAX_MATCH = 273;
// More than the most bytes one symbol can take (about 50 bit decodes).
constexpr std::size_t SYMBOL_INPUT = 64;
constexpr std::uint32_t END_MARKER = 0xFFFFFFFFu;
constexpr unsigned FIRST_MATCH_STATE = 7;

constexpr unsigned char AFTER_LITERAL[LZMA_STATE_COUNT] = {0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 4, 5};

// Turn results besides LZMA_OK and the errors.
constexpr int TURN_MARKER = -1;

// The decoder's registers for one call: the range coder and the window.
struct Turns {
  Coder c;
  LzmaState* s;
  LzmaModels* m;
  LzmaProb* literals;
  unsigned lc, lpmask, pbmask;
  std::uint32_t dictsize;
  unsigned char* w;
  std::size_t pos;
  std::size_t windowsize;
  // Bytes since the dictionary's reset and bytes still to produce in this
  // call; quick turns bring them up to date only at the end of a batch,
  // which began at batchstart.
  std::uint64_t filled;
  std::uint64_t left;
  std::size_t batchstart;
  unsigned state;
  std::uint32_t rep0, rep1, rep2, rep3;
  ByteSink* sink;
};

// Position of the byte dist + 1 back from the write position.
[[gnu::always_inline]] inline std::size_t backpos(const Turns& t, std::uint32_t dist) {
  return t.pos > dist ? t.pos - dist - 1 : t.pos + t.windowsize - dist - 1;
}

// The window is full: everything since the last hand-over goes out and
// writing starts again at its front.
void wrapwindow(Turns& t) {
  t.s->pos = t.pos;
  lzmahandover(*t.s, *t.sink);
  t.pos = 0;
  t.s->pos = 0;
  t.s->handed = 0;
}

template <bool Careful>
[[gnu::always_inline]] inline unsigned length(Turns& t, LzmaLengthModel& m, unsigned posstate) {
  if (bit<Careful>(t.c, m.choice) == 0) return MIN_MATCH + rangecoding::tree<Careful, 3>(t.c, m.low[posstate]);
  if (bit<Careful>(t.c, m.choice2) == 0) return MIN_MATCH + 8 + rangecoding::tree<Careful, 3>(t.c, m.mid[posstate]);
  return MIN_MATCH + 16 + rangecoding::tree<Careful, 8>(t.c, m.high);
}

template <bool Careful>
[[gnu::always_inline]] inline std::uint32_t distance(Turns& t, unsigned len) {
  LzmaModels& m = *t.m;
  const unsigned lenstate = std::min(len - MIN_MATCH, LZMA_LENGTH_STATES - 1);
  const unsigned slot = rangecoding::tree<Careful, 6>(t.c, m.slot[lenstate]);
  if (slot < 4) return slot;
  const unsigned extra = (slot >> 1) - 1;
  std::uint32_t dist = (2 | (slot & 1)) << extra;
  if (slot < LZMA_MODELLED_SLOTS) return dist + rangecoding::shortreversetree<Careful>(t.c, m.special + dist - slot, extra);
  dist += rangecoding::directbits<Careful>(t.c, extra - 4) << 4;
  return dist + rangecoding::reversetree<Careful, 4>(t.c, m.align);
}

template <bool Careful>
[[gnu::always_inline]] inline int literal(Turns& t) {
  const unsigned prev = t.pos > 0 ? t.w[t.pos - 1] : (t.filled > 0 ? t.w[t.windowsize - 1] : 0);
  const std::size_t context = ((t.pos & t.lpmask) << t.lc) + (prev >> (8 - t.lc));
  LzmaProb* probs = t.literals + LZMA_LITERAL_CODER_SIZE * context;
  unsigned symbol = 1;
  if (t.state >= FIRST_MATCH_STATE) {
    // While the bits agree with the byte at the last distance, their
    // models are those of that byte's bits; from the first difference on,
    // the plain ones.
    unsigned match = t.w[backpos(t, t.rep0)];
    unsigned offset = 0x100;
#pragma GCC unroll 8
    for (int i = 0; i < 8; ++i) {
      match <<= 1;
      const unsigned matchbit = match & offset;
      const unsigned b = bit<Careful>(t.c, probs[offset + matchbit + symbol]);
      symbol = (symbol << 1) | b;
      offset &= b ? matchbit : ~matchbit;
    }
  } else {
    symbol = rangecoding::tree<Careful, 8>(t.c, probs);
  }
  if (Careful) {
    if (t.left == 0) return LZMA_TOOLONG;
    if (t.c.overrun) return LZMA_TRUNCATED;
  }
  t.w[t.pos++] = static_cast<unsigned char>(symbol);
  t.state = AFTER_LITERAL[t.state];
  if (Careful) {
    ++t.filled;
    --t.left;
  }
  if (Careful && t.pos == t.windowsize) wrapwindow(t);
  return LZMA_OK;
}

// Copies len bytes from dist + 1 back. The quick path has room for len
// and the slack before the window's end.
template <bool Careful>
[[gnu::always_inline]] inline void copymatch(Turns& t, std::uint32_t dist, unsigned len) {
  std::size_t from = backpos(t, dist);
  if (Careful) {
    t.filled += len;
    t.left -= len;
  }
  if (!Careful && from + len <= t.windowsize) {
    unsigned char* to = t.w + t.pos;
    const unsigned char* src = t.w + from;
    if (dist >= 15) {
      t.pos += len;
      for (unsigned i = 0; i < len; i += 16) std::memcpy(to + i, src + i, 16);
      return;
    }
    if (dist >= 7) {
      t.pos += len;
      for (unsigned i = 0; i < len; i += 8) std::memcpy(to + i, src + i, 8);
      return;
    }
    if (dist == 0) {
      t.pos += len;
      std::memset(to, *src, len);
      return;
    }
  }
  while (len-- > 0) {
    t.w[t.pos++] = t.w[from++];
    if (from == t.windowsize) from = 0;
    if (Careful && t.pos == t.windowsize) wrapwindow(t);
  }
}

// The match after the isMatch bit: a new distance, or one of the four
// recent ones (or a one-byte repeat of the last).
template <bool Careful>
[[gnu::always_inline]] inline int match(Turns& t, unsigned posstate) {
  LzmaModels& m = *t.m;
  const unsigned state = t.state;
  unsigned len;
  if (bit<Careful>(t.c, m.isrep[state]) == 0) {
    len = length<Careful>(t, m.matchlen, posstate);
    const std::uint32_t dist = distance<Careful>(t, len);
    t.rep3 = t.rep2;
    t.rep2 = t.rep1;
    t.rep1 = t.rep0;
    t.rep0 = dist;
    t.state = state < FIRST_MATCH_STATE ? 7 : 10;
    if (dist == END_MARKER) return Careful && t.c.overrun ? LZMA_TRUNCATED : TURN_MARKER;
  } else if (bit<Careful>(t.c, m.isrepg0[state]) == 0) {
    if (bit<Careful>(t.c, m.isrep0long[state][posstate]) == 0) {
      t.state = state < FIRST_MATCH_STATE ? 9 : 11;
      len = 1;
    } else {
      len = length<Careful>(t, m.replen, posstate);
      t.state = state < FIRST_MATCH_STATE ? 8 : 11;
    }
  } else {
    std::uint32_t dist;
    if (bit<Careful>(t.c, m.isrepg1[state]) == 0) {
      dist = t.rep1;
    } else {
      if (bit<Careful>(t.c, m.isrepg2[state]) == 0) {
        dist = t.rep2;
      } else {
        dist = t.rep3;
        t.rep3 = t.rep2;
      }
      t.rep2 = t.rep1;
    }
    t.rep1 = t.rep0;
    t.rep0 = dist;
    len = length<Careful>(t, m.replen, posstate);
    t.state = state < FIRST_MATCH_STATE ? 8 : 11;
  }
  if (Careful && t.c.overrun) return LZMA_TRUNCATED;
  const std::uint64_t filled = Careful ? t.filled : t.filled + (t.pos - t.batchstart);
  if (t.rep0 >= filled || t.rep0 >= t.dictsize) return LZMA_BADDATA;
  if (Careful && len > t.left) return LZMA_TOOLONG;
  copymatch<Careful>(t, t.rep0, len);
  return LZMA_OK;
}

template <bool Careful>
[[gnu::always_inline]] inline int turn(Turns& t) {
  const unsigned posstate = t.pos & t.pbmask;
  if (bit<Careful>(t.c, t.m->ismatch[t.state][posstate]) == 0) return literal<Careful>(t);
  return match<Careful>(t, posstate);
}

[[gnu::always_inline]] inline int quickloop(Turns& t) {
  while (true) {
    if (t.c.end - t.c.in < static_cast<std::ptrdiff_t>(SYMBOL_INPUT)) return LZMA_OK;
    const std::uint64_t room = std::min<std::uint64_t>(t.left, t.windowsize - t.pos);
    if (room < MAX_MATCH) return LZMA_OK;
    // Every turn writes at most MAX_MATCH bytes and takes at most
    // SYMBOL_INPUT: run as many as surely fit without checking again.
    const std::size_t byinput = static_cast<std::size_t>(t.c.end - t.c.in) / SYMBOL_INPUT;
    std::size_t turns = std::max<std::size_t>(1, std::min<std::uint64_t>(byinput, room / MAX_MATCH));
    t.batchstart = t.pos;
    int r = LZMA_OK;
    while (turns-- > 0 && r == LZMA_OK) r = turn<false>(t);
    t.filled += t.pos - t.batchstart;
    t.left -= t.pos - t.batchstart;
    if (r != LZMA_OK) return r;
  }
}

// Quick turns while the view and the window allow them. The registers are
// copied into a local record that nothing else can reach, so that the
// compiler keeps them in registers across the window's byte stores.
int quickturns(Turns& outer) {
  Turns t = outer;
  const int r = quickloop(t);
  outer = t;
  return r;
}

}  // namespace

int lzmadecodesymbols(LzmaState& s, ByteSource& source, std::uint64_t& budget, std::uint64_t count,
                      bool endmarker, ByteSink& sink) {
  Turns t{{s.range, s.code, nullptr, nullptr, false, &source, &budget},
          &s, &s.models, s.literals, s.lc, (1u << s.lp) - 1, (1u << s.pb) - 1, s.dictsize, s.window, s.pos, s.windowsize, s.filled, count, 0, s.state,
          s.rep[0], s.rep[1], s.rep[2], s.rep[3], &sink};
  rangecoding::takeview(t.c);
  int r = LZMA_OK;
  while (t.left > 0 || (endmarker && r == LZMA_OK)) {
    r = quickturns(t);
    if (r != LZMA_OK) break;
    if (t.left == 0 && !endmarker) break;
    r = turn<true>(t);
    if (r != LZMA_OK) break;
  }
  rangecoding::settle(t.c);
  s.range = t.c.range;
  s.code = t.c.code;
  s.pos = t.pos;
  s.filled = t.filled;
  s.state = t.state;
  s.rep[0] = t.rep0, s.rep[1] = t.rep1, s.rep[2] = t.rep2, s.rep[3] = t.rep3;
  if (r == TURN_MARKER) {
    if (!endmarker) return LZMA_BADDATA;
    s.ended = true;
    // The encoder flushes its range to the last byte: nothing is left of the code.
    return s.code == 0 ? LZMA_OK : LZMA_BADDATA;
  }
  return r;
}

}  // namespace ravlin
