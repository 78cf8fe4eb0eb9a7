/*
 * Predicts each symbol from the symbols before it, decodes it with the coder it is given, and
 * adapts a tree of contexts. decodesymbol tries mincontext first, either as a binary or as a
 * many-symbol context; on an escape it walks down the suffixes with a mask of the symbols already
 * ruled out. The found functions raise the frequencies, and updatemodel then adds the symbol to
 * the longer contexts that lacked it. When memory runs out, restoremodel restarts the tree or
 * prunes it. modelstart must come first, on a heap already reserved.
 */
#include "extractor/decompress/ppmdmodel.h"

#include <array>
#include <cstring>

namespace ravlin {

namespace {

constexpr unsigned MAX_FREQ = 124;
constexpr unsigned PERIOD_BITS = 7;
constexpr unsigned INTERVAL = 1u << PERIOD_BITS;
constexpr unsigned BIN_BITS = 14;
constexpr unsigned BIN_SCALE = 1u << BIN_BITS;
constexpr unsigned STATE_SIZE = 6;
// Deepest chain of suffixes a successor is made along.
constexpr unsigned MAX_CHAIN = 64 + 1;
// Contexts shorter than this survive a cut-off even without successors.
constexpr unsigned CUT_OFF_KEEP_ORDER = 9;

constexpr unsigned char ESCAPE_AFTER_BINARY[16] = {25, 14, 9, 7, 5, 5, 4, 4, 4, 3, 3, 3, 2, 2, 2, 2};
constexpr std::uint16_t INITIAL_BINARY_ESCAPE[8] = {0x3CDD, 0x1F3F, 0x59BF, 0x48F3,
                                                    0x64A1, 0x5ABC, 0x6632, 0x6051};

// Buckets of symbol counts (and of binary frequencies): 0 to 4 alone, then
// classes of 1, 2, 3... values.
constexpr std::array<unsigned char, 260> makecountbuckets() {
  std::array<unsigned char, 260> t{};
  unsigned i = 0;
  for (; i < 5; ++i) t[i] = static_cast<unsigned char>(i);
  // From 5 on, class m holds m - 4 values: 5 alone in class 5, 6 and 7 in class 6, 8 to 10 in
  // class 7.
  for (unsigned m = i, k = 1; i < 260; ++i) {
    t[i] = static_cast<unsigned char>(m);
    if (--k == 0) k = ++m - 4;
  }
  return t;
}
constexpr auto COUNT_BUCKET = makecountbuckets();

// The suffix's symbol count as a column offset of the binary tables.
constexpr std::array<unsigned char, 256> makesuffixbuckets() {
  std::array<unsigned char, 256> t{};
  t[0] = 0;
  t[1] = 2;
  for (unsigned i = 2; i < 11; ++i) t[i] = 4;
  for (unsigned i = 11; i < 256; ++i) t[i] = 6;
  return t;
}
// Indexed by numstats, the symbol count less one. The values are even and at most 6, so in a table
// column bit 0 stays free for prevsuccess and bits 3 and up for the flags.
constexpr auto SUFFIX_BUCKET = makesuffixbuckets();
static_assert(COUNT_BUCKET[256] - 3 < 24 && COUNT_BUCKET[195] < 25);
// Frequencies minus one that fall into the 25 rows of binary probabilities.
constexpr unsigned BINARY_FREQ_SPAN = 215;
static_assert(COUNT_BUCKET[BINARY_FREQ_SPAN - 1] == 24 && COUNT_BUCKET[BINARY_FREQ_SPAN] == 25);

// Field access: contexts and states by their offsets in the heap.
struct View {
  // The block does not move while units are handed out, so references into it stay good across
  // allocations.
  PpmdHeap& h;
  // One less than the number of symbols: 255 for all 256, 0 for a binary context.
  unsigned char& numstats(std::uint32_t c) { return h.mem[c]; }
  // 0x08 says that a symbol of the context is 0x40 or above, 0x10 that the symbol leading to the
  // context was, 0x04 that its frequencies have been rescaled.
  unsigned char& flags(std::uint32_t c) { return h.mem[c + 1]; }
  std::uint16_t summfreq(std::uint32_t c) { return h.get16(c + 2); }
  void setsummfreq(std::uint32_t c, unsigned v) { h.put16(c + 2, static_cast<std::uint16_t>(v)); }
  std::uint32_t stats(std::uint32_t c) { return h.get32(c + 4); }
  void setstats(std::uint32_t c, std::uint32_t v) { h.put32(c + 4, v); }
  std::uint32_t suffix(std::uint32_t c) { return h.get32(c + 8); }
  void setsuffix(std::uint32_t c, std::uint32_t v) { h.put32(c + 8, v); }
  // A binary context keeps its one state at offsets 2 to 7, in place of summfreq and stats.
  // Writing one form destroys the other, so what is still needed must be read before.
  static std::uint32_t onestate(std::uint32_t c) { return c + 2; }

