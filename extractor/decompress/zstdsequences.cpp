// The sequences section of a compressed block: its three tables, then the
// sequences read from the bitstream a batch at a time and executed with the
// literals straight into the output window, every length and offset
// checked against the literals left, the block's room and the history.
//
// The three tables hold, per state, the code's base and extra bits besides
// the FSE transition, so a sequence costs three lookups. Copies move 32
// bytes at a time and may run up to 31 bytes past their end, into the
// literals' and the window's slack or output that follows anyway.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "extractor/decompress/bitinput.h"
#include "extractor/decompress/zstd.h"
#include "extractor/decompress/zstdbits.h"
#include "extractor/decompress/zstdblock.h"
#include "extractor/decompress/zstdfse.h"

namespace ravlin {

namespace {

enum Mode { PREDEFINED = 0, RLE = 1, COMPRESSED = 2, REPEAT = 3 };

constexpr unsigned LL_SYMBOLS = 36;
constexpr unsigned ML_SYMBOLS = 53;
constexpr unsigned OF_SYMBOLS = 32;  // offset codes up to 31: 32-bit offsets
constexpr std::size_t LONG_SEQUENCES = 0x7F00;
// Extra bits of one sequence that fit after a reload with the 26 bits of
// the three state updates (9 + 9 + 8).
constexpr unsigned EXTRA_IN_ONE = 31;

constexpr std::uint32_t llbase[LL_SYMBOLS] = {
    0,  1,  2,  3,  4,  5,  6,  7,  8,  9,   10,  11,  12,   13,   14,   15,   16,    18,
    20, 22, 24, 28, 32, 40, 48, 64, 128, 256, 512, 1024, 2048, 4096, 8192, 16384, 32768, 65536};
constexpr std::uint8_t llextra[LL_SYMBOLS] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                              0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 3, 3,
                                              4, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
constexpr std::uint32_t mlbase[ML_SYMBOLS] = {
    3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14,  15,  16,  17,   18,   19,   20,
    21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32,  33,  34,  35,   37,   39,   41,
    43, 47, 51, 59, 67, 83, 99, 131, 259, 515, 1027, 2051, 4099, 8195, 16387, 32771, 65539};
constexpr std::uint8_t mlextra[ML_SYMBOLS] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                              0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                              0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 3, 3, 4, 4,
                                              5, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

// The predefined distributions.
constexpr std::int16_t lldefault[LL_SYMBOLS] = {4, 3, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2,
                                                2, 1, 1, 1, 2, 2, 2, 2, 2, 2, 2, 2,
                                                2, 3, 2, 1, 1, 1, 1, 1, -1, -1, -1, -1};
constexpr std::int16_t mldefault[ML_SYMBOLS] = {
    1, 4, 3, 2, 2, 2, 2, 2, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, -1, -1, -1, -1, -1, -1, -1};
constexpr std::int16_t ofdefault[29] = {1, 1, 1, 1, 1, 1, 2, 2, 2, 1, 1, 1, 1, 1, 1,
                                        1, 1, 1, 1, 1, 1, 1, 1, 1, -1, -1, -1, -1, -1};

// How one kind of code turns into a value.
struct CodeKind {
  unsigned maxlog;
  unsigned symbols;
  const std::uint32_t* base;  // null for offsets: 2^code
  const std::uint8_t* extra;
  std::span<const std::int16_t> predefined;
  unsigned predefinedlog;
};

constexpr CodeKind LITERALS{ZSTD_LL_LOG, LL_SYMBOLS, llbase, llextra, lldefault, 6};
constexpr CodeKind MATCHES{ZSTD_ML_LOG, ML_SYMBOLS, mlbase, mlextra, mldefault, 6};
constexpr CodeKind OFFSETS{ZSTD_OF_LOG, OF_SYMBOLS, nullptr, nullptr, ofdefault, 5};

// The entry of a state of symbol's code: its base and extra bits, with no
// transition to another state.
ZstdSeqEntry entryfor(const CodeKind& kind, unsigned symbol) {
  if (kind.base != nullptr) return ZstdSeqEntry::make(0, 0, kind.extra[symbol], kind.base[symbol]);
  return ZstdSeqEntry::make(0, 0, symbol, std::uint32_t{1} << symbol);
}

template <unsigned Log>
bool fromdistribution(const CodeKind& kind, const FseDistribution& dist, ZstdSeqTable<Log>& t) {
  if (dist.log > Log) return false;
  unsigned char symbols[1u << FSE_MAX_LOG];
  if (!fsespread(dist, symbols)) return false;
  // Each symbol's code worked out once rather than at each of its states,
  // and the entries made straight from the symbols.
  std::uint64_t codes[FSE_MAX_SYMBOLS];
  for (unsigned s = 0; s < dist.symbols; ++s) codes[s] = entryfor(kind, s).word;
  std::uint16_t next[FSE_MAX_SYMBOLS];
  fsecounters(dist, next);
  const unsigned size = 1u << dist.log;
  for (unsigned i = 0; i < size; ++i) {
    const unsigned s = symbols[i];
    const unsigned x = next[s]++;
    const unsigned bits = fsestatebits(dist.log, x);
    t.entries[i].word = codes[s] | ZstdSeqEntry::make((x << bits) - size, bits, 0, 0).word;
  }
  t.log = dist.log;
  t.valid = true;
  return true;
}

// The tables of the predefined distributions, built once.
struct PredefinedTables {
  ZstdSeqTable<ZSTD_LL_LOG> ll;
  ZstdSeqTable<ZSTD_ML_LOG> ml;
  ZstdSeqTable<ZSTD_OF_LOG> of;
};

template <unsigned Log>
void buildpredefined(const CodeKind& kind, ZstdSeqTable<Log>& t) {
  FseDistribution dist;
  dist.log = kind.predefinedlog;
  dist.symbols = static_cast<unsigned>(kind.predefined.size());
  std::memcpy(dist.counts, kind.predefined.data(), kind.predefined.size_bytes());
  fromdistribution(kind, dist, t);
}

const PredefinedTables& predefinedtables() {
  static const PredefinedTables tables = [] {
    PredefinedTables p;
    buildpredefined(LITERALS, p.ll);
    buildpredefined(MATCHES, p.ml);
    buildpredefined(OFFSETS, p.of);
    return p;
  }();
  return tables;
}

template <unsigned Log>
void copytable(const ZstdSeqTable<Log>& from, ZstdSeqTable<Log>& to) {
  to.log = from.log;
  to.valid = true;
  std::memcpy(to.entries, from.entries, sizeof(ZstdSeqEntry) << from.log);
}

template <unsigned Log>
void usepredefined(const CodeKind& kind, ZstdSeqTable<Log>& t) {
  const PredefinedTables& p = predefinedtables();
  if constexpr (Log == ZSTD_OF_LOG) copytable(p.of, t);
  else copytable(kind.base == mlbase ? p.ml : p.ll, t);
}

// Builds or keeps one table as its mode says, taking its description from
// the front of data; used is set to the bytes taken.
template <unsigned Log>
int readtable(const CodeKind& kind, unsigned mode, std::span<const unsigned char> data,
              ZstdSeqTable<Log>& t, std::size_t& used) {
  used = 0;
  switch (mode) {
    case PREDEFINED:
      usepredefined(kind, t);
      return ZSTD_OK;
    case RLE: {
      if (data.empty() || data[0] >= kind.symbols) return ZSTD_BADDATA;
      t.entries[0] = entryfor(kind, data[0]);
      t.log = 0;
      t.valid = true;
      used = 1;
      return ZSTD_OK;
    }
    case COMPRESSED: {
      FseDistribution dist;
      if (!fsereaddistribution(data, kind.maxlog, kind.symbols - 1, dist, used)) return ZSTD_BADDATA;
      return fromdistribution(kind, dist, t) ? ZSTD_OK : ZSTD_BADDATA;
    }
    default:
      return t.valid ? ZSTD_OK : ZSTD_BADDATA;
  }
}

inline void copy16(unsigned char* dst, const unsigned char* src) { std::memcpy(dst, src, 16); }

// Copies n bytes 32 at a time: most runs take no loop. May write and
// read up to 31 bytes more.
inline void widecopy(unsigned char* dst, const unsigned char* src, std::size_t n) {
  copy16(dst, src);
  copy16(dst + 16, src + 16);
  if (n <= 32) return;
  unsigned char* const end = dst + n;
  dst += 32;
  src += 32;
  do {
    copy16(dst, src);
    copy16(dst + 16, src + 16);
    dst += 32;
    src += 32;
  } while (dst < end);
}

// For an offset below 8, the multiple of it that first reaches 8: once 8
// bytes are out, pieces of 8 copied from that far back repeat the pattern
// without reading bytes they write.
constexpr unsigned char PATTERN_STEP[8] = {0, 8, 8, 9, 8, 10, 12, 14};

// A match of n bytes from offset back; may write up to 31 bytes past it.
// At an offset of 16 or more no 16-byte piece reads bytes it writes, at 8
// or more no 8-byte piece does; below 8 the first 8 bytes go one at a time
// and the rest 8 at a time from PATTERN_STEP back, which lies within the
// first offset bytes before dst and the bytes already written.
inline void matchcopy(unsigned char* dst, std::size_t offset, std::size_t n) {
  const unsigned char* src = dst - offset;
  if (offset >= 16) [[likely]] {
    widecopy(dst, src, n);
    return;
  }
  unsigned char* const end = dst + n;
  if (offset < 8) {
    for (unsigned i = 0; i < 8; ++i) dst[i] = src[i];
    dst += 8;
    src = dst - PATTERN_STEP[offset];
    if (dst >= end) return;
  }
  do {
    std::memcpy(dst, src, 8);
    dst += 8;
    src += 8;
  } while (dst < end);
}

// The offset a sequence names, with the repeat offsets updated; kept in
// three scalars so that they stay in registers.
struct Repeats {
  std::uint32_t r0, r1, r2;

