// Zstandard frames: the frame header, the blocks one after the other into
// the output window, the content checksum, and skippable frames between.
//
// The window is a ring. It starts small and grows as output comes, up to
// what the frame may need (its window, capped by the content size and the
// bytes the entry may still produce) plus a room; a block that no longer
// fits before the end starts a new lap at the buffer's front, and matches
// reaching back further than the lap's start take their bytes from the
// previous lap's tail. The room is two blocks and their slack, so the tail a
// block reads is never the part it writes over: memory is the history and
// a fixed room, and no byte is moved. Output is handed to the sink every
// HANDOVER bytes, at the end of each lap and at the end of each frame.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "extractor/decompress/zstd.h"
#include "extractor/decompress/zstdblock.h"

namespace ravlin {

namespace {

constexpr std::uint32_t FRAME_MAGIC = 0xFD2FB528;
constexpr std::uint32_t SKIPPABLE_MAGIC = 0x184D2A50;  // and the 15 after it
constexpr std::uint32_t SKIPPABLE_MASK = 0xFFFFFFF0;
constexpr unsigned MIN_WINDOW_LOG = 10;
constexpr std::size_t HANDOVER = 256 * 1024;
// Room after the history, in blocks of the frame and their slack: a lap
// then ends more than a block and its slack past the history the next lap
// still needs, whatever the block at which it ends.
constexpr std::size_t ROOM_BLOCKS = 2;
constexpr std::size_t FIRST_CAPACITY = 256 * 1024;
// A window larger than this is released at the start of a call.
constexpr std::size_t KEEP_CAPACITY = 64u << 20;

enum BlockType { RAW = 0, RLE = 1, COMPRESSED = 2 };

// Source reading. A run that is all in view is used in place.
bool readinto(ByteSource& src, unsigned char* dst, std::size_t n) {
  while (n > 0) {
    if (src.avail == 0 && !src.more()) return false;
    const std::size_t take = std::min(n, src.avail);
    std::memcpy(dst, src.next, take);
    src.next += take;
    src.avail -= take;
    dst += take;
    n -= take;
  }
  return true;
}

const unsigned char* view(ByteSource& src, std::size_t n, unsigned char* buffer) {
  if (src.avail == 0) src.more();
  if (src.avail >= n) {
    const unsigned char* p = src.next;
    src.next += n;
    src.avail -= n;
    return p;
  }
  return readinto(src, buffer, n) ? buffer : nullptr;
}

bool skip(ByteSource& src, std::uint64_t n) {
  while (n > 0) {
    if (src.avail == 0 && !src.more()) return false;
    const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(n, src.avail));
    src.next += take;
    src.avail -= take;
    n -= take;
  }
  return true;
}

bool atend(ByteSource& src) { return src.avail == 0 && !src.more(); }

std::uint64_t little(const unsigned char* p, unsigned n) {
  std::uint64_t v = 0;
  for (unsigned i = 0; i < n; ++i) v |= std::uint64_t{p[i]} << (8 * i);
  return v;
}

void handover(ZstdState& zs) {
  if (zs.pos > zs.handed) zs.sink->put({zs.window + zs.handed, zs.pos - zs.handed});
  zs.handed = zs.pos;
}

// Makes room for n more bytes and the slack after the write position:
// grows the window, or at its limit starts a new lap.
int makeroom(ZstdState& zs, std::size_t n) {
  const std::size_t need = zs.pos + n + ZSTD_SLACK;
  if (need <= zs.capacity) return ZSTD_OK;
  if (zs.capacity < zs.windowlimit) {
    // A lap only ends at the limit: one ended earlier would leave less of
    // a tail than the next lap reads.
    std::size_t grown = std::max({zs.capacity * 2, need, FIRST_CAPACITY});
    grown = std::min(grown, zs.windowlimit);
    void* p = std::realloc(zs.window, grown);
    if (p == nullptr) return ZSTD_NOMEMORY;
    zs.window = static_cast<unsigned char*>(p);
    zs.capacity = grown;
    if (grown >= need) return ZSTD_OK;
  }
  handover(zs);
  zs.prevend = zs.pos;
  zs.pos = zs.handed = 0;
  return n + ZSTD_SLACK <= zs.capacity ? ZSTD_OK : ZSTD_NOMEMORY;
}

struct FrameHeader {
  std::uint64_t window = 0;
  std::uint64_t contentsize = 0;
  bool hascontentsize = false;
  bool checksum = false;
};

int readframeheader(ByteSource& src, FrameHeader& fh) {
  unsigned char b[14];
  if (!readinto(src, b, 1)) return ZSTD_TRUNCATED;
  const unsigned desc = b[0];
  if (desc & 0x08) return ZSTD_BADDATA;  // the reserved bit
  const bool single = (desc & 0x20) != 0;
  const unsigned fcsflag = desc >> 6;
  constexpr unsigned didsizes[4] = {0, 1, 2, 4};
  constexpr unsigned fcssizes[4] = {0, 2, 4, 8};
  const unsigned didsize = didsizes[desc & 3];
  const unsigned fcssize = fcsflag == 0 && single ? 1 : fcssizes[fcsflag];
  const unsigned length = (single ? 0 : 1) + didsize + fcssize;
  if (!readinto(src, b, length)) return ZSTD_TRUNCATED;
  const unsigned char* p = b;
  if (!single) {
    const unsigned log = MIN_WINDOW_LOG + (p[0] >> 3);
    const std::uint64_t base = std::uint64_t{1} << log;
    fh.window = base + (base / 8) * (p[0] & 7);
    ++p;
  }
  if (little(p, didsize) != 0) return ZSTD_DICTIONARY;
  p += didsize;
  fh.hascontentsize = fcssize != 0;
  fh.contentsize = little(p, fcssize) + (fcssize == 2 ? 256 : 0);
  if (single) fh.window = fh.contentsize;
  fh.checksum = (desc & 0x04) != 0;
  return ZSTD_OK;
}

// Sets the frame's bounds and the window's limits.
int startframe(ZstdState& zs, const FrameHeader& fh) {
  if (fh.window > ZSTD_WINDOW_MAX) return ZSTD_WINDOW;
  const std::uint64_t left = zs.declared - zs.produced;
  if (fh.hascontentsize && fh.contentsize > left) return ZSTD_TOOBIG;
  zs.windowsize = fh.window;
  zs.hascontentsize = fh.hascontentsize;
  zs.contentsize = fh.contentsize;
  zs.haschecksum = fh.checksum;
  zs.frameproduced = 0;
  zs.blockmax = static_cast<std::size_t>(std::min<std::uint64_t>(fh.window, ZSTD_BLOCK_MAX));
  const std::uint64_t most = fh.hascontentsize ? fh.contentsize : left;
  zs.keep = static_cast<std::size_t>(std::min(fh.window, most));
  const std::size_t room = ROOM_BLOCKS * (zs.blockmax + ZSTD_SLACK);
  zs.windowlimit = most <= zs.keep + room ? static_cast<std::size_t>(most) + ZSTD_SLACK
                                          : zs.keep + room + ZSTD_SLACK;
  zs.pos = zs.handed = zs.prevend = 0;
  zs.hashuffman = false;
  zs.lltable.valid = zs.mltable.valid = zs.oftable.valid = false;
  zs.repeats[0] = 1, zs.repeats[1] = 4, zs.repeats[2] = 8;
  if (zs.haschecksum) xxh64start(zs.checksum);
  return ZSTD_OK;
}

// The most the next block may produce, and the result for going past it.
std::size_t blocklimit(const ZstdState& zs, int& beyond) {
  std::uint64_t limit = zs.blockmax;
  beyond = ZSTD_BADDATA;
  const std::uint64_t left = zs.declared - zs.produced;
  if (zs.hascontentsize) limit = std::min(limit, zs.contentsize - zs.frameproduced);
  if (left < limit) {
    limit = left;
    beyond = ZSTD_TOOBIG;
  }
  return static_cast<std::size_t>(limit);
}

int compressedblock(ZstdState& zs, std::size_t size, std::size_t limit, std::size_t& written) {
  if (size == 0) return ZSTD_BADDATA;
  const unsigned char* p = view(*zs.source, size, zs.blockbuf);
  if (p == nullptr) return ZSTD_TRUNCATED;
  const std::span<const unsigned char> block{p, size};
  std::size_t used = 0;
  int r = zstdliterals(zs, block, used);
  if (r != ZSTD_OK) return r;
  r = makeroom(zs, limit);
  if (r != ZSTD_OK) return r;
  return zstdsequences(zs, block.subspan(used), zs.pos, limit, written);
}

int block(ZstdState& zs, bool& last) {
  unsigned char h[3];
  if (!readinto(*zs.source, h, 3)) return ZSTD_TRUNCATED;
  const std::uint32_t header = static_cast<std::uint32_t>(little(h, 3));
  last = (header & 1) != 0;
  const unsigned type = (header >> 1) & 3;
  const std::size_t size = header >> 3;
  if (size > zs.blockmax) return ZSTD_BADDATA;
  int beyond = ZSTD_BADDATA;
  const std::size_t limit = blocklimit(zs, beyond);
  std::size_t written = 0;
  int r;
  switch (type) {
    case RAW:
    case RLE: {
      if (size > limit) return beyond;
      r = makeroom(zs, size);
      if (r != ZSTD_OK) return r;
      unsigned char* out = zs.window + zs.pos;
      if (type == RAW) {
        if (!readinto(*zs.source, out, size)) return ZSTD_TRUNCATED;
      } else {
        unsigned char c;
        if (!readinto(*zs.source, &c, 1)) return ZSTD_TRUNCATED;
        std::memset(out, c, size);
      }
      written = size;
      break;
    }
    case COMPRESSED:
      r = compressedblock(zs, size, limit, written);
      if (r == ZSTD_TOOBIG) return beyond;
      if (r != ZSTD_OK) return r;
      break;
    default:
      return ZSTD_BADDATA;
  }
  if (zs.haschecksum) xxh64update(zs.checksum, {zs.window + zs.pos, written});
  zs.pos += written;
  zs.frameproduced += written;
  zs.produced += written;
  if (zs.pos - zs.handed >= HANDOVER) handover(zs);
  return ZSTD_OK;
}

int frame(ZstdState& zs) {
  FrameHeader fh;
  int r = readframeheader(*zs.source, fh);
  if (r != ZSTD_OK) return r;
  r = startframe(zs, fh);
  if (r != ZSTD_OK) return r;
  for (bool last = false; !last;) {
    r = block(zs, last);
    if (r != ZSTD_OK) {
      handover(zs);
      return r;
    }
  }
  handover(zs);
  if (zs.hascontentsize && zs.frameproduced != zs.contentsize) return ZSTD_BADDATA;
  if (zs.haschecksum) {
    unsigned char c[4];
    if (!readinto(*zs.source, c, 4)) return ZSTD_TRUNCATED;
    const std::uint32_t want = static_cast<std::uint32_t>(little(c, 4));
    if (want != static_cast<std::uint32_t>(xxh64digest(zs.checksum))) return ZSTD_CHECKSUM;
  }
  return ZSTD_OK;
}

}  // namespace

ZstdState::~ZstdState() { std::free(window); }

int zstddecode(ZstdState& zs, ByteSource& source, ByteSink& sink, std::uint64_t declaredsize) {
  zs.source = &source;
  zs.sink = &sink;
  zs.produced = 0;
  zs.declared = declaredsize;
  if (zs.capacity > KEEP_CAPACITY) {
    std::free(zs.window);
    zs.window = nullptr;
    zs.capacity = 0;
  }
  while (!atend(source)) {
    unsigned char m[4];
    if (!readinto(source, m, 4)) return ZSTD_TRUNCATED;
    const std::uint32_t magic = static_cast<std::uint32_t>(little(m, 4));
    int r;
    if (magic == FRAME_MAGIC) {
      r = frame(zs);
    } else if ((magic & SKIPPABLE_MASK) == SKIPPABLE_MAGIC) {
      unsigned char s[4];
      r = readinto(source, s, 4) && skip(source, little(s, 4)) ? ZSTD_OK : ZSTD_TRUNCATED;
    } else {
      r = ZSTD_BADDATA;
    }
    if (r != ZSTD_OK) return r;
  }
  return ZSTD_OK;
}

}  // namespace ravlin
