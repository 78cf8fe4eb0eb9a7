// Inflate: the deflate format of RFC 1951, and its enhanced form, decoded
// into a flat window of 320 KiB (INFLATE_WINDOW_SIZE), each full 32 KiB of
// output handed to the sink as it completes. Once the output nears the
// window's end its last 32 KiB (64 KiB for enhanced deflate), all a
// distance can reach, move to the front; so a match never wraps, and the
// room after the output is free for copies that run a few bytes past a
// match's end.
//
// Bits are kept in a 64-bit buffer. While enough of the data is in the
// source's view (see FASTINPUT), the decoder tops the buffer up to 56 bits
// or more with one load per turn and decodes up to three literals or a
// whole literal/length and distance pair without further checks, through
// first-level tables widened to fixed widths; near the end of the view it
// falls back to taking byte by byte, and only the bytes a code needs,
// asking the source for more when the view runs out, which reports the end
// of the data exactly.
#include "extractor/decompress/inflate.h"

#include <algorithm>
#include <cstring>

#include "extractor/decompress/bitinput.h"
#include "extractor/decompress/huffman.h"

namespace ravlin {

namespace {

// Length codes 257-287 and distance codes 0-31; 99 marks codes that must
// never be decoded.
constexpr std::uint16_t lengthbase[31] = {3,  4,  5,  6,  7,  8,  9,  10,  11,  13,  15,
                                          17, 19, 23, 27, 31, 35, 43, 51,  59,  67,  83,
                                          99, 115, 131, 163, 195, 227, 258, 0, 0};
constexpr std::uint16_t lengthextra[31] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2,  2,  2, 2,
                                           3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0, 99, 99};
constexpr std::uint16_t distbase[32] = {1,    2,    3,    4,    5,    7,     9,     13,
                                        17,   25,   33,   49,   65,   97,    129,   193,
                                        257,  385,  513,  769,  1025, 1537,  2049,  3073,
                                        4097, 6145, 8193, 12289, 16385, 24577, 0,     0};
constexpr std::uint16_t distextra[32] = {0, 0, 0, 0, 1, 1, 2,  2,  3,  3,  4,  4,  5,  5,  6,  6,
                                         7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 99, 99};
// Enhanced deflate: length code 285 is base 3 with 16 extra bits, and
// distance codes 30 and 31 reach back 64 KiB.
constexpr std::uint16_t enhancedlengthbase[31] = {3,  4,  5,  6,  7,  8,  9,  10,  11,  13,  15,
                                                  17, 19, 23, 27, 31, 35, 43, 51,  59,  67,  83,
                                                  99, 115, 131, 163, 195, 227, 3, 0, 0};
constexpr std::uint16_t enhancedlengthextra[31] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2,  2,  2, 2,
                                                   3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 16, 99, 99};
constexpr std::uint16_t enhanceddistbase[32] = {1,    2,    3,    4,    5,    7,     9,     13,
                                                17,   25,   33,   49,   65,   97,    129,   193,
                                                257,  385,  513,  769,  1025, 1537,  2049,  3073,
                                                4097, 6145, 8193, 12289, 16385, 24577, 32769, 49153};
constexpr std::uint16_t enhanceddistextra[32] = {0, 0, 0,  0,  1,  1,  2,  2,  3,  3,  4,
                                                 4, 5, 5,  6,  6,  7,  7,  8,  8,  9,  9,
                                                 10, 10, 11, 11, 12, 12, 13, 13, 14, 14};

// The base and extra-bit tables of one format.
struct CodeTables {
  std::span<const std::uint16_t> lengthbase, lengthextra, distbase, distextra;
};
constexpr CodeTables deflatecodes{lengthbase, lengthextra, distbase, distextra};
constexpr CodeTables enhancedcodes{enhancedlengthbase, enhancedlengthextra, enhanceddistbase,
                                   enhanceddistextra};

constexpr unsigned char lengthorder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5,
                                           11, 4, 12, 3, 13, 2, 14, 1, 15};

