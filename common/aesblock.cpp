// Decoding and encoding of the WinZip AES extra block.
#include "common/aesblock.h"

// Converts the AES extra block between bytes and fields; decoding starts after the ID and size,
// encoding writes them too. Short data leave out at its defaults, which winzipaesusable accepts,
// so check the result first.
bool decodewinzipaes(std::span<const unsigned char> data, WinZipAesBlock& out) {
  out = WinZipAesBlock{};
  if (data.size() < WINZIPAES_DATA_SIZE) return false;
  out.version = le16(data.data());
  out.vendor = le16(data.data() + 2);
  out.strength = data[4];
  out.method = le16(data.data() + 5);
  return true;
}

bool winzipaesusable(const WinZipAesBlock& block) {
  return (block.version == AES_VERSION_AE1 || block.version == AES_VERSION_AE2) &&
         block.vendor == AES_VENDOR_ID && aessaltsize(block.strength) != 0;
}

std::size_t encodewinzipaes(const WinZipAesBlock& block, std::span<unsigned char> out) {
  unsigned char* p = out.data();
  p = put16le(p, EXTRA_WINZIPAES);
  // The size field counts only the 7 data bytes, not the ID and itself.
  p = put16le(p, WINZIPAES_DATA_SIZE);
  p = put16le(p, block.version);
  p = put16le(p, block.vendor);
  *p++ = static_cast<unsigned char>(block.strength);
  put16le(p, block.method);
  return WINZIPAES_BLOCK_SIZE;
}
