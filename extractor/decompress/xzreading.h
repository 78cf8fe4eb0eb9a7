// Reading the .xz container's fields: bytes from the source with their
// running CRC-32 and count (the headers, index and footer are each checked
// by one), the variable-length integers, the check sizes, and the block
// routine the stream reader calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "common/bytestreams.h"
#include "extractor/decompress/lzmastate.h"

namespace ravlin::xzreading {

// Most bytes of one integer (63 bits, 7 per byte).
inline constexpr unsigned VARINT_MAX = 9;

struct Reader {
  ByteSource& source;
  std::uint32_t crc = 0;    // CRC-32 of the bytes since restart
  std::uint64_t count = 0;  // and their number
  bool overrun = false;

  void restart() {
    crc = 0;
    count = 0;
  }
  // The next byte, or -1 at the end of the data (overrun set).
  int byte();
  bool bytes(unsigned char* out, std::size_t n);
  // false for an overlong or badly ended integer, or at the end of the data.
  bool varint(std::uint64_t& value);
};

// An integer from memory at pos (advanced); false when malformed or cut.
bool varint(std::span<const unsigned char> data, std::size_t& pos, std::uint64_t& value);
// Appends the encoding of value (at most 9 bytes) and returns its length.
unsigned putvarint(unsigned char* out, std::uint64_t value);

inline std::uint32_t le32(const unsigned char* p) {
  return p[0] | p[1] << 8 | p[2] << 16 | std::uint32_t(p[3]) << 24;
}

// Size of a check type's field; types 2-3, 5-6, 7-9 and 11-15 are reserved
// sizes 4, 8, 16, 32 and 64.
unsigned checksize(unsigned type);
bool checksupported(unsigned type);

// One block, whose first header byte (its header size) has been read.
int block(XzState& s, Reader& rd, unsigned first);

}  // namespace ravlin::xzreading