constexpr unsigned MAXMATCH = 258;
constexpr unsigned ENHANCEDMAXMATCH = 3 + 65535;
// Room for three literals or a match after the write position, with the
// overrun of the fast loop's word copies; the window slides beyond it (see
// advance), so the fast loop runs while it is free.
constexpr unsigned FASTOVERRUN = 32;
constexpr unsigned WINDOWLIMIT = INFLATE_WINDOW_SIZE - MAXMATCH - FASTOVERRUN;
constexpr unsigned ENHANCEDWINDOWLIMIT = INFLATE_WINDOW_SIZE - ENHANCEDMAXMATCH - FASTOVERRUN;
static_assert(WINDOWLIMIT >= 2 * HISTORY_SIZE);
static_assert(ENHANCEDWINDOWLIMIT >= 2 * ENHANCED_HISTORY_SIZE);
// Bits a distance may need: an enhanced length code with its extra bits
// takes up to 15 + 16 of the 56 in hand, a distance 15 + 14, so the loop
// tops up between the two when fewer are left. A deflate pair (15 + 5 and
// 15 + 13) never needs it.
constexpr unsigned DISTBITS = 15 + 14;
// Bytes in view the fast loop needs at the top of a turn. Each refill reads
// eight bytes and takes at most seven. A deflate turn refills once (a pair
// never needs more), the first turn once more: 15 bytes. An enhanced turn
// may refill once more, for its distance or for the lookup after it: 22
// bytes. Fewer bytes left for the byte-by-byte decoder at the end of each
// view of the source.
constexpr unsigned FASTINPUT = 16;
constexpr unsigned ENHANCEDFASTINPUT = 24;

// The first-level widths of the fast loop: every table it is given is
// widened to them (see widentable), so it masks with constants. 11 and 8
// bits (rather than the classic 9 and 6) spare most sub-table lookups; the
// widths shape the tables only, never what is decoded.
constexpr unsigned LITFASTBITS = 11;
constexpr unsigned DISTFASTBITS = 8;
constexpr std::uint64_t LITFASTMASK = (std::uint64_t{1} << LITFASTBITS) - 1;
constexpr std::uint64_t DISTFASTMASK = (std::uint64_t{1} << DISTFASTBITS) - 1;

std::uint64_t lowbits(std::uint64_t v, unsigned n) { return v & ((std::uint64_t{1} << n) - 1); }

// Hands every full 32 KiB of output after st.handed to the sink and, with
// the write position w past the window limit, moves the history (the last
// 32 or 64 KiB of output) to the front of the window. What is not handed
// over yet lies within the history, since a full 32 KiB was just handed
// over.
void advance(InflateState& st, unsigned& w) {
  while (w - st.handed >= HISTORY_SIZE) {
    st.sink->put(std::span<const unsigned char>(st.window + st.handed, HISTORY_SIZE));
    st.handed += HISTORY_SIZE;
  }
  if (w > st.windowlimit) {
    const unsigned shift = w - st.history;
    std::memmove(st.window, st.window + shift, st.history);
    st.handed -= shift;
    w = st.history;
  }
}

bool dueforadvance(const InflateState& st, unsigned w) {
  return w - st.handed >= HISTORY_SIZE || w > st.windowlimit;
}

// The next byte of the data, or -1 at its end.
int nextbyte(InflateState& st) {
  ByteSource& in = *st.source;
  if (in.avail == 0 && !in.more()) return -1;
  --in.avail;
  return *in.next++;
}

// Local copy of the bit state, stored back when a routine finishes.
struct Bits {
  explicit Bits(InflateState& s) : st(s), buf(s.bitbuf), count(s.bitcount) {}
  void save() {
    st.bitbuf = buf;
    st.bitcount = count;
  }

