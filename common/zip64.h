// The 64-bit extensions of the format: the Zip64 end record and its locator,
// the extended-information extra block (ID 0x0001) and data descriptors with
// 8-byte sizes. A 32-bit field that holds its all-ones value (16-bit for
// counts and disks) says that the true value lives in one of these records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "common/records.h"

inline constexpr std::uint32_t ZIP64_END_SIG = 0x06064B50;
inline constexpr std::uint32_t ZIP64_LOCATOR_SIG = 0x07064B50;
inline constexpr std::uint16_t EXTRA_ZIP64 = 0x0001;

// Fixed sizes, signature included.
inline constexpr std::size_t ZIP64_END_SIZE = 56;
inline constexpr std::size_t ZIP64_LOCATOR_SIZE = 20;
inline constexpr std::size_t ZIP64_DESCRIPTOR_SIZE = 24;

// The markers a 32-bit or 16-bit field holds when its value overflowed.
inline constexpr std::uint32_t ZIP64_MARK32 = 0xFFFFFFFF;
inline constexpr std::uint16_t ZIP64_MARK16 = 0xFFFF;

// Version needed to extract an entry that uses any of these records (x 10).
inline constexpr unsigned VERSION_NEEDED_ZIP64 = 45;

struct Zip64EndRecord {
  std::uint64_t recordsize = ZIP64_END_SIZE - 12;  // what follows this field
  std::uint16_t madeby = 0;
  std::uint16_t needed = VERSION_NEEDED_ZIP64;
  std::uint32_t thisdisk = 0;
  std::uint32_t centraldisk = 0;
  std::uint64_t diskentries = 0;
  std::uint64_t totalentries = 0;
  std::uint64_t centralsize = 0;
  std::uint64_t centraloffset = 0;
};

struct Zip64Locator {
  std::uint32_t enddisk = 0;      // disk holding the Zip64 end record
  std::uint64_t endoffset = 0;    // its offset from the start of that disk
  std::uint32_t totaldisks = 1;
};

// Decoding from the whole record, signature included; false when the
// signature does not match.
bool decodezip64end(std::span<const unsigned char, ZIP64_END_SIZE> in, Zip64EndRecord& out);
bool decodezip64locator(std::span<const unsigned char, ZIP64_LOCATOR_SIZE> in, Zip64Locator& out);
void encodezip64end(const Zip64EndRecord& h, std::span<unsigned char, ZIP64_END_SIZE> out);
void encodezip64locator(const Zip64Locator& h, std::span<unsigned char, ZIP64_LOCATOR_SIZE> out);

// A descriptor with 8-byte sizes, signature included.
struct Zip64Descriptor {
  std::uint32_t crc = 0;
  std::uint64_t compsize = 0;
  std::uint64_t size = 0;
};
void encodezip64descriptor(const Zip64Descriptor& h,
                           std::span<unsigned char, ZIP64_DESCRIPTOR_SIZE> out);
// From the 20 bytes after the signature (or the first 20 when there is none).
Zip64Descriptor decodezip64descriptor(std::span<const unsigned char, 20> rest);
// A whole descriptor with its signature, with 8-byte sizes when wide, else
// 4-byte ones (widened); record holds descriptorsize(wide) bytes.
constexpr std::size_t descriptorsize(bool wide) { return wide ? ZIP64_DESCRIPTOR_SIZE : DESCRIPTOR_SIZE; }
Zip64Descriptor decodeeitherdescriptor(std::span<const unsigned char> record, bool wide);

// The values of a header that may be replaced from the 0x0001 block. On
// input the header's own fields (32-bit values widened, disk 16-bit); on
// output the true values.
struct Zip64Fields {
  std::uint64_t size = 0;
  std::uint64_t compsize = 0;
  std::uint64_t offset = 0;
  std::uint32_t disk = 0;
};

// Which values a header marks as living in its 0x0001 block.
inline constexpr unsigned ZIP64_HAS_SIZE = 0x01;
inline constexpr unsigned ZIP64_HAS_COMPSIZE = 0x02;
inline constexpr unsigned ZIP64_HAS_OFFSET = 0x04;
inline constexpr unsigned ZIP64_HAS_DISK = 0x08;
// The marks of a header's values (for a local header haveoffset = false).
unsigned zip64marks(const Zip64Fields& f, bool haveoffset);

enum class Zip64Status {
  none,      // nothing was marked, the header's values stand
  applied,   // the marked values were read from the block
  missing,   // a value was marked but there is no 0x0001 block
  tooshort,  // the block is too short for the values that are marked
};

// Replaces each marked field with its 64-bit value from the 0x0001 block of
// `extra` (the whole extra field). The values appear in the order size,
// compressed size, offset, disk, each only when its field holds the marker.
// For a local header pass `haveoffset = false`: it has neither offset nor
// disk fields.
Zip64Status applyzip64(std::span<const unsigned char> extra, Zip64Fields& f, bool haveoffset);

// Writes a 0x0001 block holding, in order, the values whose `with*` flag
// is set; returns the number of bytes written (4 + 8 per value). `out` must
// hold at least 4 + 8 * 3 bytes.
struct Zip64Block {
  bool withsize = false;
  bool withcompsize = false;
  bool withoffset = false;
  Zip64Fields values;
};
std::size_t encodezip64block(const Zip64Block& b, std::span<unsigned char> out);
inline constexpr std::size_t ZIP64_BLOCK_MAX = 4 + 8 * 3;

// Reads and writes of 64-bit little-endian values.
inline std::uint64_t le64(const unsigned char* p) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}
inline unsigned char* put64le(unsigned char* p, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
  return p + 8;
}
