// CRC-32 by carry-less multiplication (PCLMULQDQ): the data are folded
// 64 bytes at a time into four 128-bit remainders, which are folded into
// one and reduced to 32 bits by Barrett reduction. The constants are
// powers of x modulo the bit-reflected polynomial. Eight remainders were
// measured no faster: the multiplier's throughput is the limit, not its
// latency. Where the CPU also has the 256-bit form (VPCLMULQDQ), one
// instruction multiplies two remainders, so four 256-bit registers fold 128
// bytes a turn at twice the rate; eight of them were no faster again. Only
// this file is compiled for the instructions, and each path runs only when
// the CPU reports them.
#include "common/crc32_paths.h"

#if defined(__x86_64__) || defined(__i386__)

#include <immintrin.h>

namespace {

// x^(8*128+32) and x^(8*128-32) mod P: fold one lane over 1024 bits.
constexpr long long FOLD8_LO = 0x1e88ef372LL;
constexpr long long FOLD8_HI = 0x14a7fe880LL;
// x^(4*128+32) and x^(4*128-32) mod P: fold one lane over 512 bits.
constexpr long long FOLD4_LO = 0x154442bd4LL;
constexpr long long FOLD4_HI = 0x1c6e41596LL;
// x^(128+32) and x^(128-32) mod P: fold over 128 bits.
constexpr long long FOLD1_LO = 0x1751997d0LL;
constexpr long long FOLD1_HI = 0x0ccaa009eLL;
// x^64 mod P: 64 to 32 bits.
constexpr long long FOLD64 = 0x163cd6124LL;
// P' and mu for the Barrett reduction.
constexpr long long POLY = 0x1db710641LL;
constexpr long long MU = 0x1f7011641LL;

__attribute__((target("pclmul,sse4.1"))) inline __m128i fold(__m128i x, __m128i k, __m128i data) {
  __m128i lo = _mm_clmulepi64_si128(x, k, 0x00);
  __m128i hi = _mm_clmulepi64_si128(x, k, 0x11);
  return _mm_xor_si128(_mm_xor_si128(lo, hi), data);
}

__attribute__((target("pclmul,sse4.1"))) inline __m128i load(const unsigned char* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// Folds the 16-byte blocks left after the wide loops into x, then reduces
// it to the 32-bit register (still complemented).
__attribute__((target("pclmul,sse4.1"))) std::uint32_t finish(__m128i x, const unsigned char* buf,
                                                              std::size_t len) {
  const __m128i k1 = _mm_set_epi64x(FOLD1_HI, FOLD1_LO);
  while (len >= 16) {
    x = fold(x, k1, load(buf));
    buf += 16;
    len -= 16;
  }

  // 128 to 64 bits: the low half times x^(128-32), plus the high half.
  __m128i t = _mm_clmulepi64_si128(x, k1, 0x10);
  x = _mm_xor_si128(t, _mm_srli_si128(x, 8));
  // 64 to 32 bits.
  const __m128i mask32 = _mm_set_epi32(0, 0, 0, -1);
  const __m128i k64 = _mm_set_epi64x(0, FOLD64);
  t = _mm_clmulepi64_si128(_mm_and_si128(x, mask32), k64, 0x00);
  x = _mm_xor_si128(t, _mm_srli_si128(x, 4));
  // Barrett reduction.
  const __m128i pmu = _mm_set_epi64x(MU, POLY);
  t = _mm_clmulepi64_si128(_mm_and_si128(x, mask32), pmu, 0x10);
  t = _mm_clmulepi64_si128(_mm_and_si128(t, mask32), pmu, 0x00);
  x = _mm_xor_si128(x, t);
  return static_cast<std::uint32_t>(_mm_extract_epi32(x, 1));
}

// Register (already complemented) over a multiple of 16 bytes, at least 64.
__attribute__((target("pclmul,sse4.1"))) std::uint32_t foldblocks(std::uint32_t c,
                                                                  const unsigned char* buf,
                                                                  std::size_t len) {
  __m128i x0 = _mm_xor_si128(load(buf), _mm_cvtsi32_si128(static_cast<int>(c)));
  __m128i x1 = load(buf + 16);
  __m128i x2 = load(buf + 32);
  __m128i x3 = load(buf + 48);
  buf += 64;
  len -= 64;

  const __m128i k4 = _mm_set_epi64x(FOLD4_HI, FOLD4_LO);
  while (len >= 64) {
    x0 = fold(x0, k4, load(buf));
    x1 = fold(x1, k4, load(buf + 16));
    x2 = fold(x2, k4, load(buf + 32));
    x3 = fold(x3, k4, load(buf + 48));
    buf += 64;
    len -= 64;
  }

  const __m128i k1 = _mm_set_epi64x(FOLD1_HI, FOLD1_LO);
  __m128i x = fold(x0, k1, x1);
  x = fold(x, k1, x2);
  x = fold(x, k1, x3);
  return finish(x, buf, len);
}

#define WIDE_TARGET __attribute__((target("vpclmulqdq,avx2,pclmul,sse4.1")))

WIDE_TARGET inline __m256i foldwide(__m256i x, __m256i k, __m256i data) {
  __m256i lo = _mm256_clmulepi64_epi128(x, k, 0x00);
  __m256i hi = _mm256_clmulepi64_epi128(x, k, 0x11);
  return _mm256_xor_si256(_mm256_xor_si256(lo, hi), data);
}

WIDE_TARGET inline __m256i loadwide(const unsigned char* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

// foldblocks with eight remainders in four 256-bit registers, over a
// multiple of 16 bytes, at least 128. The remainders are folded into one
// in the order of their data.
WIDE_TARGET std::uint32_t foldwideblocks(std::uint32_t c, const unsigned char* buf,
                                         std::size_t len) {
  __m256i y[4];
  y[0] = _mm256_xor_si256(loadwide(buf), _mm256_castsi128_si256(_mm_cvtsi32_si128(static_cast<int>(c))));
  for (int i = 1; i < 4; ++i) y[i] = loadwide(buf + 32 * i);
  buf += 128;
  len -= 128;

  const __m256i k8 = _mm256_set_epi64x(FOLD8_HI, FOLD8_LO, FOLD8_HI, FOLD8_LO);
  while (len >= 128) {
    for (int i = 0; i < 4; ++i) y[i] = foldwide(y[i], k8, loadwide(buf + 32 * i));
    buf += 128;
    len -= 128;
  }

  const __m128i k1 = _mm_set_epi64x(FOLD1_HI, FOLD1_LO);
  __m128i x = fold(_mm256_castsi256_si128(y[0]), k1, _mm256_extracti128_si256(y[0], 1));
  for (int i = 1; i < 4; ++i) {
    x = fold(x, k1, _mm256_castsi256_si128(y[i]));
    x = fold(x, k1, _mm256_extracti128_si256(y[i], 1));
  }
  // The upper halves of the wide registers are cleared before the SSE code
  // that follows (here and in the caller). Left set, they slow every SSE
  // instruction that runs after them on some processors, up to five times
  // for the archiver's window slide, until the next vzeroupper; the
  // compiler adds none itself, since the last step is a tail call.
  _mm256_zeroupper();
  return finish(x, buf, len);
}

}  // namespace

bool crc_clmul_available() {
  // Needed when this runs from a static initialiser, before the run-time
  // library has probed the CPU.
  __builtin_cpu_init();
  return __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
}

bool crc_wideclmul_available() {
  __builtin_cpu_init();
  return crc_clmul_available() && __builtin_cpu_supports("avx2") &&
         __builtin_cpu_supports("vpclmulqdq");
}

std::uint32_t crcupdate_clmul(std::uint32_t crc, const unsigned char* buf, std::size_t len) {
  if (len < 64) return crcupdate_slice8(crc, buf, len);
  std::size_t body = len & ~static_cast<std::size_t>(15);
  std::uint32_t c = ~foldblocks(~crc, buf, body);
  return crcupdate_slice8(c, buf + body, len - body);
}

std::uint32_t crcupdate_wideclmul(std::uint32_t crc, const unsigned char* buf, std::size_t len) {
  if (len < 128) return crcupdate_clmul(crc, buf, len);
  std::size_t body = len & ~static_cast<std::size_t>(15);
  std::uint32_t c = ~foldwideblocks(~crc, buf, body);
  return crcupdate_slice8(c, buf + body, len - body);
}

#else

bool crc_clmul_available() { return false; }
bool crc_wideclmul_available() { return false; }
std::uint32_t crcupdate_clmul(std::uint32_t crc, const unsigned char* buf, std::size_t len) {
  return crcupdate_slice8(crc, buf, len);
}
std::uint32_t crcupdate_wideclmul(std::uint32_t crc, const unsigned char* buf, std::size_t len) {
  return crcupdate_slice8(crc, buf, len);
}

#endif