  unsigned char& symbol(std::uint32_t s) { return h.mem[s]; }
  unsigned char& freq(std::uint32_t s) { return h.mem[s + 1]; }
  // 0 means none. A value below unitsstart is the place in the text where the following symbol
  // stands or will be written; from unitsstart up it is the context to go to next.
  std::uint32_t successor(std::uint32_t s) { return h.get32(s + 2); }
  void setsuccessor(std::uint32_t s, std::uint32_t v) { h.put32(s + 2, v); }
  void copystate(std::uint32_t to, std::uint32_t from) { std::memmove(h.at(to), h.at(from), STATE_SIZE); }
  void swapstates(std::uint32_t a, std::uint32_t b) {
    unsigned char t[STATE_SIZE];
    std::memcpy(t, h.at(a), STATE_SIZE);
    std::memcpy(h.at(a), h.at(b), STATE_SIZE);
    std::memcpy(h.at(b), t, STATE_SIZE);
  }
};

unsigned char highflag(unsigned symbol) { return symbol >= 0x40 ? 0x08 : 0; }

void updatemodel(PpmdModel& m);

// The binary probabilities and escape estimates as a new model has them.
void resetstatistics(PpmdModel& m) {
  // Each row of binary probabilities starts from the estimate for the
  // highest frequency it stands for.
  for (unsigned f = 0; f < BINARY_FREQ_SPAN; ++f) {
    const unsigned row = COUNT_BUCKET[f];
    for (unsigned k = 0; k < 8; ++k) {
      // Later values of f overwrite earlier ones in the same row, so the last one counts. Row 0
      // has only f = 0, and for k = 0 it gets 16384 - 15581 / 2 = 8594.
      const auto val = static_cast<std::uint16_t>(BIN_SCALE - INITIAL_BINARY_ESCAPE[k] / (f + 2));
      for (unsigned c = 0; c < 64; c += 8) m.binsumm[row][k + c] = val;
    }
  }
  // Each row of escape estimates likewise from the highest symbol count it
  // stands for.
  for (unsigned row = 0, i = 0; row < 24; ++row) {
    while (COUNT_BUCKET[i + 3] == row + 3) ++i;
    for (auto& e : m.see[row]) {
      e.shift = PERIOD_BITS - 4;
      // Row 0 leaves the loop with i = 1, so summ is 7 << 3 = 56 and escapeestimate first reads an
      // escape frequency of 7 from it.
      e.summ = static_cast<std::uint16_t>((2 * i + 5) << e.shift);
      e.count = 7;
    }
  }
}

void restartmodel(PpmdModel& m) {
  PpmdHeap& h = m.heap;
  View v{h};
  heapreset(h);
  m.orderfall = m.maxorder;
  // An order of 5 gives -6, so six successes must add up before the sign that decodeinbinary looks
  // at changes.
  m.runlength = m.initrl = -static_cast<std::int32_t>(m.maxorder < 12 ? m.maxorder : 12) - 1;
  m.prevsuccess = 0;

  const std::uint32_t root = h.hiunit -= PPMD_UNIT;
  m.mincontext = m.maxcontext = root;
  v.setsuffix(root, 0);
  v.numstats(root) = 255;
  v.flags(root) = 0;
  // 256 symbols of frequency 1, and 1 for the escape.
  v.setsummfreq(root, 256 + 1);
  m.found = h.lounit;
  h.lounit += 128 * PPMD_UNIT;
  v.setstats(root, m.found);
  for (unsigned i = 0; i < 256; ++i) {
    const std::uint32_t s = m.found + i * STATE_SIZE;
    v.symbol(s) = static_cast<unsigned char>(i);
    v.freq(s) = 1;
    v.setsuccessor(s, 0);
  }
  resetstatistics(m);
}

// Recomputes the frequencies of a context from scratch (halved when scale
// is 1) after states were dropped, shrinking its run to oldnu's new size.
void refresh(PpmdModel& m, std::uint32_t ctx, unsigned oldnu, unsigned scale) {
  View v{m.heap};
  // Must be at least 1, because the loop below handles a state before it tests the count.
  unsigned i = v.numstats(ctx);
  std::uint32_t s = shrinkunits(m.heap, v.stats(ctx), oldnu, (i + 2) >> 1);
  v.setstats(ctx, s);
  unsigned flags = (v.flags(ctx) & (0x10 + 0x04 * scale)) + highflag(v.symbol(s));
  unsigned escfreq = v.summfreq(ctx) - v.freq(s);
  // Rounding up keeps a frequency of 1 at 1, so halving here loses no state. What is left of
  // summfreq once the old frequencies are taken off is the escape's share, and it is halved on its
  // own.
  unsigned sumfreq = v.freq(s) = static_cast<unsigned char>((v.freq(s) + scale) >> scale);
  do {
    s += STATE_SIZE;
    escfreq -= v.freq(s);
    sumfreq += v.freq(s) = static_cast<unsigned char>((v.freq(s) + scale) >> scale);
    flags |= highflag(v.symbol(s));
  } while (--i);
  v.setsummfreq(ctx, sumfreq + ((escfreq + scale) >> scale));
  v.flags(ctx) = static_cast<unsigned char>(flags);
}

// Turns a context whose run holds one state into a binary context.
void makebinary(PpmdModel& m, std::uint32_t ctx, std::uint32_t s, unsigned runnu) {
  View v{m.heap};
  v.flags(ctx) = static_cast<unsigned char>((v.flags(ctx) & 0x10) + highflag(v.symbol(s)));
  // The state has to be copied before freeunits writes its mark over the run.
  v.copystate(View::onestate(ctx), s);
  freeunits(m.heap, s, runnu);
  unsigned char& f = v.freq(View::onestate(ctx));
  // Scales the count down for a binary context: 124 becomes 16 and 1 stays 1.
  f = static_cast<unsigned char>((f + 11) >> 3);
}

std::uint32_t cutoff(PpmdModel& m, std::uint32_t ctx, unsigned order);

std::uint32_t cutoffbinary(PpmdModel& m, std::uint32_t ctx, unsigned order) {
  View v{m.heap};
  const std::uint32_t s = View::onestate(ctx);
  // A context whose successor is in the text goes at any order, because restoremodel has reset the
  // text and the place will be overwritten.
  if (v.successor(s) >= m.heap.unitsstart) {
    v.setsuccessor(s, order < m.maxorder ? cutoff(m, v.successor(s), order + 1) : 0);
    if (v.successor(s) != 0 || order <= CUT_OFF_KEEP_ORDER) return ctx;
  }
  freelowunit(m.heap, ctx);
  return 0;
}

// Drops the branches of the tree below ctx that reach past the model's
// order or into the text area; returns ctx or 0 when it went too.
std::uint32_t cutoff(PpmdModel& m, std::uint32_t ctx, unsigned order) {
  View v{m.heap};
  if (v.numstats(ctx) == 0) return cutoffbinary(m, ctx, order);
  const unsigned nu = (v.numstats(ctx) + 2u) >> 1;
  // Moving the run up first leaves free units at the bottom, which expandtextarea can then pass to
  // the text.
  v.setstats(ctx, moveunitsup(m.heap, v.stats(ctx), nu));
  int last = v.numstats(ctx);
  // Runs from the last state to the first and swaps dropped states to the end. What a swap brings
  // to place k comes from k or above and has been dealt with, so it needs no second look.
  for (int k = last; k >= 0; --k) {
    const std::uint32_t stats = v.stats(ctx);
    const std::uint32_t s = stats + static_cast<unsigned>(k) * STATE_SIZE;
    if (v.successor(s) < m.heap.unitsstart) {
      const std::uint32_t s2 = stats + static_cast<unsigned>(last--) * STATE_SIZE;
      v.setsuccessor(s, 0);
      v.swapstates(s, s2);
    } else {
      v.setsuccessor(s, order < m.maxorder ? cutoff(m, v.successor(s), order + 1) : 0);
    }
  }
  // The root, at order 0, keeps all its states; those that pointed into the text just lose their
  // successor.
  if (last == v.numstats(ctx) || order == 0) return ctx;
  v.numstats(ctx) = static_cast<unsigned char>(last);
  const std::uint32_t s = v.stats(ctx);
  if (last < 0) {
    freeunits(m.heap, s, nu);
    freelowunit(m.heap, ctx);
    return 0;
  }
  if (last == 0) makebinary(m, ctx, s, nu);
  else refresh(m, ctx, nu, v.summfreq(ctx) > 16u * static_cast<unsigned>(last));
  return ctx;
}

// Memory ran out while the symbol was being added to the contexts from
// the longest down to c1: takes it out of them again, then restarts the
// model or cuts it back.
void restoremodel(PpmdModel& m, std::uint32_t c1) {
  PpmdHeap& h = m.heap;
  View v{h};
  ++m.restorations;
  // Successors that point into the text are stale from here on. cutoff clears them, and
  // restartmodel discards them with the whole tree.
  h.text = h.origin;
  std::uint32_t c = m.maxcontext;
  for (; c != c1; c = v.suffix(c)) {
    // addsymbol puts the new state at the end of the run, so lowering numstats by one takes it
    // off.
    if (--v.numstats(c) == 0) {
      const std::uint32_t s = v.stats(c);
      v.flags(c) = static_cast<unsigned char>((v.flags(c) & 0x10) + highflag(v.symbol(s)));
      v.copystate(View::onestate(c), s);
      // A context that had just gained its second symbol holds a run of one unit, so one unit goes
      // back.
      freelowunit(h, s);
      unsigned char& f = v.freq(View::onestate(c));
      f = static_cast<unsigned char>((f + 11) >> 3);
    } else {
      refresh(m, c, (v.numstats(c) + 3u) >> 1, 0);
    }
  }
  for (; c != m.mincontext; c = v.suffix(c)) {
    if (v.numstats(c) == 0) {
      unsigned char& f = v.freq(View::onestate(c));
      f = static_cast<unsigned char>(f - (f >> 1));
    } else {
      v.setsummfreq(c, v.summfreq(c) + 4u);
      if (v.summfreq(c) > 128u + 4u * v.numstats(c)) refresh(m, c, (v.numstats(c) + 2u) >> 1, 1);
    }
  }
  // A heap less than half in use is restarted even when the method asks for a cut.
  if (m.method == PPMD_RESTART || usedmemory(h) < (h.size >> 1)) {
    restartmodel(m);
    return;
  }
  while (v.suffix(m.maxcontext) != 0) m.maxcontext = v.suffix(m.maxcontext);
  // A further pass can free more: a state whose successor was cleared in one pass counts as below
  // unitsstart in the next and is dropped then.
  do {
    cutoff(m, m.maxcontext, 0);
    expandtextarea(h);
  } while (usedmemory(h) > 3 * (h.size >> 2));
  // Makes the next call of allocunitsrare merge what the cut has freed.
  h.gluecount = 0;
  m.orderfall = m.maxorder;
}

// Sorts a context's states by frequency and halves them (dropping those
// that fall to 0) once the found one has grown past the limit.
void rescale(PpmdModel& m) {
  View v{m.heap};
  const std::uint32_t mc = m.mincontext;
  const std::uint32_t stats = v.stats(mc);
  std::uint32_t s = m.found;
  // The found state goes to the front. Its frequency is above 124 here and so at least 64 after
  // halving, which stops the backward search for zeros further down.
  if (s != stats) {
    unsigned char tmp[STATE_SIZE];
    std::memcpy(tmp, m.heap.at(s), STATE_SIZE);
    std::memmove(m.heap.at(stats + STATE_SIZE), m.heap.at(stats), s - stats);
    std::memcpy(m.heap.at(stats), tmp, STATE_SIZE);
    s = stats;
  }
  unsigned escfreq = v.summfreq(mc) - v.freq(s);
  // With orderfall 0, the longest order, a frequency of 1 falls to 0 and its state is dropped. In
  // shorter contexts it rounds up to 1 and stays.
  const unsigned adder = m.orderfall != 0;
  v.freq(s) = static_cast<unsigned char>((v.freq(s) + 4 + adder) >> 1);
  unsigned sumfreq = v.freq(s);
  unsigned i = v.numstats(mc);
  do {
    s += STATE_SIZE;
    escfreq -= v.freq(s);
    v.freq(s) = static_cast<unsigned char>((v.freq(s) + adder) >> 1);
    sumfreq += v.freq(s);
    if (v.freq(s) > v.freq(s - STATE_SIZE)) {
      unsigned char tmp[STATE_SIZE];
      std::memcpy(tmp, m.heap.at(s), STATE_SIZE);
      std::uint32_t s1 = s;
      do {
        v.copystate(s1, s1 - STATE_SIZE);
        s1 -= STATE_SIZE;
      } while (s1 != stats && tmp[1] > v.freq(s1 - STATE_SIZE));
      std::memcpy(m.heap.at(s1), tmp, STATE_SIZE);
    }
  } while (--i);

  if (v.freq(s) == 0) {
    const unsigned numstats = v.numstats(mc);
    unsigned zeros = 0;
    do {
      ++zeros;
      s -= STATE_SIZE;
    } while (v.freq(s) == 0);
    escfreq += zeros;
    v.numstats(mc) = static_cast<unsigned char>(numstats - zeros);
    if (v.numstats(mc) == 0) {
      unsigned char tmp[STATE_SIZE];
      std::memcpy(tmp, m.heap.at(stats), STATE_SIZE);
      // escfreq has just grown by the number of states dropped, so it is not 0. A frequency of 64
      // with an escfreq of 20 becomes 147 / 20 = 7; the result is capped at 41.
      auto f = static_cast<unsigned char>((2 * tmp[1] + escfreq - 1) / escfreq);
      tmp[1] = f > MAX_FREQ / 3 ? MAX_FREQ / 3 : f;
      insertnode(m.heap, stats, unitclass((numstats + 2) >> 1));
      v.flags(mc) = static_cast<unsigned char>((v.flags(mc) & 0x10) + highflag(tmp[0]));
      // The old run has just been freed, so found must point at the copy inside the context, which
      // updatemodel goes on to use.
      m.found = View::onestate(mc);
      std::memcpy(m.heap.at(m.found), tmp, STATE_SIZE);
      return;
    }
    const unsigned n0 = (numstats + 2) >> 1, n1 = (v.numstats(mc) + 2u) >> 1;
    if (n0 != n1) v.setstats(mc, shrinkunits(m.heap, stats, n0, n1));
    unsigned flags = v.flags(mc) & ~0x08u;
    s = v.stats(mc);
    for (unsigned k = 0; k <= v.numstats(mc); ++k, s += STATE_SIZE) flags |= highflag(v.symbol(s));
    v.flags(mc) = static_cast<unsigned char>(flags);
  }
  v.setsummfreq(mc, sumfreq + escfreq - (escfreq >> 1));
  v.flags(mc) |= 0x04;
  m.found = v.stats(mc);
}

// Finds the state of symbol in the context c, which holds it.
std::uint32_t findstate(View& v, std::uint32_t c, unsigned symbol) {
  std::uint32_t s = v.stats(c);
  while (v.symbol(s) != symbol) s += STATE_SIZE;
  return s;
}

// Frequency of the first symbol of a new binary context, from the share
// of that symbol in the context c the new one extends.
unsigned childfreq(View& v, std::uint32_t c, unsigned symbol) {
  if (v.numstats(c) == 0) return v.freq(View::onestate(c));
  const std::uint32_t s = findstate(v, c, symbol);
  const unsigned cf = v.freq(s) - 1u;
  const unsigned s0 = v.summfreq(c) - v.numstats(c) - cf;
  // cf weighs the symbol against s0, the rest. For cf 10 and s0 30 the first form gives 2, since
  // 50 > 30; for cf 10 and s0 8 the second gives 1 + 23 / 8 = 3.
  if (2 * cf <= s0) return 1 + (5 * cf > s0);
  return 1 + (cf + 2 * s0 - 3) / (s0 != 0 ? s0 : 1);
}

// Makes the contexts that follow the found symbol along the suffixes of c
// that still point into the text; returns the longest or 0 when memory is
// exhausted. s1, when not 0, is the found symbol's state in c's suffix.
std::uint32_t createsuccessors(PpmdModel& m, bool skip, std::uint32_t s1, std::uint32_t c) {
  View v{m.heap};
  const std::uint32_t upbranch = v.successor(m.found);
  const unsigned fsymbol = v.symbol(m.found);
  std::uint32_t ps[MAX_CHAIN];
  unsigned n = 0;
  // With skip the found state gets no context of its own. It sits at the longest order already, so
  // the caller points it at the context returned for its suffix.
  if (!skip) ps[n++] = m.found;
  while (v.suffix(c) != 0) {
    c = v.suffix(c);
    std::uint32_t s;
    if (s1 != 0) {
      // creditsuffix has already counted the symbol in this state, so it is not raised again.
      s = s1;
      s1 = 0;
    } else if (v.numstats(c) != 0) {
      s = findstate(v, c, fsymbol);
      if (v.freq(s) < MAX_FREQ - 9) {
        ++v.freq(s);
        v.setsummfreq(c, v.summfreq(c) + 1u);
      }
    } else {
      s = View::onestate(c);
      v.freq(s) = static_cast<unsigned char>(v.freq(s) + (v.numstats(v.suffix(c)) == 0 && v.freq(s) < 24));
    }
    // Suffixes that point at the same place in the text need a new context too. The first with
    // another successor already has one, and that becomes the suffix of the shortest new context.
    if (v.successor(s) != upbranch) {
      c = v.successor(s);
      if (n == 0) return c;
      break;
    }
    if (n == MAX_CHAIN) return 0;
    ps[n++] = s;
  }
  // The byte at upbranch is the symbol that followed the found one in the text. Each new context
  // starts with it as its only symbol and points on to the byte after it.
  const unsigned upsymbol = m.heap.mem[upbranch];
  const auto flags = static_cast<unsigned char>((fsymbol >= 0x40 ? 0x10 : 0) + highflag(upsymbol));
  const auto upfreq = static_cast<unsigned char>(childfreq(v, c, upsymbol));
  // Works from the shortest context up, so the suffix of each new one exists before it is linked.
  do {
    const std::uint32_t c1 = alloccontext(m.heap);
    if (c1 == 0) return 0;
    v.numstats(c1) = 0;
    v.flags(c1) = flags;
    const std::uint32_t os = View::onestate(c1);
    v.symbol(os) = static_cast<unsigned char>(upsymbol);
    v.freq(os) = upfreq;
    v.setsuccessor(os, upbranch + 1);
    v.setsuffix(c1, c);
    v.setsuccessor(ps[--n], c1);
    c = c1;
  } while (n != 0);
  return c;
}

// The found symbol has no successor yet: points it and the suffixes'
// states of it at the text, down to the first that has a successor, and
// returns that successor (made into contexts if it was text).
std::uint32_t reduceorder(PpmdModel& m, std::uint32_t s1, std::uint32_t c) {
  View v{m.heap};
  const std::uint32_t c1 = c;
  const std::uint32_t upbranch = m.heap.text;
  const unsigned fsymbol = v.symbol(m.found);
  std::uint32_t s = 0;
  v.setsuccessor(m.found, upbranch);
  ++m.orderfall;
  for (;;) {
    if (s1 != 0) {
      c = v.suffix(c);
      s = s1;
      s1 = 0;
    } else {
      // No suffix down to the root had a successor, so the root itself becomes the next context.
      if (v.suffix(c) == 0) return c;
      c = v.suffix(c);
      if (v.numstats(c) != 0) {
        s = findstate(v, c, fsymbol);
        if (v.freq(s) < MAX_FREQ - 9) {
          v.freq(s) = static_cast<unsigned char>(v.freq(s) + 2);
          v.setsummfreq(c, v.summfreq(c) + 2u);
        }
      } else {
        s = View::onestate(c);
        v.freq(s) = static_cast<unsigned char>(v.freq(s) + (v.freq(s) < 32));
      }
    }
    if (v.successor(s) != 0) break;
    v.setsuccessor(s, upbranch);
    ++m.orderfall;
  }
  // A place in the text has to become contexts before it can be returned. createsuccessors starts
  // from m.found, so s stands in for it during the call and the real one is put back after.
  if (v.successor(s) <= upbranch) {
    const std::uint32_t saved = m.found;
    m.found = s;
    v.setsuccessor(s, createsuccessors(m, false, 0, c));
    m.found = saved;
  }
  // Only the found state lacked a successor, and no longer context is waiting for the symbol. The
  // state can take the context directly, so the text byte just written is withdrawn; updatemodel
  // takes off no second one, as maxcontext equals mincontext.
  if (m.orderfall == 1 && c1 == m.maxcontext) {
    v.setsuccessor(m.found, v.successor(s));
    --m.heap.text;
  }
  return v.successor(s);
}

// Counts the found symbol once more in the suffix of the context it was
// found in; returns its state there, or 0 when that was not done.
std::uint32_t creditsuffix(PpmdModel& m) {
  View v{m.heap};
  if (v.freq(m.found) >= MAX_FREQ / 4 || v.suffix(m.mincontext) == 0) return 0;
  const std::uint32_t c = v.suffix(m.mincontext);
  if (v.numstats(c) == 0) {
    const std::uint32_t s = View::onestate(c);
    if (v.freq(s) < 32) ++v.freq(s);
    return s;
  }
  std::uint32_t s = v.stats(c);
  if (v.symbol(s) != v.symbol(m.found)) {
    s = findstate(v, c, v.symbol(m.found));
    // Moves the symbol one place forward once it is as frequent as its neighbour, which keeps the
    // run roughly in order of frequency.
    if (v.freq(s) >= v.freq(s - STATE_SIZE)) {
      v.swapstates(s, s - STATE_SIZE);
      s -= STATE_SIZE;
    }
  }
  if (v.freq(s) < MAX_FREQ - 9) {
    v.freq(s) = static_cast<unsigned char>(v.freq(s) + 2);
    v.setsummfreq(c, v.summfreq(c) + 2u);
  }
  return s;
}

// Adds the found symbol, with its successor, to the context c that lacks
// it; false when memory is exhausted.
bool addsymbol(PpmdModel& m, std::uint32_t c, std::uint32_t successor, unsigned ffreq, unsigned s0) {
  View v{m.heap};
  const unsigned ns = v.numstats(m.mincontext);
  const unsigned ns1 = v.numstats(c);
  if (ns1 != 0) {
    // Two states share a unit, so an odd ns1 means that the units are full. Eight states fill 4
    // units and a ninth needs the class of 6, so the run moves; ten fill 5 units, which already
    // lie in that class, so it stays.
    if ((ns1 & 1) != 0) {
      const unsigned oldnu = (ns1 + 1) >> 1;
      const unsigned cls = unitclass(oldnu);
      if (cls != unitclass(oldnu + 1)) {
        const std::uint32_t run = allocunits(m.heap, cls + 1);
        // Nothing in c has changed yet, and restoremodel relies on that: it takes the symbol out
        // of the contexts above c only.
        if (run == 0) return false;
        copyunits(m.heap, run, v.stats(c), oldnu);
        insertnode(m.heap, v.stats(c), cls);
        v.setstats(c, run);
      }
    }
    v.setsummfreq(c, v.summfreq(c) + (3 * ns1 + 1 < ns));
  } else {
    const std::uint32_t run = allocunits(m.heap, 0);
    if (run == 0) return false;
    v.copystate(run, View::onestate(c));
    v.setstats(c, run);
    unsigned char& f = v.freq(run);
    // 29 becomes 58, while 30 and above become 120, still within MAX_FREQ.
    f = f < MAX_FREQ / 4 - 1 ? static_cast<unsigned char>(f * 2) : MAX_FREQ - 4;
    v.setsummfreq(c, f + m.initesc + (ns > 2));
  }
  // Sets the new symbol's frequency, from 1 to 7, by its share in mincontext. With summfreq 20 and
  // s0 30, sf is 50: an ffreq of 2 gives cf 104 and a frequency of 2, an ffreq of 8 gives cf 416,
  // past 300, and a frequency of 4.
  std::uint32_t cf = 2 * ffreq * (v.summfreq(c) + 6u);
  const std::uint32_t sf = s0 + v.summfreq(c);
  if (cf < 6 * sf) {
    cf = 1 + (cf > sf) + (cf >= 4 * sf);
    v.setsummfreq(c, v.summfreq(c) + 4u);
  } else {
    cf = 4 + (cf > 9 * sf) + (cf > 12 * sf) + (cf > 15 * sf);
    v.setsummfreq(c, v.summfreq(c) + cf);
  }
  const std::uint32_t s = v.stats(c) + (ns1 + 1) * STATE_SIZE;
  v.setsuccessor(s, successor);
  v.symbol(s) = v.symbol(m.found);
  v.freq(s) = static_cast<unsigned char>(cf);
  v.flags(c) |= highflag(v.symbol(m.found));
  v.numstats(c) = static_cast<unsigned char>(ns1 + 1);
  return true;
}

void updatemodel(PpmdModel& m) {
  PpmdHeap& h = m.heap;
  View v{h};
  std::uint32_t fsuccessor = v.successor(m.found);
  const unsigned ffreq = v.freq(m.found);
  const unsigned fsymbol = v.symbol(m.found);
  const std::uint32_t s = creditsuffix(m);
  std::uint32_t c = m.maxcontext;
  // nextcontext has already dealt with successors that are contexts, so here fsuccessor is a place
  // in the text. At the longest order no longer context lacks the symbol, so nothing is added to
  // the text or to other contexts.
  if (m.orderfall == 0 && fsuccessor != 0) {
    const std::uint32_t cs = createsuccessors(m, true, s, m.mincontext);
    v.setsuccessor(m.found, cs);
    if (cs == 0) restoremodel(m, c);
    else m.maxcontext = cs;
    return;
  }
  h.mem[h.text++] = static_cast<unsigned char>(fsymbol);
  // The place after the symbol, where the one that follows it will be written.
  std::uint32_t successor = h.text;
  if (h.text >= h.unitsstart) {
    restoremodel(m, c);
    return;
  }
  if (fsuccessor == 0 || fsuccessor < h.unitsstart) {
    const std::uint32_t cs = fsuccessor == 0 ? reduceorder(m, s, m.mincontext)
                                             : createsuccessors(m, false, s, m.mincontext);
    if (cs == 0) {
      restoremodel(m, c);
      return;
    }
    fsuccessor = cs;
  }
  if (--m.orderfall == 0) {
    // The next context is of the longest order, so the longer contexts can point straight at it.
    // They no longer need the text byte, and it is taken back if there are such contexts.
    successor = fsuccessor;
    h.text -= m.maxcontext != m.mincontext;
  }
  const unsigned s0 = v.summfreq(m.mincontext) - v.numstats(m.mincontext) - ffreq;
  for (; c != m.mincontext; c = v.suffix(c)) {
    if (!addsymbol(m, c, successor, ffreq, s0)) {
      restoremodel(m, c);
      return;
    }
  }
  m.maxcontext = m.mincontext = fsuccessor;
}

void nextcontext(PpmdModel& m) {
  View v{m.heap};
  const std::uint32_t c = v.successor(m.found);
  // At the longest order with a context to go to, the tree already holds all it needs, so the
  // update is skipped.
  if (m.orderfall == 0 && c >= m.heap.unitsstart) {
    m.mincontext = m.maxcontext = c;
    return;
  }
  updatemodel(m);
  m.mincontext = m.maxcontext;
}

void foundfirst(PpmdModel& m) {
  View v{m.heap};
  // Measured before the raise: a frequency of 10 in a summfreq of 20 still counts as a success.
  m.prevsuccess = 2u * v.freq(m.found) >= v.summfreq(m.mincontext);
  m.runlength += static_cast<std::int32_t>(m.prevsuccess);
  v.setsummfreq(m.mincontext, v.summfreq(m.mincontext) + 4u);
  v.freq(m.found) = static_cast<unsigned char>(v.freq(m.found) + 4);
  if (v.freq(m.found) > MAX_FREQ) rescale(m);
  nextcontext(m);
}

void foundlater(PpmdModel& m) {
  View v{m.heap};
  std::uint32_t s = m.found;
  v.freq(s) = static_cast<unsigned char>(v.freq(s) + 4);
  v.setsummfreq(m.mincontext, v.summfreq(m.mincontext) + 4u);
  if (v.freq(s) > v.freq(s - STATE_SIZE)) {
    v.swapstates(s, s - STATE_SIZE);
    m.found = s -= STATE_SIZE;
    // Only a state that overtakes its neighbour can have passed the limit, since the neighbour is
    // no larger than MAX_FREQ itself.
    if (v.freq(s) > MAX_FREQ) rescale(m);
  }
  nextcontext(m);
}

void foundafterescape(PpmdModel& m) {
  View v{m.heap};
  v.setsummfreq(m.mincontext, v.summfreq(m.mincontext) + 4u);
  v.freq(m.found) = static_cast<unsigned char>(v.freq(m.found) + 4);
  if (v.freq(m.found) > MAX_FREQ) rescale(m);
  m.runlength = m.initrl;
  updatemodel(m);
  m.mincontext = m.maxcontext;
}

// Lets every symbol in again.
void newmask(PpmdModel& m) { std::memset(m.mask, 0xFF, sizeof m.mask); }

EscapeEstimate& escapeestimate(PpmdModel& m, unsigned nummasked, std::uint32_t& escfreq) {
  View v{m.heap};
  const std::uint32_t mc = m.mincontext;
  const unsigned ns = v.numstats(mc);
  if (ns == 255) {
    // With all 256 symbols present the escape has a fixed frequency of 1, and dummysee takes the
    // caller's updates without affecting any estimate.
    escfreq = 1;
    return m.dummysee;
  }
  const unsigned column = (v.summfreq(mc) > 11 * (ns + 1)) +
                          2 * (2 * ns < v.numstats(v.suffix(mc)) + nummasked) + v.flags(mc);
  EscapeEstimate& e = m.see[COUNT_BUCKET[ns + 2] - 3][column & 31];
  const unsigned r = e.summ >> e.shift;
  // Takes one mean off for this use. decodeafterescape adds the whole freqsum when an escape
  // follows, so summ sinks with each symbol found and rises with each escape.
  e.summ = static_cast<std::uint16_t>(e.summ - r);
  escfreq = r + (r == 0);
  return e;
}

void seeupdate(EscapeEstimate& e) {
  // Doubles the averaging window as samples come in: shift goes from 3 to 7 after 7, 24, 48 and 96
  // symbols found. dummysee starts at 7 and so is left alone.
  if (e.shift < PERIOD_BITS && --e.count == 0) {
    e.summ = static_cast<std::uint16_t>(e.summ << 1);
    e.count = static_cast<std::uint8_t>(3 << e.shift++);
  }
}

template <class Coder>
int decodeinmany(PpmdModel& m, Coder& rc) {
  View v{m.heap};
  const std::uint32_t mc = m.mincontext;
  std::uint32_t s = v.stats(mc);
  const std::uint32_t total = v.summfreq(mc);
  const std::uint32_t count = rc.threshold(total);
  std::uint32_t hi = v.freq(s);
  if (count < hi) {
    rc.take(0, hi);
    m.found = s;
    // Read before foundfirst, which may sort the states, move their run or restart the model.
    const int symbol = v.symbol(s);
    foundfirst(m);
    return symbol;
  }
  m.prevsuccess = 0;
  unsigned i = v.numstats(mc);
  do {
    s += STATE_SIZE;
    if ((hi += v.freq(s)) > count) {
      rc.take(hi - v.freq(s), v.freq(s));
      m.found = s;
      const int symbol = v.symbol(s);
      foundlater(m);
      return symbol;
    }
  } while (--i);
  if (count >= total) return PPMD_BAD_SYMBOL;
  rc.take(hi, total - hi);
  newmask(m);
  s = v.stats(mc);
  const unsigned char* p = m.heap.at(s);
  for (unsigned k = 0, n = v.numstats(mc); k <= n; ++k, p += STATE_SIZE) m.mask[p[0]] = 0;
  // Lies outside the byte values and tells decodewith that an escape was read.
  return 256;
}

template <class Coder>
int decodeinbinary(PpmdModel& m, Coder& rc) {
  View v{m.heap};
  const std::uint32_t mc = m.mincontext;
  const std::uint32_t os = View::onestate(mc);
  const unsigned f = v.freq(os);
  // The row comes from the frequency. In the column, bit 0 is prevsuccess, bits 1 and 2 the
  // suffix's bucket, bits 3 and 4 the flags, and bit 5 is set while runlength is negative.
  std::uint16_t& prob =
      m.binsumm[COUNT_BUCKET[f != 0 ? f - 1 : 0]]
               [(SUFFIX_BUCKET[v.numstats(v.suffix(mc))] + m.prevsuccess + v.flags(mc) +
                 ((m.runlength >> 26) & 0x20)) & 63];
  // Moves prob by about 1/128 of the way towards the outcome. From 8594 the mean is 67, so a hit
  // gives 8655 and an escape 8527.
  const unsigned mean = (prob + (1u << (PERIOD_BITS - 2))) >> PERIOD_BITS;
  if (rc.shiftthreshold(BIN_BITS) < prob) {
    rc.take(0, prob);
    prob = static_cast<std::uint16_t>(prob + INTERVAL - mean);
    m.found = os;
    const int symbol = v.symbol(os);
    v.freq(os) = static_cast<unsigned char>(f + (f < 196));
    m.prevsuccess = 1;
    ++m.runlength;
    nextcontext(m);
    return symbol;
  }
  rc.take(prob, BIN_SCALE - prob);
  prob = static_cast<std::uint16_t>(prob - mean);
  // addsymbol uses this as the escape's share when it turns a binary context into a larger one. A
  // prob of 8527 picks entry 8, which is 4.
  m.initesc = ESCAPE_AFTER_BINARY[prob >> 10];
  newmask(m);
  m.mask[v.symbol(os)] = 0;
  m.prevsuccess = 0;
  return 256;
}

// After an escape: codes among the symbols of the shorter contexts that
// were not yet excluded.
template <class Coder>
int decodeafterescape(PpmdModel& m, Coder& rc) {
  View v{m.heap};
  std::uint32_t ps[256];
  for (;;) {
    const unsigned nummasked = v.numstats(m.mincontext);
    do {
      ++m.orderfall;
      if (v.suffix(m.mincontext) == 0) return PPMD_END_MARK;
      // A suffix holds every symbol of the longer context, so an equal count means that all its
      // symbols are masked. Such a context is passed over without reading a code.
      m.mincontext = v.suffix(m.mincontext);
    } while (v.numstats(m.mincontext) == nummasked);
    const std::uint32_t mc = m.mincontext;
    // The states not excluded, in order, without branching on the mask.
    std::uint32_t hi = 0;
    unsigned n = 0;
    std::uint32_t s = v.stats(mc);
    const unsigned char* p = m.heap.at(s);
    for (unsigned k = 0, ns = v.numstats(mc); k <= ns; ++k, p += STATE_SIZE, s += STATE_SIZE) {
      // The mask is 0xFF or 0, so a masked state adds nothing to hi and its entry in ps is
      // overwritten by the next one.
      const unsigned in = m.mask[p[0]];
      hi += p[1] & in;
      ps[n] = s;
      n += in & 1;
    }
    std::uint32_t freqsum;
    EscapeEstimate& see = escapeestimate(m, nummasked, freqsum);
    freqsum += hi;
    const std::uint32_t count = rc.threshold(freqsum);
    if (count < hi) {
      const unsigned char* mem = m.heap.mem;
      std::uint32_t acc = 0;
      // The search ends within the n entries, because count is below hi, the sum of their
      // frequencies.
      unsigned k = 0;
      while ((acc += mem[ps[k] + 1]) <= count) ++k;
      s = ps[k];
      rc.take(acc - v.freq(s), v.freq(s));
      seeupdate(see);
      m.found = s;
      const int symbol = v.symbol(s);
      foundafterescape(m);
      return symbol;
    }
    if (count >= freqsum) return PPMD_BAD_SYMBOL;
    rc.take(hi, freqsum - hi);
    see.summ = static_cast<std::uint16_t>(see.summ + freqsum);
    for (unsigned k = 0; k < n; ++k) m.mask[m.heap.mem[ps[k]]] = 0;
  }
}

}  // namespace

void modelstart(PpmdModel& m, unsigned order, unsigned method) {
  m.maxorder = order;
  m.method = method;
  m.initesc = 0;
  m.restorations = 0;
  restartmodel(m);
  m.dummysee.shift = PERIOD_BITS;
  m.dummysee.summ = 0;
  m.dummysee.count = 64;
  newmask(m);
}

namespace {

template <class Coder>
int decodewith(PpmdModel& m, Coder& rc) {
  View v{m.heap};
  const int r = v.numstats(m.mincontext) != 0 ? decodeinmany(m, rc) : decodeinbinary(m, rc);
  if (r != 256) return r;
  return decodeafterescape(m, rc);
}

}  // namespace

int decodesymbol(PpmdModel& m, RangeDecoder& rc) { return decodewith(m, rc); }

int decodesymbol(PpmdModel& m, ChoiceCoder& rc) { return decodewith(m, rc); }

// Turns two bytes, low one first, into a count from 0 to total - 2: for total 257, 65535 gives
// 65535 * 256 >> 16 = 255. The top count never comes up, so an escape of width 1 is not chosen.
// With fewer than two bytes left it returns total, which belongs to no interval and becomes
// PPMD_BAD_SYMBOL.
std::uint32_t ChoiceCoder::threshold(std::uint32_t total) {
  if (avail < 2) {
    overrun = true;
    return total;
  }
  const std::uint32_t v = next[0] | static_cast<std::uint32_t>(next[1]) << 8;
  next += 2;
  avail -= 2;
  return total > 1 ? static_cast<std::uint32_t>((std::uint64_t{v} * (total - 1)) >> 16) : 0;
}

// When the bytes run out, decodeinbinary sees 1 << bits and takes it as an escape; the threshold
// call in decodeafterescape then ends the decoding.
std::uint32_t ChoiceCoder::shiftthreshold(unsigned bits) { return threshold(1u << bits); }

}  // namespace ravlin
