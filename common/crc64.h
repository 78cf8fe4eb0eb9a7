// CRC-64 of the .xz container's checks: the ECMA-182 polynomial in its
// reflected form (0xC96C5795D7870F42), the register complemented before and
// after. A running value starts at 0 and is continued run by run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

std::uint64_t crc64update(std::uint64_t crc, const unsigned char* buf, std::size_t len);
inline std::uint64_t crc64update(std::uint64_t crc, std::span<const unsigned char> data) {
  return crc64update(crc, data.data(), data.size());
}
