// CRC-64 by carry-less multiplication (PCLMULQDQ). In the reflected form
// the low half of a 128-bit lane holds the higher powers of x, and the
// product of two 64-bit halves comes out multiplied by x once more; so
// moving a lane n bits further takes its low half times x^(n+63) mod P and
// its high half times x^(n-1) mod P (both reflected). Four lanes fold 64
// bytes a turn, then one lane 16; the lane's 16 bytes and the tail go
// through the table, which needs no Barrett step. The register's starting
// value enters as the first eight bytes' complement, as in the table path.
#include "common/crc64_paths.h"

#if defined(__x86_64__) || defined(__i386__)

#include <immintrin.h>

namespace {

// x^(512+63) and x^(512-1) mod P: fold over 512 bits.
constexpr long long FOLD4_LO = 0x6ae3efbb9dd441f3LL;
constexpr long long FOLD4_HI = 0x081f6054a7842df4LL;
// x^(128+63) and x^(128-1) mod P: fold over 128 bits.
constexpr long long FOLD1_LO = static_cast<long long>(0xe05dd497ca393ae4ULL);
constexpr long long FOLD1_HI = static_cast<long long>(0xdabe95afc7875f40ULL);

__attribute__((target("pclmul,sse4.1"))) inline __m128i fold(__m128i x, __m128i k, __m128i data) {
  const __m128i lo = _mm_clmulepi64_si128(x, k, 0x00);
  const __m128i hi = _mm_clmulepi64_si128(x, k, 0x11);
  return _mm_xor_si128(_mm_xor_si128(lo, hi), data);
}

__attribute__((target("pclmul,sse4.1"))) inline __m128i load(const unsigned char* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

}  // namespace

bool crc64clmulusable() {
  static const bool usable = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
  return usable;
}

__attribute__((target("pclmul,sse4.1"))) std::uint64_t crc64byclmul(std::uint64_t reg, const unsigned char* buf,
                                                                   std::size_t len) {
  if (len < 64) return crc64bytable(reg, buf, len);
  __m128i a = _mm_xor_si128(load(buf), _mm_cvtsi64_si128(static_cast<long long>(reg)));
  __m128i b = load(buf + 16), c = load(buf + 32), d = load(buf + 48);
  buf += 64;
  len -= 64;
  const __m128i k4 = _mm_set_epi64x(FOLD4_HI, FOLD4_LO);
  for (; len >= 64; buf += 64, len -= 64) {
    a = fold(a, k4, load(buf));
    b = fold(b, k4, load(buf + 16));
    c = fold(c, k4, load(buf + 32));
    d = fold(d, k4, load(buf + 48));
  }
  const __m128i k1 = _mm_set_epi64x(FOLD1_HI, FOLD1_LO);
  a = fold(fold(fold(a, k1, b), k1, c), k1, d);
  for (; len >= 16; buf += 16, len -= 16) a = fold(a, k1, load(buf));
  alignas(16) unsigned char lane[16];
  _mm_store_si128(reinterpret_cast<__m128i*>(lane), a);
  return crc64bytable(crc64bytable(0, lane, 16), buf, len);
}

#else

bool crc64clmulusable() { return false; }
std::uint64_t crc64byclmul(std::uint64_t reg, const unsigned char* buf, std::size_t len) {
  return crc64bytable(reg, buf, len);
}

#endif
