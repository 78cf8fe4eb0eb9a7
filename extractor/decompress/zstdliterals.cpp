// The literals section of a compressed block: stored, one repeated byte,
// or Huffman coded in one stream or four, with a new code or the one of
// an earlier block of the frame.
//
// The Huffman table always has 2^11 entries indexed by the next 11 bits
// of a stream, whatever the code's depth, so that lookups shift by a
// constant. Four streams are decoded side by side, five symbols each per
// reload while every stream has more than 8 bytes and 5 symbols to go.
#include <cstring>

#include "extractor/decompress/bitinput.h"
#include "extractor/decompress/zstd.h"
#include "extractor/decompress/zstdbits.h"
#include "extractor/decompress/zstdblock.h"
#include "extractor/decompress/zstdfse.h"

namespace ravlin {

namespace {

constexpr unsigned MAX_WEIGHT = ZSTD_HUF_LOG;
constexpr unsigned WEIGHT_LOG = 6;     // accuracy of the weights' FSE table
constexpr std::size_t MAX_WEIGHTS = 255;  // listed weights; the last symbol's is implied
constexpr std::size_t MIN_FOUR_STREAMS = 6;
constexpr std::size_t JUMP_TABLE = 6;
constexpr unsigned PER_RELOAD = 57 / ZSTD_HUF_LOG;  // symbols read per reload

enum LiteralsType { RAW = 0, RLE = 1, COMPRESSED = 2, TREELESS = 3 };

inline unsigned highbit(std::uint32_t v) { return 31 - static_cast<unsigned>(__builtin_clz(v)); }

// Weights coded by FSE with two states taking turns; the stream ends where
// a state update would read past its beginning.
bool fseweights(std::span<const unsigned char> data, unsigned char* weights, std::size_t& count) {
  FseDistribution dist;
  std::size_t used = 0;
  if (!fsereaddistribution(data, WEIGHT_LOG, MAX_WEIGHT, dist, used)) return false;
  FseCell cells[1u << WEIGHT_LOG];
  if (!fsebuild(dist, cells)) return false;
  BackBits in;
  if (!in.init(data.data() + used, data.size() - used)) return false;
  unsigned state[2];
  state[0] = static_cast<unsigned>(in.read(dist.log));
  state[1] = static_cast<unsigned>(in.read(dist.log));
  if (in.overflowed()) return false;
  count = 0;
  for (unsigned turn = 0;; turn ^= 1) {
    if (count + 2 > MAX_WEIGHTS) return false;
    const FseCell& c = cells[state[turn]];
    weights[count++] = c.symbol;
    in.reload();
    state[turn] = c.nextbase + static_cast<unsigned>(in.read(c.bits));
    if (in.overflowed()) {
      weights[count++] = cells[state[turn ^ 1]].symbol;
      return true;
    }
  }
}

// Reads a Huffman tree description and builds zs.huffman; used is set to
// the description's size.
int readhuffman(ZstdState& zs, std::span<const unsigned char> data, std::size_t& used) {
  if (data.empty()) return ZSTD_BADDATA;
  unsigned char weights[MAX_WEIGHTS + 1];
  std::size_t count = 0;
  const unsigned header = data[0];
  if (header < 128) {
    if (data.size() < 1 + header) return ZSTD_BADDATA;
    if (!fseweights(data.subspan(1, header), weights, count)) return ZSTD_BADDATA;
    used = 1 + header;
  } else {
    count = header - 127;
    const std::size_t bytes = (count + 1) / 2;
    if (data.size() < 1 + bytes) return ZSTD_BADDATA;
    for (std::size_t i = 0; i < count; ++i) {
      const unsigned char b = data[1 + i / 2];
      weights[i] = static_cast<unsigned char>(i % 2 == 0 ? b >> 4 : b & 15);
    }
    used = 1 + bytes;
  }
  // The listed weights' shares; the last symbol takes what completes a
  // power of two, which must itself be one.
  // Without a branch on the weight: one of 0 adds (1 << 0) >> 1, nothing.
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i < count; ++i) {
    if (weights[i] > MAX_WEIGHT) return ZSTD_BADDATA;
    sum += (1u << weights[i]) >> 1;
  }
  if (sum == 0) return ZSTD_BADDATA;
  const unsigned depth = highbit(sum) + 1;
  if (depth > ZSTD_HUF_LOG) return ZSTD_BADDATA;
  const std::uint32_t rest = (1u << depth) - sum;
  if ((rest & (rest - 1)) != 0) return ZSTD_BADDATA;
  weights[count++] = static_cast<unsigned char>(highbit(rest) + 1);
  // Codes go out from the lowest weight up, in symbol order within one.
  // Counted in four sets taking turns: runs of one weight, which are
  // common, would otherwise wait on the count they just stored.
  unsigned next[MAX_WEIGHT + 2] = {};
  unsigned ranks[MAX_WEIGHT + 2] = {};
  unsigned partial[4][MAX_WEIGHT + 2] = {};
  for (std::size_t i = 0; i < count; ++i) ++partial[i & 3][weights[i]];
  for (unsigned w = 0; w <= MAX_WEIGHT; ++w)
    ranks[w] = partial[0][w] + partial[1][w] + partial[2][w] + partial[3][w];
  const unsigned spread = ZSTD_HUF_LOG - depth;
  unsigned at = 0;
  for (unsigned w = 1; w <= depth; ++w) {
    next[w] = at;
    at += (ranks[w] << (w - 1)) << spread;
  }
  for (std::size_t s = 0; s < count; ++s) {
    const unsigned w = weights[s];
    if (w == 0) continue;
    const unsigned n = (1u << (w - 1)) << spread;
    const ZstdHufEntry e{static_cast<std::uint8_t>(s), static_cast<std::uint8_t>(depth + 1 - w)};
    ZstdHufEntry* const at = zs.huffman + next[w];
    if (n >= 8) {
      // Eight entries a store: runs of 8 or more are multiples of 8.
      const ZstdHufEntry eight[8] = {e, e, e, e, e, e, e, e};
      for (unsigned i = 0; i < n; i += 8) std::memcpy(at + i, eight, sizeof eight);
    } else if (n >= 4) {
      const ZstdHufEntry four[4] = {e, e, e, e};
      for (unsigned i = 0; i < n; i += 4) std::memcpy(at + i, four, sizeof four);
    } else {
      for (unsigned i = 0; i < n; ++i) at[i] = e;
    }
    next[w] += n;
  }
  zs.hashuffman = true;
  zs.huffmanlog = depth;
  return ZSTD_OK;
}

inline unsigned char decodesymbol(const ZstdHufEntry* table, BackBits& in) {
  const ZstdHufEntry e = table[in.peek(ZSTD_HUF_LOG)];
  in.skip(e.bits);
  return e.symbol;
}

// The fast loops' view of a reloaded stream: the word shifted so that its
// next bit is on top, which takes the count of bits used off the chain from
// one lookup to the next. At most PER_RELOAD symbols between a reload and
// store, so the shifts never reach the word's end.
struct FastBits {
  std::uint64_t word;
  unsigned consumed;

