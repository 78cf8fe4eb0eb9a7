// bzip2 streams: "BZh" and the level digit (the block size in units of
// 100000 bytes), then blocks, each opening with a 48-bit magic and its
// 32-bit CRC, then a 48-bit end magic and the stream's CRC, the block CRCs
// combined in order; the stream is padded to a byte. Several streams may
// follow one another, as concatenating compressed files makes them.
//
// Randomised blocks, which only encoders of the 1990s wrote, are refused
// with their own result: undoing them takes a table of pseudo-random gaps
// that no current encoder uses.
#include "extractor/decompress/bunzip.h"

#include <new>

#include "extractor/decompress/bunzipblock.h"

namespace ravlin {

namespace {

constexpr std::uint64_t BLOCKMAGIC = 0x314159265359;
constexpr std::uint64_t ENDMAGIC = 0x177245385090;
constexpr unsigned MAGICBITS = 48;

// The longest block that can decode to no more than size bytes: every
// five bytes of a block give at least four.
std::uint64_t blockbound(std::uint64_t size) {
  if (size >= BUNZIP_MAXBLOCK) return BUNZIP_MAXBLOCK;
  return size + size / 4 + 4;
}

// Buffers for blocks of up to st.blockcap bytes.
int reserve(BunzipState& st) {
  if (st.capacity >= st.blockcap) return BUNZIP_OK;
  const std::size_t n = st.blockcap;
  st.forward.reset();
  st.backward.reset();
  st.bytes.reset();
  st.capacity = 0;
  st.forward.reset(new (std::nothrow) std::uint32_t[n]);
  st.backward.reset(new (std::nothrow) std::uint32_t[n]);
  st.bytes.reset(new (std::nothrow) unsigned char[n]);
  if (!st.forward || !st.backward || !st.bytes) return BUNZIP_NOMEMORY;
  st.capacity = n;
  return BUNZIP_OK;
}

// "BZh" and the level digit, byte by byte so that bytes which are no
// stream are bad data however few there are.
int readheader(BunzipState& st, BzBits& bits) {
  static constexpr unsigned char magic[3] = {'B', 'Z', 'h'};
  for (unsigned char expected : magic) {
    std::uint32_t byte;
    if (!bits.get(8, byte)) return BUNZIP_TRUNCATED;
    if (byte != expected) return BUNZIP_BADDATA;
  }
  std::uint32_t level;
  if (!bits.get(8, level)) return BUNZIP_TRUNCATED;
  if (level < '1' || level > '9') return BUNZIP_BADDATA;
  st.blockmax = (level - '0') * BUNZIP_LEVELBLOCK;
  const std::uint64_t bound = blockbound(st.limit - st.produced);
  st.blockcap = static_cast<std::uint32_t>(bound < st.blockmax ? bound : st.blockmax);
  return reserve(st);
}

// One block after its magic: decoded, output, checked against its CRC,
// which is folded into the stream's.
int decodeblock(BunzipState& st, BzBits& bits, std::uint32_t& combined) {
  std::uint32_t stored;
  if (!bits.get(32, stored)) return BUNZIP_TRUNCATED;
  int r = readblock(st, bits);
  if (r != BUNZIP_OK) return r;
  unsortblock(st);
  std::uint32_t crc;
  r = emitblock(st, crc);
  if (r != BUNZIP_OK) return r;
  if (crc != stored) return BUNZIP_BADBLOCKCRC;
  combined = (combined << 1 | combined >> 31) ^ crc;
  return BUNZIP_OK;
}

int decodestream(BunzipState& st, BzBits& bits) {
  int r = readheader(st, bits);
  if (r != BUNZIP_OK) return r;
  std::uint32_t combined = 0;
  for (;;) {
    std::uint32_t high, low;
    if (!bits.get(MAGICBITS / 2, high) || !bits.get(MAGICBITS / 2, low)) return BUNZIP_TRUNCATED;
    const std::uint64_t magic = std::uint64_t{high} << (MAGICBITS / 2) | low;
    if (magic == ENDMAGIC) break;
    if (magic != BLOCKMAGIC) return BUNZIP_BADDATA;
    r = decodeblock(st, bits, combined);
    if (r != BUNZIP_OK) return r;
  }
  std::uint32_t stored;
  if (!bits.get(32, stored)) return BUNZIP_TRUNCATED;
  if (stored != combined) return BUNZIP_BADSTREAMCRC;
  bits.align();
  return BUNZIP_OK;
}

}  // namespace

int bunzip(BunzipState& st, ByteSource& source, ByteSink& sink, std::uint64_t declaredsize) {
  st.source = &source;
  st.sink = &sink;
  st.produced = 0;
  st.limit = declaredsize;
  st.outpos = 0;
  BzBits bits{0, 0, source};
  int r;
  do {
    r = decodestream(st, bits);
  } while (r == BUNZIP_OK && bits.need(8));
  st.bitbuf = bits.buf;
  st.bitcount = bits.count;
  st.source = nullptr;
  st.sink = nullptr;
  return r;
}

}  // namespace ravlin