  // At least n bits (n <= 56), or false at the end of the data.
  bool need(unsigned n) {
    while (count < n) {
      const int c = nextbyte(st);
      if (c < 0) return false;
      buf |= static_cast<std::uint64_t>(c) << count;
      count += 8;
    }
    return true;
  }
  // Up to n bits for a table lookup. At the end of the data the bits above
  // count are zero; the lookup goes ahead and its entry is accepted when
  // its code lies within the bits that exist, since a stream's last code
  // may well be shorter than the table width.
  void want(unsigned n) {
    while (count < n) {
      const int c = nextbyte(st);
      if (c < 0) return;
      buf |= static_cast<std::uint64_t>(c) << count;
      count += 8;
    }
  }
  // One more byte; false at the end of the data.
  bool more() {
    const int c = nextbyte(st);
    if (c < 0) return false;
    buf |= static_cast<std::uint64_t>(c) << count;
    count += 8;
    return true;
  }
  void drop(unsigned n) {
    buf >>= n;
    count -= n;
  }

  InflateState& st;
  std::uint64_t buf;
  unsigned count;
};

// decodesymbol with byte-by-byte input; false for an invalid code or one
// that runs past the end of the data. A byte is taken only when the code
// in hand needs it, so the stream's last code takes no byte beyond its
// own, however wide the table. Bits above the count are zero or the
// coming bits: a lookup through them is trusted only as far as its code
// lies within the count.
bool slowlookup(Bits& b, const DecodeTable* table, unsigned bits, DecodeEntry& e) {
  for (;;) {
    unsigned used = 0;
    DecodeEntry x = table[lowbits(b.buf, bits)];
    while (x.link() && used + x.bits() <= b.count) {
      used += x.bits();
      x = x.next()[lowbits(b.buf >> used, x.kind() - KIND_LITERAL)];
    }
    if (!x.link() && used + x.bits() <= b.count) {
      if (x.kind() == KIND_INVALID) return false;
      b.drop(used + x.bits());
      e = x;
      return true;
    }
    if (!b.more()) return false;
  }
}

// The tables of one block, their first levels widened to LITFASTBITS and
// DISTFASTBITS.
struct BlockTables {
  const DecodeTable* lit;
  const DecodeTable* dist;
};

// Takes an entry's code bits out of the bit buffer. The count's low byte
// stays exact however many times a whole word is subtracted from it.
[[gnu::always_inline]] inline void consume(std::uint64_t& buf, unsigned& count, DecodeEntry e) {
  buf >>= e.word & 63;
  count -= static_cast<unsigned>(e.word);
}

// The extra bits of a base-value leaf, from the bit buffer as it was
// before the leaf was consumed: its total bits masked out, its code's
// bits shifted off. BMI2's bzhi masks by the word's low byte in one step.
#if defined(__x86_64__) && defined(__GNUC__)
inline std::uint64_t bzhi64(std::uint64_t v, std::uint64_t n) {
  std::uint64_t r;
  asm("bzhi %2, %1, %0" : "=r"(r) : "r"(v), "r"(n));
  return r;
}
#endif

template <bool Bmi2>
[[gnu::always_inline]] inline unsigned extrabits(std::uint64_t saved, DecodeEntry e) {
  std::uint64_t v;
#if defined(__x86_64__) && defined(__GNUC__)
  if constexpr (Bmi2)
    v = bzhi64(saved, e.word);
  else
#endif
    v = lowbits(saved, e.word & 0xff);
  return static_cast<unsigned>(v >> ((e.word >> 32) & 63));
}

// refill64 for a count whose bits above the low byte are left over from
// subtracting whole table words: only the low byte is read and kept exact,
// and a shift takes the count's low six bits by itself.
[[gnu::always_inline]] inline void refillwords(std::uint64_t& buf, unsigned& count,
                                               const unsigned char*& in) {
  buf |= load64le(in) << (count & 63);
  in += 7 - ((count >> 3) & 7);
  count |= 56;
}

// Follows sub-table links from a first-level entry whose code is longer
// than the first level, consuming each link's bits.
[[gnu::always_inline]] inline DecodeEntry followlinks(std::uint64_t& buf, unsigned& count,
                                                      DecodeEntry e) {
  while (e.kind() > KIND_LITERAL && e.kind() != KIND_INVALID) {
    consume(buf, count, e);
    e = e.next()[lowbits(buf, e.kind() - KIND_LITERAL)];
  }
  return e;
}

