// The CRC-64 routines behind crc64update: the table path any machine runs
// and the carry-less multiplication path for CPUs that have it. Both take
// and return the bare register (no complements).
#pragma once

#include <cstddef>
#include <cstdint>

std::uint64_t crc64bytable(std::uint64_t reg, const unsigned char* buf, std::size_t len);
// Folds whole 64-byte runs and the 16-byte runs after them, then finishes
// with the table; false when the CPU lacks the instructions.
bool crc64clmulusable();
std::uint64_t crc64byclmul(std::uint64_t reg, const unsigned char* buf, std::size_t len);