  explicit FastBits(const BackBits& in) : word(in.word << in.consumed), consumed(in.consumed) {}
  unsigned char decode(const ZstdHufEntry* table) {
    const ZstdHufEntry e = table[word >> (64 - ZSTD_HUF_LOG)];
    word <<= e.bits;
    consumed += e.bits;
    return e.symbol;
  }
  void store(BackBits& in) const { in.consumed = consumed; }
};

// One stream's reader in the four-stream loop, its word kept shifted as
// FastBits keeps it. A reload steps back by the whole bytes used; while at
// least 8 bytes lie before the word, the at most 62 bits used since the
// last reload cannot take it past the stream's start.
struct Lane {
  const unsigned char* start;
  const unsigned char* ptr;
  std::uint64_t word;
  unsigned consumed;

  explicit Lane(const BackBits& in) : start(in.start), ptr(in.ptr), word(0), consumed(in.consumed) {}
  std::size_t ahead() const { return static_cast<std::size_t>(ptr - start); }
  // Inlined by force: the BMI2 copy of the loop would call it otherwise.
  [[gnu::always_inline]] void reload() {
    ptr -= consumed >> 3;
    consumed &= 7;
    word = load64le(ptr) << consumed;
  }
  [[gnu::always_inline]] unsigned char decode(const ZstdHufEntry* table) {
    const ZstdHufEntry e = table[word >> (64 - ZSTD_HUF_LOG)];
    word <<= e.bits;
    consumed += e.bits;
    return e.symbol;
  }
  void store(BackBits& in) const {
    in.ptr = ptr;
    in.consumed = consumed;
    in.word = load64le(ptr);
  }
};

// Decodes the remaining symbols of one stream, out to end, reloading
// before each; the stream must then be used up exactly.
[[gnu::always_inline]] inline bool finishstream(const ZstdHufEntry* table, BackBits& in, unsigned char* out, unsigned char* end) {
  while (out < end) {
    in.reload();
    if (in.overflowed()) return false;
    unsigned n = static_cast<unsigned>(end - out);
    if (n > PER_RELOAD) n = PER_RELOAD;
    for (unsigned i = 0; i < n; ++i) *out++ = decodesymbol(table, in);
  }
  return in.finished();
}

[[gnu::always_inline]] inline bool onestream(const ZstdHufEntry* table, std::span<const unsigned char> data, unsigned char* out,
               std::size_t size) {
  BackBits in;
  if (!in.init(data.data(), data.size())) return false;
  unsigned char* const end = out + size;
  while (in.ahead() >= 8 && end - out >= static_cast<std::ptrdiff_t>(PER_RELOAD)) {
    in.reload();
    FastBits f(in);
    for (unsigned i = 0; i < PER_RELOAD; ++i) *out++ = f.decode(table);
    f.store(in);
  }
  return finishstream(table, in, out, end);
}

[[gnu::always_inline]] inline bool fourstreams(const ZstdHufEntry* table, std::span<const unsigned char> data, unsigned char* out,
                 std::size_t size) {
  if (size < MIN_FOUR_STREAMS || data.size() < JUMP_TABLE) return false;
  const std::size_t s1 = data[0] | (data[1] << 8);
  const std::size_t s2 = data[2] | (data[3] << 8);
  const std::size_t s3 = data[4] | (data[5] << 8);
  const std::size_t total = data.size() - JUMP_TABLE;
  if (s1 + s2 + s3 >= total) return false;
  const unsigned char* p = data.data() + JUMP_TABLE;
  BackBits in[4];
  if (!in[0].init(p, s1) || !in[1].init(p + s1, s2) || !in[2].init(p + s1 + s2, s3) ||
      !in[3].init(p + s1 + s2 + s3, total - s1 - s2 - s3))
    return false;
  const std::size_t segment = (size + 3) / 4;
  unsigned char* o[4] = {out, out + segment, out + 2 * segment, out + 3 * segment};
  unsigned char* const end[4] = {o[1], o[2], o[3], out + size};
  // The last segment is the shortest: while it has room, all have. The
  // four streams' readers live in locals over the loop: kept in the array
  // they went through memory at every reload.
  if (end[3] - o[3] >= static_cast<std::ptrdiff_t>(PER_RELOAD) && in[0].ahead() >= 8 &&
      in[1].ahead() >= 8 && in[2].ahead() >= 8 && in[3].ahead() >= 8) {
    Lane l0(in[0]), l1(in[1]), l2(in[2]), l3(in[3]);
    unsigned char *o0 = o[0], *o1 = o[1], *o2 = o[2], *o3 = o[3];
    const unsigned char* const last3 = end[3] - PER_RELOAD;
    do {
      l0.reload();
      l1.reload();
      l2.reload();
      l3.reload();
      for (unsigned i = 0; i < PER_RELOAD; ++i) {
        o0[i] = l0.decode(table);
        o1[i] = l1.decode(table);
        o2[i] = l2.decode(table);
        o3[i] = l3.decode(table);
      }
      o0 += PER_RELOAD, o1 += PER_RELOAD, o2 += PER_RELOAD, o3 += PER_RELOAD;
    } while (o3 <= last3 && l0.ahead() >= 8 && l1.ahead() >= 8 && l2.ahead() >= 8 && l3.ahead() >= 8);
    l0.store(in[0]), l1.store(in[1]), l2.store(in[2]), l3.store(in[3]);
    o[0] = o0, o[1] = o1, o[2] = o2, o[3] = o3;
  }
  for (int k = 0; k < 4; ++k)
    if (!finishstream(table, in[k], o[k], end[k])) return false;
  return true;
}

// The streams decoded by code compiled twice: for any processor, and for
// those with BMI2, whose shifts by a count in a register take any
// registers; each symbol costs such a shift. Which one runs is settled once.
bool streamsplain(const ZstdHufEntry* table, bool single, std::span<const unsigned char> data,
                  unsigned char* out, std::size_t size) {
  return single ? onestream(table, data, out, size) : fourstreams(table, data, out, size);
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
__attribute__((target("bmi2"))) bool streamsbmi2(const ZstdHufEntry* table, bool single,
                                                 std::span<const unsigned char> data, unsigned char* out,
                                                 std::size_t size) {
  return single ? onestream(table, data, out, size) : fourstreams(table, data, out, size);
}

bool havebmi2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("bmi2");
}

const auto decodestreams = havebmi2() ? streamsbmi2 : streamsplain;
#else
const auto decodestreams = streamsplain;
#endif

// The header's block type, sizes and own length.
struct LiteralsHeader {
  unsigned type = 0;
  unsigned length = 0;  // bytes of the header
  std::size_t size = 0;        // literals regenerated
  std::size_t compressed = 0;  // Huffman types: tree and streams
  bool single = false;         // one stream
};

bool readheader(std::span<const unsigned char> data, LiteralsHeader& h) {
  if (data.empty()) return false;
  const unsigned b0 = data[0];
  h.type = b0 & 3;
  const unsigned format = (b0 >> 2) & 3;
  if (h.type == RAW || h.type == RLE) {
    h.length = format == 1 ? 2 : format == 3 ? 3 : 1;
    if (data.size() < h.length) return false;
    if (h.length == 1) h.size = b0 >> 3;
    else if (h.length == 2) h.size = (b0 >> 4) | (data[1] << 4);
    else h.size = (b0 >> 4) | (data[1] << 4) | (std::size_t{data[2]} << 12);
    return true;
  }
  h.single = format == 0;
  h.length = format <= 1 ? 3 : format == 2 ? 4 : 5;
  if (data.size() < h.length) return false;
  std::uint64_t v = 0;
  for (unsigned i = 0; i < h.length; ++i) v |= std::uint64_t{data[i]} << (8 * i);
  const unsigned width = format <= 1 ? 10 : format == 2 ? 14 : 18;
  const std::uint64_t mask = (std::uint64_t{1} << width) - 1;
  h.size = static_cast<std::size_t>((v >> 4) & mask);
  h.compressed = static_cast<std::size_t>((v >> (4 + width)) & mask);
  return true;
}

}  // namespace