// Copies a match of len bytes from dist bytes back to out. With dist >= 8
// whole words go from the start of the match: four of them whatever the
// length, since most matches are shorter and a test of the length costs
// more than the copies, then as many as a longer match needs. They run up
// to 29 bytes past a match's end, into the room behind the output limit
// that later output overwrites; every byte read is final by then.
[[gnu::always_inline]] inline void copymatch(unsigned char* out, unsigned dist, unsigned len) {
  const unsigned char* src = out - dist;
  if (dist < 8) {
    copyback(out, dist, len);
    return;
  }
  unsigned char* const end = out + len;
  copy8(out, src);
  copy8(out + 8, src + 8);
  copy8(out + 16, src + 16);
  copy8(out + 24, src + 24);
  if (len <= 32) return;
  out += 32;
  src += 32;
  do {
    copy8(out, src);
    out += 8;
    src += 8;
  } while (out < end);
}

// The fast loop: decodes symbols while at least FASTINPUT bytes of input
// (ENHANCEDFASTINPUT for enhanced deflate) are in view and the output is
// short of outlimit, with no checks on the way. Each turn starts with e,
// the first-level entry of the bits in hand, and a refill to 56 counted
// bits or more. Enhanced deflate's longer codes need two checks more, so
// it has an instance of its own. Returns -1 when a limit is reached,
// INFLATE_OK at the end of the block or INFLATE_BADDATA; in, out and the
// bits are left where decoding stopped.
template <bool Bmi2, bool Enhanced>
[[gnu::always_inline]] inline int fastsymbols(const BlockTables& t, std::uint64_t& bufref,
                                              unsigned& countref, const unsigned char*& inref,
                                              const unsigned char* const inlimit,
                                              unsigned char*& outref,
                                              unsigned char* const outlimit,
                                              const unsigned char* const outstart) {
  std::uint64_t buf = bufref;
  unsigned count = countref;
  const unsigned char* in = inref;
  unsigned char* out = outref;
  // Each way out stores the state back and returns its result.
  const auto leave = [&](int result) {
    bufref = buf;
    countref = count & 0xff;
    inref = in;
    outref = out;
    return result;
  };

  refillwords(buf, count, in);
  DecodeEntry e = t.lit[buf & LITFASTMASK];
  do {
    // The refill is off the path from one entry to the next: e was looked
    // up through bits already in hand, and the new bits go in while its
    // load is under way. A refill fills all 64 bits of the buffer, of which
    // it counts 56 or more; the rest are the coming bits, good for lookups.
    refillwords(buf, count, in);
    if (e.literal()) {
      // First-level literals take at most 11 bits, so three leave enough
      // for the entry that follows them.
      consume(buf, count, e);
      *out++ = static_cast<unsigned char>(e.value());
      e = t.lit[buf & LITFASTMASK];
      if (e.literal()) {
        consume(buf, count, e);
        *out++ = static_cast<unsigned char>(e.value());
        e = t.lit[buf & LITFASTMASK];
        if (e.literal()) {
          consume(buf, count, e);
          *out++ = static_cast<unsigned char>(e.value());
          e = t.lit[buf & LITFASTMASK];
        }
      }
      continue;
    }
    // A length is the common case here: one comparison lets it through;
    // sub-tables, the end of the block and bad codes go the long way.
    if (e.kind() > KIND_MAXEXTRA) {
      e = followlinks(buf, count, e);
      if (e.kind() == KIND_LITERAL) {
        consume(buf, count, e);
        *out++ = static_cast<unsigned char>(e.value());
        e = t.lit[buf & LITFASTMASK];
        continue;
      }
      if (e.kind() == KIND_ENDBLOCK) {
        consume(buf, count, e);
        return leave(INFLATE_OK);
      }
      if (e.kind() == KIND_INVALID) return leave(INFLATE_BADDATA);
    }
    // The code and its extra bits go in one shift.
    std::uint64_t saved = buf;
    consume(buf, count, e);
    const unsigned len = e.value() + extrabits<Bmi2>(saved, e);
    // Only an enhanced length leaves too few bits for the distance.
    if constexpr (Enhanced)
      if ((count & 0xff) < DISTBITS) refillwords(buf, count, in);

    DecodeEntry d = t.dist[buf & DISTFASTMASK];
    if (d.kind() > KIND_MAXEXTRA) {
      d = followlinks(buf, count, d);
      if (d.kind() > KIND_MAXEXTRA) return leave(INFLATE_BADDATA);
    }
    saved = buf;
    consume(buf, count, d);
    const unsigned dist = d.value() + extrabits<Bmi2>(saved, d);

    // Look the next symbol up before copying, so the table load overlaps
    // the copy. A deflate pair takes at most 20 + 28 bits of the 64 in the
    // buffer, leaving the 11 of a lookup; an enhanced one may not, unless
    // it refilled for the distance.
    if constexpr (Enhanced)
      if ((count & 0xff) < LITFASTBITS) refillwords(buf, count, in);
    e = t.lit[buf & LITFASTMASK];

    // A distance past the start of this entry's output is invalid data;
    // once the window has slid, the whole history lies before out.
    if (dist > static_cast<std::size_t>(out - outstart)) return leave(INFLATE_BADDATA);
    copymatch(out, dist, len);
    out += len;
  } while (in < inlimit && out < outlimit);
  return leave(-1);
}

