// One .xz block: its header (size, flags, the optional sizes, the filter
// chain, null padding, CRC-32), its LZMA2 data through the chain to the
// sink with the check computed on the way, the block padding and the
// check. The block's sizes go into a running hash that the index must
// match.
#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

#include "common/crc32.h"
#include "common/crc64.h"
#include "extractor/decompress/lzma2.h"
#include "extractor/decompress/xz.h"
#include "extractor/decompress/xzfilters.h"
#include "extractor/decompress/xzreading.h"

namespace ravlin::xzreading {

namespace {

constexpr unsigned FLAG_FILTERS = 0x03;
constexpr unsigned FLAG_RESERVED = 0x3C;
constexpr unsigned FLAG_COMPRESSED_SIZE = 0x40;
constexpr unsigned FLAG_UNCOMPRESSED_SIZE = 0x80;
constexpr std::size_t MAX_HEADER = 1024;
constexpr std::size_t STAGING = 64 * 1024;

struct BlockHeader {
  std::uint64_t compressed = std::numeric_limits<std::uint64_t>::max();  // max: not given
  std::uint64_t uncompressed = std::numeric_limits<std::uint64_t>::max();
  unsigned lzma2property = 0;
};

// The filter flags: converters and delta first (filters[0] nearest the
// output), LZMA2 last.
int readfilters(XzState& s, std::span<const unsigned char> h, std::size_t& pos, unsigned count, BlockHeader& bh) {
  s.filtercount = 0;
  for (unsigned k = 0; k < count; ++k) {
    std::uint64_t id, size;
    if (!varint(h, pos, id) || !varint(h, pos, size) || size > h.size() - pos) return LZMA_BADDATA;
    const unsigned char* props = h.data() + pos;
    pos += static_cast<std::size_t>(size);
    const bool last = k + 1 == count;
    if (id == XZ_FILTER_LZMA2) {
      if (!last || size != 1) return LZMA_BADDATA;
      bh.lzma2property = props[0];
      continue;
    }
    if (last) return LZMA_UNSUPPORTED;  // only LZMA2 ends a chain here
    const int r = xzfiltersetup(s.filters[s.filtercount], id, props, static_cast<std::size_t>(size));
    if (r != LZMA_OK) return r;
    ++s.filtercount;
  }
  return LZMA_OK;
}

int readheader(XzState& s, Reader& rd, unsigned first, BlockHeader& bh, std::size_t& headersize) {
  unsigned char h[MAX_HEADER];
  headersize = (first + 1) * 4;
  h[0] = static_cast<unsigned char>(first);
  if (!rd.bytes(h + 1, headersize - 1)) return LZMA_TRUNCATED;
  const std::size_t end = headersize - 4;
  if (crcupdate(0, h, end) != le32(h + end)) return LZMA_BADDATA;
  const unsigned flags = h[1];
  if (flags & FLAG_RESERVED) return LZMA_UNSUPPORTED;
  const std::span<const unsigned char> fields(h, end);
  std::size_t pos = 2;
  if ((flags & FLAG_COMPRESSED_SIZE) && (!varint(fields, pos, bh.compressed) || bh.compressed == 0))
    return LZMA_BADDATA;
  if ((flags & FLAG_UNCOMPRESSED_SIZE) && !varint(fields, pos, bh.uncompressed)) return LZMA_BADDATA;
  const int r = readfilters(s, fields, pos, (flags & FLAG_FILTERS) + 1, bh);
  if (r != LZMA_OK) return r;
  for (; pos < end; ++pos)
    if (h[pos] != 0) return LZMA_UNSUPPORTED;  // a field this reader does not know
  return LZMA_OK;
}

// Output of the chain's last step: the check, the counts, the sink.
void emit(XzState& s, std::span<const unsigned char> data) {
  if (data.empty()) return;
  switch (s.checktype) {
    case XZ_CHECK_CRC32: s.crc32 = crcupdate(s.crc32, data); break;
    case XZ_CHECK_CRC64: s.crc64 = crc64update(s.crc64, data); break;
    case XZ_CHECK_SHA256: sha256update(s.sha, data); break;
    default: break;
  }
  s.blockoutput += data.size();
  s.produced += data.size();
  s.sink->put(data);
}

// Runs the staged bytes through the chain, from the filter next to LZMA2
// to the one next to the output; at the end of the block the bytes a
// converter held back pass as they are.
void runchain(XzState& s, bool final) {
  std::size_t limit = s.staged;
  for (unsigned j = s.filtercount; j-- > 0;) {
    XzFilter& f = s.filters[j];
    f.ready += xzfilterrun(f, s.staging + f.ready, limit - f.ready);
    if (final) f.ready = limit;
    limit = f.ready;
  }
  emit(s, {s.staging, limit});
  std::memmove(s.staging, s.staging + limit, s.staged - limit);
  s.staged -= limit;
  for (unsigned j = 0; j < s.filtercount; ++j) s.filters[j].ready -= limit;
}

void blockwrite(ByteSink& sink, std::span<const unsigned char> data) {
  XzState& s = *static_cast<XzState*>(sink.context);
  if (s.filtercount == 0) {
    emit(s, data);
    return;
  }
  while (!data.empty()) {
    const std::size_t take = std::min(data.size(), s.stagingsize - s.staged);
    std::memcpy(s.staging + s.staged, data.data(), take);
    s.staged += take;
    data = data.subspan(take);
    runchain(s, false);
  }
}

int preparechain(XzState& s) {
  s.staged = 0;
  if (s.filtercount == 0 || s.staging != nullptr) return LZMA_OK;
  s.staging = new (std::nothrow) unsigned char[STAGING];
  if (s.staging == nullptr) return LZMA_NOMEMORY;
  s.stagingsize = STAGING;
  return LZMA_OK;
}

void startcheck(XzState& s) {
  s.crc32 = 0;
  s.crc64 = 0;
  sha256start(s.sha);
  s.blockoutput = 0;
}

// The stored check against the computed one.
int readcheck(XzState& s, Reader& rd) {
  unsigned char stored[64], computed[64] = {};
  const unsigned size = checksize(s.checktype);
  if (!rd.bytes(stored, size)) return LZMA_TRUNCATED;
  switch (s.checktype) {
    case XZ_CHECK_CRC32:
      for (unsigned i = 0; i < 4; ++i) computed[i] = static_cast<unsigned char>(s.crc32 >> (8 * i));
      break;
    case XZ_CHECK_CRC64:
      for (unsigned i = 0; i < 8; ++i) computed[i] = static_cast<unsigned char>(s.crc64 >> (8 * i));
      break;
    case XZ_CHECK_SHA256: sha256finish(s.sha, computed); break;
    default: break;
  }
  return std::memcmp(stored, computed, size) == 0 ? LZMA_OK : LZMA_BADCHECK;
}

int readpadding(Reader& rd, std::uint64_t size) {
  for (; size % 4 != 0; ++size) {
    const int b = rd.byte();
    if (b < 0) return LZMA_TRUNCATED;
    if (b != 0) return LZMA_BADDATA;
  }
  return LZMA_OK;
}

void recordblock(XzState& s, std::uint64_t unpadded) {
  unsigned char record[2 * VARINT_MAX];
  unsigned n = putvarint(record, unpadded);
  n += putvarint(record + n, s.blockoutput);
  sha256update(s.blockrecords, {record, n});
  ++s.blockcount;
}

}  // namespace

int block(XzState& s, Reader& rd, unsigned first) {
  BlockHeader bh;
  std::size_t headersize;
  int r = readheader(s, rd, first, bh, headersize);
  if (r == LZMA_OK) r = preparechain(s);
  const std::uint64_t allowed = std::min(s.allowed - s.produced, bh.uncompressed);
  if (r == LZMA_OK) r = lzma2start(s.lzma2, bh.lzma2property, allowed);
  if (r != LZMA_OK) return r;
  startcheck(s);
  ByteSink chain{blockwrite, &s};
  r = lzma2decode(s.lzma2, rd.source, chain, allowed, bh.compressed);
  // Output beyond the block's own declared size is the block's fault.
  if (r == LZMA_TOOLONG && allowed == bh.uncompressed && bh.uncompressed < s.allowed - s.produced) r = LZMA_BADDATA;
  if (r != LZMA_OK) return r;
  if (s.filtercount > 0) runchain(s, true);
  const std::uint64_t consumed = s.lzma2.consumed;
  const bool givensize = bh.compressed != std::numeric_limits<std::uint64_t>::max();
  const bool givenout = bh.uncompressed != std::numeric_limits<std::uint64_t>::max();
  if ((givensize && consumed != bh.compressed) || (givenout && s.blockoutput != bh.uncompressed))
    return LZMA_BADDATA;
  r = readpadding(rd, headersize + consumed);
  if (r == LZMA_OK) r = readcheck(s, rd);
  if (r == LZMA_OK) recordblock(s, headersize + consumed + checksize(s.checktype));
  return r;
}

}  // namespace ravlin::xzreading
