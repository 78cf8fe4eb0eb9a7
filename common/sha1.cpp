// SHA-1: the portable compression, the dispatch to the SHA-instruction path
// (sha1_shani.cpp) when the CPU has it, and the streaming layer.
#include "common/sha1.h"

#include <algorithm>
#include <cstring>

#include "common/sha1_paths.h"

namespace {

// Asked once at start-up, so sha1blocks only tests a flag on each call.
const bool useshani = sha1_shani_available();

constexpr std::size_t LENGTH_FIELD = 8;

// n must be 1 to 31: at 0 the right shift would be by 32, which is undefined.
inline std::uint32_t rotl(std::uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

inline std::uint32_t load32be(const unsigned char* p) {
  return (static_cast<std::uint32_t>(p[0]) << 24) | (static_cast<std::uint32_t>(p[1]) << 16) |
         (static_cast<std::uint32_t>(p[2]) << 8) | static_cast<std::uint32_t>(p[3]);
}

// The round function and constant of round t.
inline std::uint32_t mix(int t, std::uint32_t b, std::uint32_t c, std::uint32_t d) {
  // Takes the bit of c where b is 1 and that of d where b is 0.
  if (t < 20) return ((b & (c ^ d)) ^ d) + 0x5A827999;
  if (t < 40) return (b ^ c ^ d) + 0x6ED9EBA1;
  // Majority: each bit is the value that at least two of b, c and d hold.
  if (t < 60) return ((b & c) | (d & (b | c))) + 0x8F1BBCDC;
  return (b ^ c ^ d) + 0xCA62C1D6;
}

void compress(Sha1State& state, const unsigned char* p) {
  std::uint32_t w[16];
  for (int i = 0; i < 16; ++i) w[i] = load32be(p + 4 * i);
  std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
  for (int t = 0; t < 80; ++t) {
    if (t >= 16) {
      // w is a ring of the last 16 words; slot t & 15 still holds word t - 16 until overwritten
      // here. At t = 16, slots 13, 8, 2 and 0 give the new slot 0.
      w[t & 15] = rotl(w[(t - 3) & 15] ^ w[(t - 8) & 15] ^ w[(t - 14) & 15] ^ w[t & 15], 1);
    }
    const std::uint32_t next = rotl(a, 5) + mix(t, b, c, d) + e + w[t & 15];
    e = d;
    d = c;
    c = rotl(b, 30);
    b = a;
    a = next;
  }
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
  state[4] += e;
}

}  // namespace

void sha1blocks_portable(Sha1State& state, const unsigned char* p, std::size_t nblocks) {
  for (; nblocks > 0; --nblocks, p += SHA1_BLOCK_SIZE) compress(state, p);
}

void sha1blocks(Sha1State& state, const unsigned char* p, std::size_t nblocks) {
  if (useshani) return sha1blocks_shani(state, p, nblocks);
  sha1blocks_portable(state, p, nblocks);
}

void sha1start(Sha1& h) { h = Sha1{}; }

// length counts the bytes already hashed into state, which must be whole blocks since the buffer
// starts empty; sha1final includes them in the encoded length.
void sha1resume(Sha1& h, const Sha1State& state, std::uint64_t length) {
  h.state = state;
  h.length = length;
  h.buffered = 0;
}

void sha1update(Sha1& h, std::span<const unsigned char> data) {
  const unsigned char* p = data.data();
  std::size_t n = data.size();
  h.length += n;
  if (h.buffered > 0) {
    // With 60 bytes buffered and 10 arriving, 4 complete the block and 6 are left for the code
    // below.
    const std::size_t take = std::min(n, SHA1_BLOCK_SIZE - h.buffered);
    std::memcpy(h.buffer + h.buffered, p, take);
    h.buffered += take;
    p += take;
    n -= take;
    if (h.buffered < SHA1_BLOCK_SIZE) return;
    sha1blocks(h.state, h.buffer, 1);
    h.buffered = 0;
  }
  const std::size_t whole = n / SHA1_BLOCK_SIZE;
  if (whole > 0) sha1blocks(h.state, p, whole);
  p += whole * SHA1_BLOCK_SIZE;
  n -= whole * SHA1_BLOCK_SIZE;
  if (n > 0) std::memcpy(h.buffer, p, n);
  // Always below SHA1_BLOCK_SIZE here, so sha1final has room for its padding byte.
  h.buffered = n;
}

void sha1digest(const Sha1State& state, std::span<unsigned char, SHA1_SIZE> digest) {
  for (std::size_t i = 0; i < state.size(); ++i) {
    for (int b = 0; b < 4; ++b)
      digest[4 * i + b] = static_cast<unsigned char>(state[i] >> (24 - 8 * b));
  }
}

void sha1final(Sha1& h, std::span<unsigned char, SHA1_SIZE> digest) {
  const std::uint64_t bits = h.length * 8;
  h.buffer[h.buffered++] = 0x80;
  // The length must fit behind the padding byte: 55 message bytes buffered make 56 and fit, 56
  // make 57 and need another block.
  if (h.buffered > SHA1_BLOCK_SIZE - LENGTH_FIELD) {
    std::memset(h.buffer + h.buffered, 0, SHA1_BLOCK_SIZE - h.buffered);
    sha1blocks(h.state, h.buffer, 1);
    h.buffered = 0;
  }
  std::memset(h.buffer + h.buffered, 0, SHA1_BLOCK_SIZE - LENGTH_FIELD - h.buffered);
  for (std::size_t b = 0; b < LENGTH_FIELD; ++b) {
    h.buffer[SHA1_BLOCK_SIZE - 1 - b] = static_cast<unsigned char>(bits >> (8 * b));
  }
  sha1blocks(h.state, h.buffer, 1);
  // h now holds the padded state; call sha1start or sha1resume before using it again.
  sha1digest(h.state, digest);
}