// The symbol loop's body, compiled once for any x86-64 and once more with
// BMI2 (see decodesymbols below).
template <bool Bmi2>
[[gnu::always_inline]] inline int decodesymbolsbody(InflateState& st, const DecodeTable* littable,
                                                    const DecodeTable* disttable, unsigned litbits,
                                                    unsigned distbits) {
  Bits b(st);
  unsigned w = st.outpos;
  unsigned char* const win = st.window;
  const BlockTables tables{littable, disttable};

  for (;;) {
    if (dueforadvance(st, w)) advance(st, w);
    // Fast loop: every refill is backed by bytes in view, so no request
    // can meet the end of the data. It stops at the next full 32 KiB of
    // output, to hand it over.
    ByteSource& source = *st.source;
    const unsigned limit = std::min(st.handed + static_cast<unsigned>(HISTORY_SIZE), st.windowlimit);
    const unsigned fastinput = st.enhanced ? ENHANCEDFASTINPUT : FASTINPUT;
    if (source.avail >= fastinput && w < limit) {
      const unsigned char* in = source.next;
      unsigned char* out = win + w;
      const unsigned char* const inlimit = in + (source.avail - fastinput);
      const int result =
          st.enhanced
              ? fastsymbols<Bmi2, true>(tables, b.buf, b.count, in, inlimit, out, win + limit, win)
              : fastsymbols<Bmi2, false>(tables, b.buf, b.count, in, inlimit, out, win + limit, win);
      source.avail -= static_cast<std::size_t>(in - source.next);
      source.next = in;
      w = static_cast<unsigned>(out - win);
      if (result == INFLATE_BADDATA) return INFLATE_BADDATA;
      if (result == INFLATE_OK) {
        b.save();
        st.outpos = w;
        return INFLATE_OK;
      }
      continue;
    }

    // One symbol at a time near the end of the data or of the window.
    DecodeEntry e;
    if (!slowlookup(b, littable, litbits, e)) return INFLATE_BADDATA;
    if (e.kind() == KIND_LITERAL) {
      win[w++] = static_cast<unsigned char>(e.value());
      continue;
    }
    if (e.kind() == KIND_ENDBLOCK) {
      b.save();
      st.outpos = w;
      return INFLATE_OK;
    }
    if (!b.need(e.kind())) return INFLATE_BADDATA;
    const unsigned len = e.value() + static_cast<unsigned>(b.buf & bitmask[e.kind()]);
    b.drop(e.kind());

    DecodeEntry d;
    if (disttable == nullptr || !slowlookup(b, disttable, distbits, d) || d.kind() > KIND_MAXEXTRA)
      return INFLATE_BADDATA;
    if (!b.need(d.kind())) return INFLATE_BADDATA;
    const unsigned dist = d.value() + static_cast<unsigned>(b.buf & bitmask[d.kind()]);
    b.drop(d.kind());
    if (dist > w) return INFLATE_BADDATA;
    copyback(win + w, dist, len);
    w += len;
  }
}

