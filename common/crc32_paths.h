// The separate implementations behind crcupdate, for tests and benchmarks.
// All take and return the running (uncomplemented) CRC value like
// crcupdate, and need a non-null buf when len > 0.
#pragma once

#include <cstddef>
#include <cstdint>

std::uint32_t crcupdate_bytewise(std::uint32_t crc, const unsigned char* buf, std::size_t len);
std::uint32_t crcupdate_slice8(std::uint32_t crc, const unsigned char* buf, std::size_t len);
// Carry-less multiply folding; only valid when crc_clmul_available().
std::uint32_t crcupdate_clmul(std::uint32_t crc, const unsigned char* buf, std::size_t len);
bool crc_clmul_available();
// The same with 256-bit multiplies (VPCLMULQDQ); only valid when
// crc_wideclmul_available().
std::uint32_t crcupdate_wideclmul(std::uint32_t crc, const unsigned char* buf, std::size_t len);
bool crc_wideclmul_available();
