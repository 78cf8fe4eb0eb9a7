// A portable SHA-256: the compression function on 64-byte blocks, with the
// message schedule expanded in a 16-word ring.
#include "common/sha256.h"

#include <algorithm>
#include <cstring>

namespace {

// The first 32 bits of the fractional parts of the cube roots of the first
// 64 primes.
constexpr std::uint32_t ROUNDK[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

// The first 32 bits of the fractional parts of the square roots of the
// first 8 primes.
constexpr std::array<std::uint32_t, 8> INITIALH = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                                   0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

// n must lie from 1 to 31, since a shift by 32 is undefined for a 32-bit value; the calls here use
// constants from 2 to 25.
constexpr std::uint32_t rotr(std::uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

std::uint32_t loadbe32(const unsigned char* p) {
  return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

// Reads exactly 64 bytes at p, which needs no alignment because words are assembled byte by byte.
// The eighth working variable is called k, as h is already the chaining state.
void compress(std::array<std::uint32_t, 8>& h, const unsigned char* p) {
  std::uint32_t w[16];
  for (int i = 0; i < 16; ++i) w[i] = loadbe32(p + 4 * i);
  std::uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], k = h[7];
  for (int i = 0; i < 64; ++i) {
    // Slot i & 15 still holds word i - 16 when round i begins, so += supplies that term of the
    // schedule. In round 16, slot 0 holds word 0 and gains s0 of word 1, word 9 and s1 of word 14.
    if (i >= 16) {
      const std::uint32_t w15 = w[(i - 15) & 15], w2 = w[(i - 2) & 15];
      const std::uint32_t s0 = rotr(w15, 7) ^ rotr(w15, 18) ^ (w15 >> 3);
      const std::uint32_t s1 = rotr(w2, 17) ^ rotr(w2, 19) ^ (w2 >> 10);
      w[i & 15] += s0 + w[(i - 7) & 15] + s1;
    }
    const std::uint32_t t1 = k + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + ROUNDK[i] + w[i & 15];
    const std::uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
    // The variables move down from the last one up, so each is copied before it is overwritten; t1
    // and t2 were taken from the old values.
    k = g;
    g = f;
    f = e;
    e = d + t1;
    d = c;
    c = b;
    b = a;
    a = t1 + t2;
  }
  h[0] += a, h[1] += b, h[2] += c, h[3] += d, h[4] += e, h[5] += f, h[6] += g, h[7] += k;
}

}  // namespace

void sha256start(Sha256& s) {
  s.h = INITIALH;
  s.length = 0;
  s.fill = 0;
}

void sha256update(Sha256& s, std::span<const unsigned char> data) {
  const unsigned char* p = data.data();
  std::size_t n = data.size();
  s.length += n;
  // Tops up a partly filled block first. With fill at 60 and 10 new bytes, 4 complete the block
  // and 6 end up at the start of the emptied buffer.
  if (s.fill > 0) {
    const std::size_t take = std::min<std::size_t>(n, 64 - s.fill);
    std::memcpy(s.block + s.fill, p, take);
    s.fill += static_cast<unsigned>(take);
    p += take;
    n -= take;
    // Without this return, the assignment at the end would set fill to 0 and drop the bytes just
    // stored.
    if (s.fill < 64) return;
    compress(s.h, s.block);
    s.fill = 0;
  }
  for (; n >= 64; p += 64, n -= 64) compress(s.h, p);
  if (n > 0) std::memcpy(s.block, p, n);
  s.fill = static_cast<unsigned>(n);
}

void sha256finish(Sha256& s, unsigned char digest[32]) {
  // Taken before padding, because sha256update below adds the padding to length as well.
  const std::uint64_t bits = s.length * 8;
  // 72 bytes is the longest padding: a fill of 56 leaves no room for the length, so padlen is 64
  // and 8 length bytes follow. A fill of 55 needs only 1 + 8 bytes.
  unsigned char pad[72] = {0x80};
  // One 0x80 byte, zeros up to 56 modulo 64, then the length in bits.
  const std::size_t padlen = (s.fill < 56 ? 56 : 120) - s.fill;
  for (int i = 0; i < 8; ++i) pad[padlen + i] = static_cast<unsigned char>(bits >> (56 - 8 * i));
  sha256update(s, {pad, padlen + 8});
  for (int i = 0; i < 8; ++i)
    for (int j = 0; j < 4; ++j) digest[4 * i + j] = static_cast<unsigned char>(s.h[i] >> (24 - 8 * j));
}