#if defined(__x86_64__) && defined(__GNUC__)
// Every literal waits on the one before it: load the entry, shift its bits
// out of the buffer, mask, load the next. BMI2's shrx takes the count from
// any register and leaves the flags alone, which spares the moves through
// cl on that chain; literal-heavy streams (binaries, tables) gain a few per
// cent. The result is the same either way.
[[gnu::target("bmi2")]] int decodesymbolsbmi2(InflateState& st, const DecodeTable* littable,
                                              const DecodeTable* disttable, unsigned litbits,
                                              unsigned distbits) {
  return decodesymbolsbody<true>(st, littable, disttable, litbits, distbits);
}
#endif

int decodesymbols(InflateState& st, const DecodeTable* littable, const DecodeTable* disttable,
                  unsigned litbits, unsigned distbits) {
#if defined(__x86_64__) && defined(__GNUC__)
  if (__builtin_cpu_supports("bmi2"))
    return decodesymbolsbmi2(st, littable, disttable, litbits, distbits);
#endif
  return decodesymbolsbody<false>(st, littable, disttable, litbits, distbits);
}

int decodestored(InflateState& st) {
  Bits b(st);
  unsigned w = st.outpos;
  unsigned char* const win = st.window;

  b.drop(b.count & 7);
  if (!b.need(16)) return INFLATE_BADDATA;
  unsigned n = static_cast<unsigned>(b.buf & 0xffff);
  b.drop(16);
  if (!b.need(16)) return INFLATE_BADDATA;
  if ((b.buf & 0xffff) != (~n & 0xffff)) return INFLATE_BADDATA;
  b.drop(16);

  // Whole bytes still in the bit buffer come first.
  while (n > 0 && b.count >= 8) {
    if (dueforadvance(st, w)) advance(st, w);
    win[w++] = static_cast<unsigned char>(b.buf);
    b.drop(8);
    --n;
  }
  if (n > 0) {
    // The buffer is empty; what it held above the count were the bytes
    // copied below.
    b.buf = 0;
    while (n > 0) {
      if (dueforadvance(st, w)) advance(st, w);
      ByteSource& source = *st.source;
      if (source.avail > 0) {
        // Up to the next full 32 KiB, which is handed over then, and
        // within the window.
        const std::size_t room = std::min(st.handed + HISTORY_SIZE, INFLATE_WINDOW_SIZE) - w;
        const unsigned chunk = static_cast<unsigned>(std::min<std::size_t>({n, source.avail, room}));
        std::memcpy(win + w, source.next, chunk);
        source.next += chunk;
        source.avail -= chunk;
        w += chunk;
        n -= chunk;
      } else {
        const int c = nextbyte(st);
        if (c < 0) return INFLATE_BADDATA;
        win[w++] = static_cast<unsigned char>(c);
        --n;
      }
    }
  }
  b.save();
  st.outpos = w;
  return INFLATE_OK;
}

// buildtable for the fast loop: whenever tables are built (a complete or
// an incomplete code) the first level is widened to width, the fixed width
// the loop masks with. A widening short of memory is TABLE_NOMEMORY, the
// tables left to the caller as after an incomplete code.
int buildfast(std::span<const std::uint32_t> lengths, unsigned simplecount,
              std::span<const std::uint16_t> base, std::span<const std::uint16_t> extra,
              unsigned width, DecodeTable*& table, unsigned& bits) {
  bits = width;
  const int r = buildtable(lengths, simplecount, base, extra, table, bits);
  if (r <= TABLE_INCOMPLETE && widentable(table, bits, width) != TABLE_COMPLETE)
    return TABLE_NOMEMORY;
  return r;
}

