// The .xz streams of an entry: header, blocks until the index indicator,
// the index checked against the blocks, the footer checked against the
// header and the index, then null padding in fours and perhaps another
// stream.
#include "extractor/decompress/xz.h"

#include <cstring>

#include "common/crc32.h"
#include "extractor/decompress/xzreading.h"

namespace ravlin {

namespace {

using xzreading::Reader;

constexpr unsigned char HEADER_MAGIC[6] = {0xFD, '7', 'z', 'X', 'Z', 0x00};
constexpr unsigned char FOOTER_MAGIC[2] = {'Y', 'Z'};
constexpr unsigned STREAM_HEADER = 12;
constexpr unsigned STREAM_FOOTER = 12;
constexpr unsigned INDEX_INDICATOR = 0x00;

// The stream header, its first byte already read; the stream flags into flags.
int readstreamheader(XzState& s, Reader& rd, unsigned first, unsigned char flags[2]) {
  unsigned char h[STREAM_HEADER];
  h[0] = static_cast<unsigned char>(first);
  if (!rd.bytes(h + 1, STREAM_HEADER - 1)) return LZMA_TRUNCATED;
  if (std::memcmp(h, HEADER_MAGIC, sizeof HEADER_MAGIC) != 0) return LZMA_BADDATA;
  if (crcupdate(0, h + 6, 2) != xzreading::le32(h + 8)) return LZMA_BADDATA;
  if (h[6] != 0 || (h[7] & 0xF0) != 0) return LZMA_UNSUPPORTED;
  if (!xzreading::checksupported(h[7])) return LZMA_UNSUPPORTED;
  flags[0] = h[6];
  flags[1] = h[7];
  s.checktype = h[7];
  return LZMA_OK;
}

// The index after its indicator: as many records as blocks, hashing to
// the same as the blocks' sizes, then padding and its CRC-32. Its size
// (indicator to CRC) into size.
int readindex(XzState& s, Reader& rd, std::uint64_t& size) {
  std::uint64_t count;
  if (!rd.varint(count)) return rd.overrun ? LZMA_TRUNCATED : LZMA_BADDATA;
  if (count != s.blockcount) return LZMA_BADDATA;
  Sha256 listed;
  sha256start(listed);
  for (std::uint64_t i = 0; i < count; ++i) {
    std::uint64_t unpadded, uncompressed;
    if (!rd.varint(unpadded) || !rd.varint(uncompressed)) return rd.overrun ? LZMA_TRUNCATED : LZMA_BADDATA;
    unsigned char record[2 * xzreading::VARINT_MAX];
    unsigned n = xzreading::putvarint(record, unpadded);
    n += xzreading::putvarint(record + n, uncompressed);
    sha256update(listed, {record, n});
  }
  while (rd.count % 4 != 0) {
    const int b = rd.byte();
    if (b < 0) return LZMA_TRUNCATED;
    if (b != 0) return LZMA_BADDATA;
  }
  const std::uint32_t crc = rd.crc;
  unsigned char stored[4];
  if (!rd.bytes(stored, 4)) return LZMA_TRUNCATED;
  if (xzreading::le32(stored) != crc) return LZMA_BADDATA;
  unsigned char fromblocks[32], fromindex[32];
  sha256finish(s.blockrecords, fromblocks);
  sha256finish(listed, fromindex);
  if (std::memcmp(fromblocks, fromindex, 32) != 0) return LZMA_BADDATA;
  size = rd.count;
  return LZMA_OK;
}

int readfooter(Reader& rd, const unsigned char flags[2], std::uint64_t indexsize) {
  unsigned char f[STREAM_FOOTER];
  if (!rd.bytes(f, STREAM_FOOTER)) return LZMA_TRUNCATED;
  if (std::memcmp(f + 10, FOOTER_MAGIC, 2) != 0) return LZMA_BADDATA;
  if (crcupdate(0, f + 4, 6) != xzreading::le32(f)) return LZMA_BADDATA;
  if ((std::uint64_t{xzreading::le32(f + 4)} + 1) * 4 != indexsize) return LZMA_BADDATA;
  if (f[8] != flags[0] || f[9] != flags[1]) return LZMA_BADDATA;
  return LZMA_OK;
}

// One stream from its first byte on.
int readstream(XzState& s, Reader& rd, unsigned first) {
  unsigned char flags[2];
  int r = readstreamheader(s, rd, first, flags);
  if (r != LZMA_OK) return r;
  s.blockcount = 0;
  sha256start(s.blockrecords);
  while (true) {
    rd.restart();
    const int b = rd.byte();
    if (b < 0) return LZMA_TRUNCATED;
    if (b == INDEX_INDICATOR) break;
    r = xzreading::block(s, rd, static_cast<unsigned>(b));
    if (r != LZMA_OK) return r;
  }
  std::uint64_t indexsize;
  r = readindex(s, rd, indexsize);
  if (r == LZMA_OK) r = readfooter(rd, flags, indexsize);
  return r;
}

}  // namespace

XzState::~XzState() { delete[] staging; }

int xzdecode(XzState& s, ByteSource& source, ByteSink& sink, std::uint64_t size) {
  s.allowed = size;
  s.produced = 0;
  s.sink = &sink;
  Reader rd{source};
  int first = rd.byte();
  if (first < 0) return LZMA_TRUNCATED;
  while (true) {
    const int r = readstream(s, rd, static_cast<unsigned>(first));
    if (r != LZMA_OK) return r;
    // Null padding in fours, then the end of the data or another stream.
    std::uint64_t zeros = 0;
    while ((first = rd.byte()) == 0) ++zeros;
    if (zeros % 4 != 0) return LZMA_BADDATA;
    if (first < 0) return LZMA_OK;
  }
}

std::uint64_t xzproduced(const XzState& s) { return s.produced; }

}  // namespace ravlin
