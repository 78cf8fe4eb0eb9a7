// The extra-field blocks that carry Unix times and owners: the
// universal-time block, the Unix user/group block and the old Unix blocks.
// Each decoder reads only the block's data it is given; each encoder writes
// a whole block, its header included. What the values mean for an entry is
// the caller's business.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

// A universal-time block (0x5455): its flags byte and each time whose flag
// is set and whose four bytes are there, in the order modification, access,
// creation. The central form holds at most the modification time.
struct UniversalTime {
  unsigned flags = 0;  // the stored flags byte
  bool havemtime = false;
  bool haveatime = false;
  bool havectime = false;
  std::int32_t mtime = 0;
  std::int32_t atime = 0;
  std::int32_t ctime = 0;
};
// false for a block without even the flags byte.
bool decodeuniversaltime(std::span<const unsigned char> data, bool centralform, UniversalTime& out);

// Writes a universal-time block: the flags byte as given, then each time
// whose have* is set, in the order above (the central form only the
// modification time). Returns the bytes written; out must hold
// UNIVERSALTIME_MAX of them.
inline constexpr std::size_t UNIVERSALTIME_MAX = 4 + 1 + 3 * 4;
std::size_t encodeuniversaltime(const UniversalTime& t, bool centralform, std::span<unsigned char> out);

// The Unix user/group block (0x7855) with 16-bit IDs; false when shorter
// than four bytes.
bool decodeunixowner(std::span<const unsigned char> data, std::uint16_t& uid, std::uint16_t& gid);
// Writes the block with both IDs, or empty without them (the central form).
// Returns the bytes written; out must hold UNIXOWNER_MAX of them.
inline constexpr std::size_t UNIXOWNER_MAX = 4 + 4;
std::size_t encodeunixowner(bool withids, std::uint16_t uid, std::uint16_t gid,
                            std::span<unsigned char> out);

// The old Unix block (0x5855) and PKWARE's Unix block (0x000D): access and
// modification time, then user and group when there are 12 bytes or more.
struct OldUnixBlock {
  std::int32_t atime = 0;
  std::int32_t mtime = 0;
  bool haveids = false;
  std::uint16_t uid = 0;
  std::uint16_t gid = 0;
};
// false when shorter than the two times.
bool decodeoldunix(std::span<const unsigned char> data, OldUnixBlock& out);