int zstdliterals(ZstdState& zs, std::span<const unsigned char> block, std::size_t& used) {
  LiteralsHeader h;
  if (!readheader(block, h)) return ZSTD_BADDATA;
  if (h.size > zs.blockmax) return ZSTD_BADDATA;
  const std::span<const unsigned char> rest = block.subspan(h.length);
  zs.literals = zs.litbuf;
  zs.literalcount = h.size;
  if (h.type == RAW) {
    if (rest.size() < h.size) return ZSTD_BADDATA;
    std::memcpy(zs.litbuf, rest.data(), h.size);
    used = h.length + h.size;
    return ZSTD_OK;
  }
  if (h.type == RLE) {
    if (rest.empty()) return ZSTD_BADDATA;
    std::memset(zs.litbuf, rest[0], h.size);
    used = h.length + 1;
    return ZSTD_OK;
  }
  if (h.compressed == 0 || rest.size() < h.compressed) return ZSTD_BADDATA;
  std::span<const unsigned char> streams = rest.first(h.compressed);
  if (h.type == COMPRESSED) {
    std::size_t tree = 0;
    const int r = readhuffman(zs, streams, tree);
    if (r != ZSTD_OK) return r;
    streams = streams.subspan(tree);
  } else if (!zs.hashuffman) {
    return ZSTD_BADDATA;
  }
  if (!decodestreams(zs.huffman, h.single, streams, zs.litbuf, h.size)) return ZSTD_BADDATA;
  used = h.length + h.compressed;
  return ZSTD_OK;
}

}  // namespace ravlin
