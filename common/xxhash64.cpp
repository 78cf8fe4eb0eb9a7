// XXH64: four lanes take 32-byte stripes; the tail of fewer than 32 bytes
// is mixed in 8, 4 and 1 bytes at a time, and an avalanche step ends it.
#include "common/xxhash64.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr std::uint64_t PRIME1 = 0x9E3779B185EBCA87ull;
constexpr std::uint64_t PRIME2 = 0xC2B2AE3D27D4EB4Full;
constexpr std::uint64_t PRIME3 = 0x165667B19E3779F9ull;
constexpr std::uint64_t PRIME4 = 0x85EBCA77C2B2AE63ull;
constexpr std::uint64_t PRIME5 = 0x27D4EB2F165667C5ull;
constexpr std::size_t STRIPE = 32;

// n must lie from 1 to 63, since a shift by 64 is undefined.
inline std::uint64_t rotl(std::uint64_t v, unsigned n) { return (v << n) | (v >> (64 - n)); }

// Reads little-endian on either byte order, so a digest is the same on both kinds of machine;
// memcpy allows p to be unaligned.
inline std::uint64_t read64(const unsigned char* p) {
  std::uint64_t v;
  std::memcpy(&v, p, 8);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  v = __builtin_bswap64(v);
#endif
  return v;
}

inline std::uint32_t read32(const unsigned char* p) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  v = __builtin_bswap32(v);
#endif
  return v;
}

inline std::uint64_t round(std::uint64_t acc, std::uint64_t input) {
  acc += input * PRIME2;
  return rotl(acc, 31) * PRIME1;
}

inline std::uint64_t merge(std::uint64_t acc, std::uint64_t lane) {
  acc ^= round(0, lane);
  return acc * PRIME1 + PRIME4;
}

// Runs whole stripes from p; returns the bytes taken.
std::size_t stripes(std::uint64_t (&lanes)[4], const unsigned char* p, std::size_t n) {
  std::uint64_t a = lanes[0], b = lanes[1], c = lanes[2], d = lanes[3];
  std::size_t i = 0;
  // The lanes are worked on in locals and stored back once at the end. Up to 31 bytes are left for
  // the caller, who learns their start from the returned count.
  for (; i + STRIPE <= n; i += STRIPE) {
    a = round(a, read64(p + i));
    b = round(b, read64(p + i + 8));
    c = round(c, read64(p + i + 16));
    d = round(d, read64(p + i + 24));
  }
  lanes[0] = a, lanes[1] = b, lanes[2] = c, lanes[3] = d;
  return i;
}

}  // namespace

void xxh64start(Xxh64& h, std::uint64_t seed) {
  h = Xxh64{};
  // Kept apart from the lanes because an input shorter than one stripe is hashed from the seed
  // alone.
  h.seed = seed;
  h.lanes[0] = seed + PRIME1 + PRIME2;
  h.lanes[1] = seed + PRIME2;
  h.lanes[2] = seed;
  h.lanes[3] = seed - PRIME1;
}

// Between calls pendinglen stays below 32, and pending holds just the bytes that no lane has taken
// yet.
void xxh64update(Xxh64& h, std::span<const unsigned char> data) {
  const unsigned char* p = data.data();
  std::size_t n = data.size();
  h.total += n;
  if (h.pendinglen > 0) {
    const std::size_t take = std::min<std::size_t>(n, STRIPE - h.pendinglen);
    std::memcpy(h.pending + h.pendinglen, p, take);
    h.pendinglen += static_cast<unsigned>(take);
    p += take;
    n -= take;
    // Still short of a stripe: going on would reset pendinglen to 0 and lose the bytes gathered so
    // far.
    if (h.pendinglen < STRIPE) return;
    stripes(h.lanes, h.pending, STRIPE);
    h.pendinglen = 0;
  }
  const std::size_t done = stripes(h.lanes, p, n);
  if (done < n) std::memcpy(h.pending, p + done, n - done);
  h.pendinglen = static_cast<unsigned>(n - done);
}

// Works on copies and leaves h unchanged, so more data may be added after a digest has been taken.
std::uint64_t xxh64digest(const Xxh64& h) {
  std::uint64_t acc;
  // From 32 bytes on, at least one stripe has gone through the lanes; below that they hold only
  // their starting values and are left out.
  if (h.total >= STRIPE) {
    acc = rotl(h.lanes[0], 1) + rotl(h.lanes[1], 7) + rotl(h.lanes[2], 12) + rotl(h.lanes[3], 18);
    for (std::uint64_t lane : h.lanes) acc = merge(acc, lane);
  } else {
    acc = h.seed + PRIME5;
  }
  acc += h.total;
  const unsigned char* p = h.pending;
  std::size_t n = h.pendinglen;
  // The tail is at most 31 bytes. With 15 pending, one 8-byte step, one 4-byte step and three
  // single bytes use them up.
  for (; n >= 8; p += 8, n -= 8) acc = rotl(acc ^ round(0, read64(p)), 27) * PRIME1 + PRIME4;
  if (n >= 4) {
    acc = rotl(acc ^ (read32(p) * PRIME1), 23) * PRIME2 + PRIME3;
    p += 4;
    n -= 4;
  }
  for (; n > 0; ++p, --n) acc = rotl(acc ^ (*p * PRIME5), 11) * PRIME1;
  // Each xor-shift and each multiplication by an odd constant is reversible modulo 2^64, so this
  // mixing spreads the bits without making two different values of acc equal.
  acc ^= acc >> 33;
  acc *= PRIME2;
  acc ^= acc >> 29;
  acc *= PRIME3;
  acc ^= acc >> 32;
  return acc;
}

std::uint64_t xxh64(std::span<const unsigned char> data, std::uint64_t seed) {
  Xxh64 h;
  xxh64start(h, seed);
  xxh64update(h, data);
  return xxh64digest(h);
}
