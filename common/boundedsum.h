// Sums of offsets and lengths read from an archive. A sum that does not fit
// in 64 bits is held at the largest value instead of wrapping round to a
// small one: no file reaches it, so compared with a file's size it lies
// past the end, as the entry whose fields gave it does.
#pragma once

#include <cstdint>
#include <limits>

inline constexpr std::uint64_t SUM_TOO_FAR = std::numeric_limits<std::uint64_t>::max();

constexpr std::uint64_t boundedsum(std::uint64_t a) { return a; }

template <class... Rest>
constexpr std::uint64_t boundedsum(std::uint64_t a, std::uint64_t b, Rest... rest) {
  std::uint64_t sum = 0;
  if (__builtin_add_overflow(a, b, &sum)) return SUM_TOO_FAR;
  return boundedsum(sum, static_cast<std::uint64_t>(rest)...);
}

// Whether length bytes from start lie within the first size bytes.
constexpr bool fitsin(std::uint64_t start, std::uint64_t length, std::uint64_t size) {
  return start <= size && length <= size - start;
}
