// Dispatch to the decoders of bzip2, LZMA, Zstandard, xz and PPMd, and
// their results in inflate's terms.
#include "extractor/decompress/methods.h"

#include <algorithm>
#include <new>

#include "common/records.h"
#include "extractor/decompress/bunzip.h"
#include "extractor/decompress/decompressstate.h"
#include "extractor/decompress/inflate.h"
#include "extractor/decompress/lzma.h"
#include "extractor/decompress/lzma2.h"
#include "extractor/decompress/lzmacore.h"
#include "extractor/decompress/lzmastate.h"
#include "extractor/decompress/ppmd.h"
#include "extractor/decompress/xz.h"
#include "extractor/decompress/zstd.h"
#include "extractor/decompress/zstdstate.h"

namespace ravlin {

namespace {

// Makes the state on first use; false when memory is short.
template <typename T>
bool made(std::unique_ptr<T>& state) {
  if (!state) state.reset(new (std::nothrow) T());
  return state != nullptr;
}

int frombunzip(int r) {
  if (r == BUNZIP_OK) return INFLATE_OK;
  return r == BUNZIP_NOMEMORY ? INFLATE_NOMEMORY : INFLATE_BADDATA;
}

int fromlzma(int r) {
  if (r == LZMA_OK) return INFLATE_OK;
  return r == LZMA_NOMEMORY ? INFLATE_NOMEMORY : INFLATE_BADDATA;
}

int fromzstd(int r) {
  if (r == ZSTD_OK) return INFLATE_OK;
  return r == ZSTD_NOMEMORY ? INFLATE_NOMEMORY : INFLATE_BADDATA;
}

int fromppmd(int r) {
  if (r == PPMD_OK) return INFLATE_OK;
  return r == PPMD_NOMEMORY ? INFLATE_NOMEMORY : INFLATE_BADDATA;
}

}  // namespace

MethodDecoders::MethodDecoders() = default;
MethodDecoders::~MethodDecoders() = default;

bool methoddecoded(unsigned method) {
  return method == METHOD_BZIP2 || method == METHOD_LZMA || method == METHOD_XZ || method == METHOD_ZSTD ||
         method == METHOD_PPMD;
}

int decodemethod(MethodDecoders& d, unsigned method, ByteSource& source, ByteSink& sink,
                 std::uint64_t declared, unsigned flags) {
  switch (method) {
    case METHOD_BZIP2:
      if (!made(d.bunzip)) return INFLATE_NOMEMORY;
      return frombunzip(bunzip(*d.bunzip, source, sink, declared));
    case METHOD_LZMA:
      if (!made(d.lzma)) return INFLATE_NOMEMORY;
      return fromlzma(lzmadecode(*d.lzma, source, sink, declared, (flags & FLAG_LZMA_ENDMARKER) != 0));
    case METHOD_XZ:
      if (!made(d.xz)) return INFLATE_NOMEMORY;
      return fromlzma(xzdecode(*d.xz, source, sink, declared));
    case METHOD_ZSTD:
      if (!made(d.zstd)) return INFLATE_NOMEMORY;
      return fromzstd(zstddecode(*d.zstd, source, sink, declared));
    case METHOD_PPMD:
      if (!made(d.ppmd)) return INFLATE_NOMEMORY;
      return fromppmd(ppmddecode(*d.ppmd, source, sink, declared));
    default:
      return INFLATE_BADDATA;
  }
}

// What each decoder allocates for one entry, read from its stream header
// the way the decoder reads it. The sizes mirror the decoders' own rules;
// the tests decode real streams and hold these figures to what the states
// then hold.
namespace {

std::uint64_t little(std::span<const unsigned char> b, std::size_t at, std::size_t n) {
  std::uint64_t v = 0;
  for (std::size_t i = n; i-- > 0;) v = v << 8 | b[at + i];
  return v;
}

// bzip2: three block buffers of one word, one word and one byte per block
// byte, for the longest block that can decode to no more than the declared
// size (every five bytes of a block give at least four).
constexpr std::size_t BUNZIP_BYTES_PER_BLOCKBYTE = 2 * sizeof(std::uint32_t) + 1;

std::size_t bunzipmemory(std::span<const unsigned char> head, std::uint64_t declared) {
  std::uint64_t blockmax = BUNZIP_MAXBLOCK;
  if (head.size() >= 4) {
    const bool stream = head[0] == 'B' && head[1] == 'Z' && head[2] == 'h' && head[3] >= '1' && head[3] <= '9';
    if (!stream) return sizeof(BunzipState);  // refused before any buffer
    blockmax = (std::uint64_t{head[3]} - '0') * BUNZIP_LEVELBLOCK;
  }
  const std::uint64_t bound = declared >= BUNZIP_MAXBLOCK ? BUNZIP_MAXBLOCK : declared + declared / 4 + 4;
  return sizeof(BunzipState) + static_cast<std::size_t>(std::min(bound, blockmax)) * BUNZIP_BYTES_PER_BLOCKBYTE;
}

// The LZMA window: the reach (dictionary capped by the entry) in 4 KiB
// steps and one step more, at least the entry itself up to 1 MiB, and the
// slack behind it.
constexpr std::uint64_t LZMA_GRAIN = 4096;
constexpr std::uint64_t LZMA_FLOOR = 1 << 20;
constexpr std::uint64_t grains(std::uint64_t n) { return (n + LZMA_GRAIN - 1) / LZMA_GRAIN * LZMA_GRAIN; }

std::size_t lzmawindow(std::uint32_t dictsize, std::uint64_t cap) {
  const std::uint64_t reach = std::min<std::uint64_t>(std::max(dictsize, LZMA_MIN_DICTIONARY), cap);
  const std::uint64_t floor = std::min(grains(cap), LZMA_FLOOR);
  return static_cast<std::size_t>(std::max(grains(reach) + LZMA_GRAIN, floor)) + LZMA_WINDOW_SLACK;
}

std::size_t lzmaliterals(unsigned literalbits) {
  return (std::size_t{LZMA_LITERAL_CODER_SIZE} << literalbits) * sizeof(LzmaProb);
}

// Method 14: version, properties size, then lc/lp/pb and the dictionary.
constexpr unsigned LZMA_MOST_LITERAL_BITS = 8 + 4;

std::size_t lzmamemory(std::span<const unsigned char> head, std::uint64_t declared) {
  if (head.size() < LZMA_ZIP_HEADER)
    return sizeof(LzmaState) + lzmawindow(0xFFFFFFFFu, declared) + lzmaliterals(LZMA_MOST_LITERAL_BITS);
  unsigned lc, lp, pb;
  if (little(head, 2, 2) != 5 || !lzmasplitproperties(head[4], lc, lp, pb)) return sizeof(LzmaState);
  const auto dictsize = static_cast<std::uint32_t>(little(head, 5, 4));
  return sizeof(LzmaState) + lzmawindow(dictsize, declared) + lzmaliterals(lc + lp);
}

// xz: the stream header, then the first block's header: its size, flags
// (filter count, optional sizes), the filters with LZMA2's dictionary
// property last. LZMA2 allows lc + lp up to 4, and any filter before it
// stages its output in 64 KiB.
constexpr std::size_t XZ_STREAM_HEADER = 12;
constexpr unsigned XZ_LZMA2_LITERAL_BITS = 4;
constexpr std::size_t XZ_STAGING = 64 * 1024;
constexpr std::uint64_t XZ_LZMA2_FILTER = 0x21;

bool varint(std::span<const unsigned char> b, std::size_t& at, std::size_t end, std::uint64_t& v) {
  v = 0;
  for (unsigned shift = 0; shift < 63 && at < end; shift += 7) {
    const unsigned char c = b[at++];
    v |= std::uint64_t{c & 0x7Fu} << shift;
    if ((c & 0x80) == 0) return true;
  }
  return false;
}

std::size_t xzmemory(std::span<const unsigned char> head, std::uint64_t declared) {
  const std::size_t worst = sizeof(XzState) + lzmawindow(0xFFFFFFFFu, declared) + lzmaliterals(XZ_LZMA2_LITERAL_BITS) +
                            XZ_STAGING;
  if (head.size() <= XZ_STREAM_HEADER) return worst;
  const std::size_t end = XZ_STREAM_HEADER + (std::size_t{head[XZ_STREAM_HEADER]} + 1) * 4;
  if (head[XZ_STREAM_HEADER] == 0 || end > head.size()) return worst;
  std::size_t at = XZ_STREAM_HEADER + 1;
  const unsigned flags = head[at++];
  std::uint64_t cap = declared, v = 0;
  if ((flags & 0x40) && !varint(head, at, end, v)) return worst;
  if ((flags & 0x80)) {
    if (!varint(head, at, end, v)) return worst;
    cap = std::min(cap, v);
  }
  const unsigned filters = (flags & 3) + 1;
  std::uint64_t id = 0, size = 0;
  for (unsigned i = 0; i < filters; ++i) {
    if (!varint(head, at, end, id) || !varint(head, at, end, size) || size > end - at) return worst;
    at += static_cast<std::size_t>(size);
  }
  if (id != XZ_LZMA2_FILTER || size != 1) return worst;
  std::uint32_t dictsize;
  if (!lzma2dictionary(head[at - 1], dictsize)) return sizeof(XzState);
  return sizeof(XzState) + lzmawindow(dictsize, cap) + lzmaliterals(XZ_LZMA2_LITERAL_BITS) +
         (filters > 1 ? XZ_STAGING : 0);
}

// Zstandard: the first frame's window, capped by its content size or the
// declared size, and two of the frame's blocks behind it to decode into
// (the window is a ring of laps that never grows past that).
constexpr std::uint32_t ZSTD_FRAME_MAGIC = 0xFD2FB528;
constexpr std::uint64_t ZSTD_ROOM_BLOCKS = 2;
constexpr unsigned ZSTD_MIN_WINDOW_LOG = 10;

std::size_t zstdwindow(std::uint64_t window, std::uint64_t most) {
  const std::uint64_t keep = std::min(window, most);
  const std::uint64_t room = ZSTD_ROOM_BLOCKS * (std::min<std::uint64_t>(window, ZSTD_BLOCK_MAX) + ZSTD_SLACK);
  return static_cast<std::size_t>(std::min(most, keep + room)) + ZSTD_SLACK;
}

std::size_t zstdmemory(std::span<const unsigned char> head, std::uint64_t declared) {
  const std::size_t worst = sizeof(ZstdState) + zstdwindow(std::min(declared, ZSTD_WINDOW_MAX), declared);
  if (head.size() < 5 || little(head, 0, 4) != ZSTD_FRAME_MAGIC) return worst;
  const unsigned desc = head[4];
  if (desc & 0x08) return sizeof(ZstdState);
  const bool single = (desc & 0x20) != 0;
  constexpr unsigned didsizes[4] = {0, 1, 2, 4};
  constexpr unsigned fcssizes[4] = {0, 2, 4, 8};
  const unsigned didsize = didsizes[desc & 3];
  const unsigned fcssize = (desc >> 6) == 0 && single ? 1 : fcssizes[desc >> 6];
  std::size_t at = 5;
  if (head.size() < at + (single ? 0 : 1) + didsize + fcssize) return worst;
  std::uint64_t window = 0;
  if (!single) {
    const std::uint64_t base = std::uint64_t{1} << (ZSTD_MIN_WINDOW_LOG + (head[at] >> 3));
    window = base + base / 8 * (head[at] & 7);
    ++at;
  }
  if (little(head, at, didsize) != 0) return sizeof(ZstdState);
  at += didsize;
  const std::uint64_t content = little(head, at, fcssize) + (fcssize == 2 ? 256 : 0);
  if (single) window = content;
  if (window > ZSTD_WINDOW_MAX || (fcssize != 0 && content > declared)) return sizeof(ZstdState);
  return sizeof(ZstdState) + zstdwindow(window, fcssize != 0 ? content : declared);
}

// PPMd: the model memory the two-byte header states, reserved whole (its
// pages become resident as the model grows into them).
std::size_t ppmdmodel(std::uint32_t memory) { return 4 - (memory & 3) + std::size_t{memory} + PPMD_UNIT; }

std::size_t ppmdmemory(std::span<const unsigned char> head, std::uint64_t declared) {
  if (head.size() < 2) return sizeof(PpmdState) + (declared == 0 ? 0 : ppmdmodel(PPMD_MAX_MEMORY));
  const auto word = static_cast<unsigned>(little(head, 0, 2));
  const unsigned order = (word & 0x0F) + 1;
  if (order < PPMD_MIN_ORDER || (word >> 12) > PPMD_CUT_OFF || declared == 0) return sizeof(PpmdState);
  return sizeof(PpmdState) + ppmdmodel((((word >> 4) & 0xFF) + 1) << 20);
}

std::size_t lzmaheld(const LzmaState& s) {
  return (s.window != nullptr ? s.windowcapacity + LZMA_WINDOW_SLACK : 0) + s.literalcapacity * sizeof(LzmaProb);
}

std::size_t ppmdheld(const PpmdState& s) { return s.model.heap.mem != nullptr ? ppmdmodel(s.model.heap.size) : 0; }

template <typename T>
void trim(std::unique_ptr<T>& state, std::size_t held, std::size_t keep) {
  if (state && held > keep) state.reset();
}

}  // namespace

std::size_t methodmemory(unsigned method, std::span<const unsigned char> head, std::uint64_t declared) {
  switch (method) {
    case METHOD_BZIP2: return bunzipmemory(head, declared);
    case METHOD_LZMA: return lzmamemory(head, declared);
    case METHOD_XZ: return xzmemory(head, declared);
    case METHOD_ZSTD: return zstdmemory(head, declared);
    case METHOD_PPMD: return ppmdmemory(head, declared);
    case METHOD_DEFLATED:
    case METHOD_ENHDEFLATED: return sizeof(InflateState);
    case METHOD_IMPLODED: return sizeof(ExplodeState);
    default: return 0;
  }
}

std::size_t methodretained(const MethodDecoders& d) {
  std::size_t n = 0;
  if (d.bunzip) n += d.bunzip->capacity * BUNZIP_BYTES_PER_BLOCKBYTE;
  if (d.lzma) n += lzmaheld(*d.lzma);
  if (d.xz) n += lzmaheld(d.xz->lzma2.lzma) + d.xz->stagingsize;
  if (d.zstd) n += d.zstd->capacity;
  if (d.ppmd) n += ppmdheld(*d.ppmd);
  return n;
}

void methodtrim(MethodDecoders& d, std::size_t keep) {
  trim(d.bunzip, d.bunzip ? d.bunzip->capacity * BUNZIP_BYTES_PER_BLOCKBYTE : 0, keep);
  trim(d.lzma, d.lzma ? lzmaheld(*d.lzma) : 0, keep);
  trim(d.xz, d.xz ? lzmaheld(d.xz->lzma2.lzma) + d.xz->stagingsize : 0, keep);
  trim(d.zstd, d.zstd ? d.zstd->capacity : 0, keep);
  trim(d.ppmd, d.ppmd ? ppmdheld(*d.ppmd) : 0, keep);
}

const char* methodverb(unsigned method) {
  switch (method) {
    case METHOD_BZIP2: return "bunzip";
    case METHOD_LZMA: return "unlzma";
    case METHOD_XZ: return "unxz";
    case METHOD_ZSTD: return "unzstd";
    case METHOD_PPMD: return "unppmd";
    case METHOD_IMPLODED: return "explode";
    case METHOD_STORED: return "extract";
    default: return "inflate";
  }
}

}  // namespace ravlin