  std::size_t resolve(std::uint32_t value, std::size_t litlen) {
    if (value > 3) {
      r2 = r1;
      r1 = r0;
      r0 = value - 3;
      return r0;
    }
    const unsigned which = value - 1 + (litlen == 0 ? 1 : 0);
    if (which == 0) return r0;
    const std::uint32_t offset = which == 1 ? r1 : which == 2 ? r2 : r0 - 1;
    if (which != 1) r2 = r1;
    r1 = r0;
    r0 = offset;
    return offset;  // 0 when r0 was 1: caught as an invalid offset
  }
};

struct SequenceHeader {
  std::size_t count = 0;
  std::size_t length = 0;
};

bool readcount(std::span<const unsigned char> data, SequenceHeader& h) {
  if (data.empty()) return false;
  const unsigned b0 = data[0];
  if (b0 < 128) {
    h.count = b0;
    h.length = 1;
  } else if (b0 < 255) {
    if (data.size() < 2) return false;
    h.count = ((b0 - 128) << 8) + data[1];
    h.length = 2;
  } else {
    if (data.size() < 3) return false;
    h.count = data[1] + (data[2] << 8) + LONG_SEQUENCES;
    h.length = 3;
  }
  return true;
}

int readtables(ZstdState& zs, std::span<const unsigned char> data, std::size_t& used) {
  if (data.empty()) return ZSTD_BADDATA;
  const unsigned modes = data[0];
  if ((modes & 3) != 0) return ZSTD_BADDATA;
  std::size_t at = 1, n = 0;
  int r = readtable(LITERALS, modes >> 6, data.subspan(at), zs.lltable, n);
  if (r != ZSTD_OK) return r;
  at += n;
  r = readtable(OFFSETS, (modes >> 4) & 3, data.subspan(at), zs.oftable, n);
  if (r != ZSTD_OK) return r;
  at += n;
  r = readtable(MATCHES, (modes >> 2) & 3, data.subspan(at), zs.mltable, n);
  if (r != ZSTD_OK) return r;
  used = at + n;
  return ZSTD_OK;
}

// A decoded sequence.
struct Sequence {
  std::size_t litlen = 0;
  std::size_t matchlen = 0;
  std::size_t offset = 0;
};

inline std::uint64_t lowbits(std::uint64_t v, unsigned n) {
  return v & ((std::uint64_t{1} << n) - 1);
}

// Where a block's output goes and what it copies from.
struct Output {
  unsigned char* out;
  unsigned char* base;      // the lap's first byte
  unsigned char* limitend;  // the block's room ends here
  const unsigned char* lit;
  const unsigned char* litend;
  std::uint64_t window;
  const unsigned char* prevend;  // the previous lap's end
  std::size_t prevlen;           // its bytes; 0 in the first lap
};

// A match reaching back before the lap's start that runs on across the
// seam into the lap, or a bad one: false for an offset of 0, beyond the
// window or beyond the output so far. Rare, so the bytes are copied
// exactly.
[[gnu::noinline]] bool seammatch(unsigned char* out, std::size_t offset, std::size_t n, const Output& o) {
  const std::size_t here = static_cast<std::size_t>(out - o.base);
  if (offset == 0 || offset > o.window || offset - here > o.prevlen) return false;
  const std::size_t back = offset - here;  // into the tail
  const std::size_t first = std::min(n, back);
  std::memcpy(out, o.prevend - back, first);
  if (first < n) copyback(out + first, static_cast<std::size_t>(out + first - o.base), n - first);
  return true;
}

// Runs the sequences of the bitstream into o, each executed as soon as it
// is read: reading a batch ahead and prefetching its matches measured
// slower, the batch's stores and loads costing more than the cache misses
// they hid. The bit reader, the states, the repeat offsets and the output's
// pointers live in locals for the whole run: the copies store through byte
// pointers, which could alias anything reached through a pointer or
// reference and would otherwise send them to memory and back each sequence.
[[gnu::always_inline]] inline int executebody(ZstdState& zs, std::span<const unsigned char> stream,
                                              std::size_t count, Output& o) {
  BackBits in;
  if (!in.init(stream.data(), stream.size())) return ZSTD_BADDATA;
  const ZstdSeqEntry* const llt = zs.lltable.entries;
  const ZstdSeqEntry* const oft = zs.oftable.entries;
  const ZstdSeqEntry* const mlt = zs.mltable.entries;
  unsigned llstate = static_cast<unsigned>(in.read(zs.lltable.log));
  unsigned ofstate = static_cast<unsigned>(in.read(zs.oftable.log));
  unsigned mlstate = static_cast<unsigned>(in.read(zs.mltable.log));
  Repeats rep{zs.repeats[0], zs.repeats[1], zs.repeats[2]};
  unsigned char* out = o.out;
  unsigned char* const base = o.base;
  unsigned char* const limitend = o.limitend;
  const unsigned char* lit = o.lit;
  const unsigned char* const litend = o.litend;
  const std::size_t window = static_cast<std::size_t>(std::min<std::uint64_t>(o.window, SIZE_MAX));
  const unsigned char* const prevend = o.prevend;
  const std::size_t prevlen = o.prevlen;
  int status = ZSTD_OK;
  for (std::size_t left = count; left > 0; --left) {
    if (in.ahead() >= 8) [[likely]] {
      // A sequence takes at most 64 bits between reloads, so stepping back
      // by the bytes used stays within the stream and leaves fewer than 8
      // bits used: no clamp and no overflow to check.
      in.ptr -= in.consumed >> 3;
      in.consumed &= 7;
      in.word = load64le(in.ptr);
    } else {
      in.reload();
      if (in.overflowed()) return ZSTD_BADDATA;
    }
    const ZstdSeqEntry lle = llt[llstate], ofe = oft[ofstate], mle = mlt[mlstate];
    const unsigned llb = lle.extrabits(), mlb = mle.extrabits(), ofb = ofe.extrabits();
    const unsigned extra = ofb + mlb + llb;
    std::uint32_t offvalue;
    std::size_t litlen, matchlen;
    if (extra <= EXTRA_IN_ONE) [[likely]] {
      // Offset bits first, then the match length's, then the literal
      // length's, read as one value.
      const std::uint64_t v = in.read(extra);
      offvalue = ofe.base() + static_cast<std::uint32_t>(v >> (mlb + llb));
      matchlen = mle.base() + lowbits(v >> llb, mlb);
      litlen = lle.base() + lowbits(v, llb);
    } else {
      offvalue = ofe.base() + static_cast<std::uint32_t>(in.read(ofb));
      in.reload();
      matchlen = mle.base() + in.read(mlb);
      litlen = lle.base() + in.read(llb);
      in.reload();
    }
    if (left > 1) {
      // Literal length state first, then match length, then offset; the
      // last sequence reads none.
      const unsigned lls = lle.statebits(), mls = mle.statebits(), ofs = ofe.statebits();
      const std::uint64_t u = in.read(lls + mls + ofs);
      llstate = lle.nextbase() + static_cast<unsigned>(u >> (mls + ofs));
      mlstate = mle.nextbase() + static_cast<unsigned>(lowbits(u >> ofs, mls));
      ofstate = ofe.nextbase() + static_cast<unsigned>(lowbits(u, ofs));
    }
    const std::size_t offset = rep.resolve(offvalue, litlen);
    if (litlen > static_cast<std::size_t>(litend - lit)) {
      status = ZSTD_BADDATA;
      break;
    }
    if (litlen + matchlen > static_cast<std::size_t>(limitend - out)) {
      status = ZSTD_TOOBIG;
      break;
    }
    widecopy(out, lit, litlen);
    out += litlen;
    lit += litlen;
    // An offset of 0 wraps round and ends in seammatch, which refuses it.
    const std::size_t here = static_cast<std::size_t>(out - base);
    if (offset - 1 < std::min(here, window)) [[likely]] {
      matchcopy(out, offset, matchlen);
    } else if (const std::size_t back = offset - here;
               offset <= window && back <= prevlen && matchlen <= back) {
      // All in the previous lap's tail, which lies more than a block and
      // its slack past what this block writes: no overlap.
      widecopy(out, prevend - back, matchlen);
    } else if (!seammatch(out, offset, matchlen, o)) {
      status = ZSTD_BADDATA;
      break;
    }
    out += matchlen;
  }
  if (status == ZSTD_OK && !in.finished()) status = ZSTD_BADDATA;
  if (status == ZSTD_OK) {
    const std::size_t rest = static_cast<std::size_t>(litend - lit);
    if (rest > static_cast<std::size_t>(limitend - out)) {
      status = ZSTD_TOOBIG;
    } else {
      std::memcpy(out, lit, rest);
      out += rest;
      lit += rest;
      zs.repeats[0] = rep.r0, zs.repeats[1] = rep.r1, zs.repeats[2] = rep.r2;
    }
  }
  o.out = out;
  o.lit = lit;
  return status;
}

// The loop compiled twice: for any processor, and for those with BMI2,
// whose shifts by a count in a register take any registers and leave the
// flags alone; a sequence makes several such shifts, and the loop is short
// of registers. Which one runs is settled once.
int executeplain(ZstdState& zs, std::span<const unsigned char> stream, std::size_t count, Output& o) {
  return executebody(zs, stream, count, o);
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
__attribute__((target("bmi2"))) int executebmi2(ZstdState& zs, std::span<const unsigned char> stream,
                                                std::size_t count, Output& o) {
  return executebody(zs, stream, count, o);
}

bool havebmi2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("bmi2");
}

const auto execute = havebmi2() ? executebmi2 : executeplain;
#else
const auto execute = executeplain;
#endif

}  // namespace

int zstdsequences(ZstdState& zs, std::span<const unsigned char> section, std::size_t pos,
                  std::size_t limit, std::size_t& written) {
  unsigned char* const out = zs.window + pos;
  SequenceHeader h;
  if (!readcount(section, h)) return ZSTD_BADDATA;
  if (h.count == 0) {
    if (section.size() != h.length) return ZSTD_BADDATA;
    if (zs.literalcount > limit) return ZSTD_TOOBIG;
    std::memcpy(out, zs.literals, zs.literalcount);
    written = zs.literalcount;
    return ZSTD_OK;
  }
  std::size_t tables = 0;
  int r = readtables(zs, section.subspan(h.length), tables);
  if (r != ZSTD_OK) return r;
  Output o{out,         zs.window,   out + limit,
           zs.literals, zs.literals + zs.literalcount,
           zs.windowsize, zs.window + zs.prevend, zs.prevend};
  r = execute(zs, section.subspan(h.length + tables), h.count, o);
  written = static_cast<std::size_t>(o.out - out);
  return r;
}

}  // namespace ravlin
