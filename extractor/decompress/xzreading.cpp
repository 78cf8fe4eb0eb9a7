// The container's byte reader and integers.
#include "extractor/decompress/xzreading.h"

#include "common/crc32.h"
#include "extractor/decompress/xz.h"

namespace ravlin::xzreading {

int Reader::byte() {
  if (source.avail == 0 && !source.more()) {
    overrun = true;
    return -1;
  }
  const unsigned char b = *source.next++;
  --source.avail;
  crc = crcupdate(crc, &b, 1);
  ++count;
  return b;
}

// Copies in pieces as the source refills: 10 bytes with 4 in view take 4, then up to 6. On failure
// the bytes already copied stay consumed and counted in crc and count.
bool Reader::bytes(unsigned char* out, std::size_t n) {
  while (n > 0) {
    if (source.avail == 0 && !source.more()) {
      overrun = true;
      return false;
    }
    const std::size_t take = n < source.avail ? n : source.avail;
    crc = crcupdate(crc, source.next, take);
    for (std::size_t i = 0; i < take; ++i) out[i] = source.next[i];
    source.next += take;
    source.avail -= take;
    count += take;
    out += take;
    n -= take;
  }
  return true;
}

bool Reader::varint(std::uint64_t& value) {
  value = 0;
  // Nine bytes carry 63 bits; a ninth with its continuation bit still set ends the loop and fails.
  for (unsigned i = 0; i < VARINT_MAX; ++i) {
    const int b = byte();
    if (b < 0) return false;
    // A continuation that adds only zero bits would be a second spelling.
    if (i > 0 && b == 0) return false;
    value |= std::uint64_t(b & 0x7F) << (7 * i);
    if ((b & 0x80) == 0) return true;
  }
  return false;
}

// Same rules as Reader::varint, without crc or count; pos stays past the bytes read even on
// failure.
bool varint(std::span<const unsigned char> data, std::size_t& pos, std::uint64_t& value) {
  value = 0;
  for (unsigned i = 0; i < VARINT_MAX; ++i) {
    if (pos >= data.size()) return false;
    const unsigned b = data[pos++];
    if (i > 0 && b == 0) return false;
    value |= std::uint64_t(b & 0x7F) << (7 * i);
    if ((b & 0x80) == 0) return true;
  }
  return false;
}

unsigned putvarint(unsigned char* out, std::uint64_t value) {
  unsigned n = 0;
  while (value >= 0x80) {
    // The cast keeps the low seven bits plus the flag: 300 becomes 0xAC, 0x02. Values below 2^63
    // fit in VARINT_MAX bytes.
    out[n++] = static_cast<unsigned char>(value | 0x80);
    value >>= 7;
  }
  out[n++] = static_cast<unsigned char>(value);
  return n;
}

unsigned checksize(unsigned type) {
  // Type 0 must leave here, since type - 1 would wrap.
  if (type == 0) return 0;
  // Sizes double every three types: 1 gives 4, 4 gives 8, 10 gives 32.
  return 4u << ((type - 1) / 3);
}

bool checksupported(unsigned type) {
  return type == XZ_CHECK_NONE || type == XZ_CHECK_CRC32 || type == XZ_CHECK_CRC64 || type == XZ_CHECK_SHA256;
}

}  // namespace ravlin::xzreading