int decodefixed(InflateState& st) {
  const CodeTables& codes = st.enhanced ? enhancedcodes : deflatecodes;
  DecodeTable*& cachedlit = st.enhanced ? st.enhancedlit : st.fixedlit;
  unsigned& cachedlitbits = st.enhanced ? st.enhancedlitbits : st.fixedlitbits;
  DecodeTable*& cacheddist = st.enhanced ? st.enhanceddist : st.fixeddist;
  unsigned& cacheddistbits = st.enhanced ? st.enhanceddistbits : st.fixeddistbits;
  if (cachedlit == nullptr) {
    std::uint32_t lengths[288];
    std::fill(lengths, lengths + 144, 8);
    std::fill(lengths + 144, lengths + 256, 9);
    std::fill(lengths + 256, lengths + 280, 7);
    std::fill(lengths + 280, lengths + 288, 8);
    DecodeTable* lit = nullptr;
    unsigned litbits = 0;
    int r = buildfast(lengths, 257, codes.lengthbase, codes.lengthextra, LITFASTBITS, lit, litbits);
    if (r != TABLE_COMPLETE) {
      freetable(lit);
      return r;
    }
    // Deflate assigns 30 of the 32 five-bit codes: incomplete, and
    // accepted. Enhanced deflate uses all 32.
    const std::size_t distcodes = st.enhanced ? 32 : 30;
    std::fill(lengths, lengths + distcodes, 5);
    DecodeTable* dist = nullptr;
    unsigned distbits = 0;
    r = buildfast(std::span<const std::uint32_t>(lengths, distcodes), 0, codes.distbase,
                  codes.distextra, DISTFASTBITS, dist, distbits);
    if (r == TABLE_INCOMPLETE) r = TABLE_COMPLETE;
    if (r != TABLE_COMPLETE) {
      freetable(lit);
      freetable(dist);
      return r;
    }
    cachedlit = lit;
    cachedlitbits = litbits;
    cacheddist = dist;
    cacheddistbits = distbits;
  }
  return decodesymbols(st, cachedlit, cacheddist, cachedlitbits, cacheddistbits) != INFLATE_OK ? INFLATE_BADDATA : INFLATE_OK;
}

int decodedynamic(InflateState& st) {
  Bits b(st);
  if (!b.need(5)) return INFLATE_BADDATA;
  const unsigned nl = 257 + static_cast<unsigned>(b.buf & 0x1f);
  b.drop(5);
  if (!b.need(5)) return INFLATE_BADDATA;
  const unsigned nd = 1 + static_cast<unsigned>(b.buf & 0x1f);
  b.drop(5);
  if (!b.need(4)) return INFLATE_BADDATA;
  const unsigned nb = 4 + static_cast<unsigned>(b.buf & 0xf);
  b.drop(4);
  if (nl > 288 || nd > 32) return INFLATE_BADDATA;

  std::uint32_t lengths[288 + 32] = {};
  for (unsigned i = 0; i < nb; ++i) {
    if (!b.need(3)) return INFLATE_BADDATA;
    lengths[lengthorder[i]] = static_cast<std::uint32_t>(b.buf & 7);
    b.drop(3);
  }
  TableHolder cl;
  cl.bits = 7;
  int r = buildtable(std::span<const std::uint32_t>(lengths, 19), 19, {}, {}, cl.table, cl.bits);
  if (r == TABLE_COMPLETE && cl.bits == 0) r = TABLE_INCOMPLETE;
  if (r != TABLE_COMPLETE) return r;

  // The code lengths of both codes, in one run: repeats may cross from the
  // literal/length lengths into the distance lengths.
  std::fill(lengths, lengths + 19, 0);
  const unsigned total = nl + nd;
  unsigned i = 0;
  unsigned previous = 0;
  while (i < total) {
    b.want(cl.bits);
    const DecodeEntry e = cl.table[lowbits(b.buf, cl.bits)];
    if (e.bits() > b.count) return INFLATE_BADDATA;
    b.drop(e.bits());
    const unsigned symbol = e.value();
    if (symbol < 16) {
      lengths[i++] = previous = symbol;
      continue;
    }
    unsigned repeat;
    unsigned length = 0;
    if (symbol == 16) {
      if (!b.need(2)) return INFLATE_BADDATA;
      repeat = 3 + static_cast<unsigned>(b.buf & 3);
      b.drop(2);
      length = previous;
    } else if (symbol == 17) {
      if (!b.need(3)) return INFLATE_BADDATA;
      repeat = 3 + static_cast<unsigned>(b.buf & 7);
      b.drop(3);
      previous = 0;
    } else {
      if (!b.need(7)) return INFLATE_BADDATA;
      repeat = 11 + static_cast<unsigned>(b.buf & 0x7f);
      b.drop(7);
      previous = 0;
    }
    if (i + repeat > total) return INFLATE_BADDATA;
    while (repeat-- > 0) lengths[i++] = length;
  }
  freetable(cl.table);
  cl.table = nullptr;
  b.save();

  TableHolder lit;
  const CodeTables& codes = st.enhanced ? enhancedcodes : deflatecodes;
  r = buildfast(std::span<const std::uint32_t>(lengths, nl), 257, codes.lengthbase,
                codes.lengthextra, LITFASTBITS, lit.table, lit.bits);
  if (r == TABLE_COMPLETE && lit.bits == 0) r = TABLE_INCOMPLETE;
  if (r == TABLE_INCOMPLETE) return INFLATE_INCOMPLETELIT;
  if (r != TABLE_COMPLETE) return r;

  TableHolder dist;
  r = buildfast(std::span<const std::uint32_t>(lengths + nl, nd), 0, codes.distbase,
                codes.distextra, DISTFASTBITS, dist.table, dist.bits);
  if (r > TABLE_INCOMPLETE) return r;
  if (dist.bits == 0 && nl > 257) return INFLATE_INCOMPLETEDIST;
  // An incomplete distance code is accepted; its unassigned codes are
  // invalid when decoded.
  return decodesymbols(st, lit.table, dist.table, lit.bits, dist.bits) != INFLATE_OK ? INFLATE_BADDATA : INFLATE_OK;
}

