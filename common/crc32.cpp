// CRC-32: the tables, the portable slicing-by-8 path and the dispatch to
// the carry-less-multiply paths (crc32_clmul.cpp) when the CPU has them.
#include "common/crc32.h"

#include <new>

#include "common/crc32_paths.h"

namespace {

constexpr std::array<std::uint32_t, 256> CRC_ENTRIES = buildcrcentries();

// slice[k][i] is the CRC register after byte i followed by k zero bytes, so
// eight bytes can be folded with eight independent table lookups.
constexpr std::array<std::array<std::uint32_t, 256>, 8> buildslices() {
  std::array<std::array<std::uint32_t, 256>, 8> s{};
  s[0] = buildcrcentries();
  for (int k = 1; k < 8; ++k)
    for (int i = 0; i < 256; ++i) s[k][i] = (s[k - 1][i] >> 8) ^ s[0][s[k - 1][i] & 0xFF];
  return s;
}

constexpr auto SLICES = buildslices();

// Below these lengths the set-up of a folding path costs more than it
// saves.
constexpr std::size_t CLMUL_MINIMUM = 64;
constexpr std::size_t WIDECLMUL_MINIMUM = 256;

// Decided once (the paths' own probes answer false on other machines);
// later calls only read them.
const bool useclmul = crc_clmul_available();
const bool usewideclmul = crc_wideclmul_available();

}  // namespace

const std::uint32_t* crctable() { return CRC_ENTRIES.data(); }

std::uint32_t* makecrctable() {
  std::uint32_t* t = new (std::nothrow) std::uint32_t[256];
  if (t == nullptr) return nullptr;
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
    t[i] = c;
  }
  return t;
}

void freecrctable(std::uint32_t* table) { delete[] table; }

std::uint32_t crcupdate_bytewise(std::uint32_t crc, const unsigned char* buf, std::size_t len) {
  std::uint32_t c = ~crc;
  for (std::size_t i = 0; i < len; ++i) c = CRC_ENTRIES[(c ^ buf[i]) & 0xFF] ^ (c >> 8);
  return ~c;
}

std::uint32_t crcupdate_slice8(std::uint32_t crc, const unsigned char* buf, std::size_t len) {
  std::uint32_t c = ~crc;
  while (len > 0 && (reinterpret_cast<std::uintptr_t>(buf) & 7) != 0) {
    c = CRC_ENTRIES[(c ^ *buf++) & 0xFF] ^ (c >> 8);
    --len;
  }
  while (len >= 8) {
    // Assembled bytewise so the code is independent of the host's byte
    // order; compilers turn it into plain loads on little-endian machines.
    std::uint32_t lo = c ^ (static_cast<std::uint32_t>(buf[0]) | (static_cast<std::uint32_t>(buf[1]) << 8) |
                            (static_cast<std::uint32_t>(buf[2]) << 16) |
                            (static_cast<std::uint32_t>(buf[3]) << 24));
    std::uint32_t hi = static_cast<std::uint32_t>(buf[4]) | (static_cast<std::uint32_t>(buf[5]) << 8) |
                       (static_cast<std::uint32_t>(buf[6]) << 16) |
                       (static_cast<std::uint32_t>(buf[7]) << 24);
    c = SLICES[7][lo & 0xFF] ^ SLICES[6][(lo >> 8) & 0xFF] ^ SLICES[5][(lo >> 16) & 0xFF] ^
        SLICES[4][lo >> 24] ^ SLICES[3][hi & 0xFF] ^ SLICES[2][(hi >> 8) & 0xFF] ^
        SLICES[1][(hi >> 16) & 0xFF] ^ SLICES[0][hi >> 24];
    buf += 8;
    len -= 8;
  }
  while (len > 0) {
    c = CRC_ENTRIES[(c ^ *buf++) & 0xFF] ^ (c >> 8);
    --len;
  }
  return ~c;
}

std::uint32_t crcupdate(std::uint32_t crc, const unsigned char* buf, std::size_t len) {
  if (buf == nullptr) return 0;
  if (len == 0) return crc;
  if (usewideclmul && len >= WIDECLMUL_MINIMUM) return crcupdate_wideclmul(crc, buf, len);
  if (useclmul && len >= CLMUL_MINIMUM) return crcupdate_clmul(crc, buf, len);
  return crcupdate_slice8(crc, buf, len);
}
