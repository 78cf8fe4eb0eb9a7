// The CRC-32 of bzip2 streams: polynomial 0x04C11DB7 taken most significant
// bit first (not reflected, unlike the ZIP CRC), register preset to all
// ones and inverted at the end. A running value starts at 0 and is
// continued run by run, as with the ZIP CRC.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace ravlin {

inline constexpr std::uint32_t BZCRC_POLYNOMIAL = 0x04C11DB7u;

// Continues crc over data.
std::uint32_t bzcrcupdate(std::uint32_t crc, std::span<const unsigned char> data);

// Entry i is the register after byte i went in on top of a zero register.
constexpr std::array<std::uint32_t, 256> buildbzcrcentries() {
  std::array<std::uint32_t, 256> t{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t c = i << 24;
    for (int k = 0; k < 8; ++k) c = (c & 0x80000000u) ? (c << 1) ^ BZCRC_POLYNOMIAL : c << 1;
    t[i] = c;
  }
  return t;
}

}  // namespace ravlin