// A table's failures are inflate's results of the same numbers.
static_assert(INFLATE_BADDATA == TABLE_INCOMPLETE && INFLATE_BADBLOCK == TABLE_OVERSUBSCRIBED &&
              INFLATE_NOMEMORY == TABLE_NOMEMORY);

int decodeblock(InflateState& st, bool& last) {
  Bits b(st);
  if (!b.need(1)) return INFLATE_BADDATA;
  last = (b.buf & 1) != 0;
  b.drop(1);
  if (!b.need(2)) return INFLATE_BADDATA;
  const unsigned type = static_cast<unsigned>(b.buf & 3);
  b.drop(2);
  b.save();
  switch (type) {
    case 0:
      return decodestored(st);
    case 1:
      return decodefixed(st);
    case 2:
      return decodedynamic(st);
    default:
      return INFLATE_BADBLOCK;
  }
}

int inflatestream(InflateState& st, ByteSource& source, ByteSink& sink, bool enhanced) {
  st.enhanced = enhanced;
  st.history = static_cast<unsigned>(enhanced ? ENHANCED_HISTORY_SIZE : HISTORY_SIZE);
  st.windowlimit = enhanced ? ENHANCEDWINDOWLIMIT : WINDOWLIMIT;
  st.source = &source;
  st.sink = &sink;
  st.outpos = 0;
  st.handed = 0;
  st.bitcount = 0;
  st.bitbuf = 0;
  bool last = false;
  int r = INFLATE_OK;
  do {
    r = decodeblock(st, last);
  } while (r == INFLATE_OK && !last);
  if (r == INFLATE_OK) {
    unsigned w = st.outpos;
    advance(st, w);
    st.sink->put(std::span<const unsigned char>(st.window + st.handed, w - st.handed));
  }
  st.source = nullptr;
  st.sink = nullptr;
  return r;
}

}  // namespace

int inflate(InflateState& st, ByteSource& source, ByteSink& sink) {
  return inflatestream(st, source, sink, false);
}

int inflate64(InflateState& st, ByteSource& source, ByteSink& sink) {
  return inflatestream(st, source, sink, true);
}

int releasefixed(InflateState& st) {
  freetable(st.fixedlit);
  freetable(st.fixeddist);
  freetable(st.enhancedlit);
  freetable(st.enhanceddist);
  st.fixedlit = nullptr;
  st.fixeddist = nullptr;
  st.enhancedlit = nullptr;
  st.enhanceddist = nullptr;
  return 0;
}

}  // namespace ravlin
