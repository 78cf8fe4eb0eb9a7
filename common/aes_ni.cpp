// AES counter mode with the CPU's AES instructions. The rounds of one block
// depend on each other, so eight blocks are in flight at once to keep the
// units busy; the 256-bit form (VAES) carries two blocks per register,
// sixteen per turn. Only this file is compiled for the instructions, and
// each path runs only when the CPU reports them.
#include "common/aes_paths.h"

#if defined(__x86_64__) || defined(__i386__)

#include <cpuid.h>
#include <immintrin.h>

namespace {

constexpr std::size_t LANES = 8;
// Structured extended features (leaf 7): VAES is bit 9 of ECX.
constexpr unsigned CPUID_FEATURES = 7;
constexpr unsigned CPUID_VAES = 1u << 9;

__attribute__((target("aes,sse4.1"))) inline __m128i load(const unsigned char* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

__attribute__((target("aes,sse4.1"))) inline void store(unsigned char* p, __m128i v) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}

__attribute__((target("aes,sse4.1"))) inline __m128i counterblock(std::uint64_t c) {
  return _mm_set_epi64x(0, static_cast<long long>(c));
}

// Encrypts one block held in a register.
__attribute__((target("aes,sse4.1"))) inline __m128i encrypt1(const AesKey& key, __m128i b) {
  b = _mm_xor_si128(b, load(key.bytes));
  for (unsigned r = 1; r < key.rounds; ++r) b = _mm_aesenc_si128(b, load(key.bytes + 16 * r));
  return _mm_aesenclast_si128(b, load(key.bytes + 16 * key.rounds));
}

// Eight blocks of counter mode.
__attribute__((target("aes,sse4.1"))) inline void ctr8(const AesKey& key, std::uint64_t counter,
                                                       const unsigned char* in,
                                                       unsigned char* out) {
  __m128i b[LANES];
  const __m128i k0 = load(key.bytes);
#pragma GCC unroll 8
  for (std::size_t i = 0; i < LANES; ++i) b[i] = _mm_xor_si128(counterblock(counter + i), k0);
  for (unsigned r = 1; r < key.rounds; ++r) {
    const __m128i k = load(key.bytes + 16 * r);
#pragma GCC unroll 8
    for (std::size_t i = 0; i < LANES; ++i) b[i] = _mm_aesenc_si128(b[i], k);
  }
  const __m128i last = load(key.bytes + 16 * key.rounds);
#pragma GCC unroll 8
  for (std::size_t i = 0; i < LANES; ++i) {
    b[i] = _mm_aesenclast_si128(b[i], last);
    store(out + 16 * i, _mm_xor_si128(load(in + 16 * i), b[i]));
  }
}

__attribute__((target("vaes,avx2"))) inline __m256i load2(const unsigned char* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

__attribute__((target("vaes,avx2"))) inline __m256i roundkey2(const AesKey& key, unsigned r) {
  return _mm256_broadcastsi128_si256(load(key.bytes + 16 * r));
}

// Sixteen blocks of counter mode, two per register.
__attribute__((target("vaes,avx2"))) inline void ctr16(const AesKey& key, std::uint64_t counter,
                                                       const unsigned char* in,
                                                       unsigned char* out) {
  __m256i b[LANES];
  const __m256i k0 = roundkey2(key, 0);
#pragma GCC unroll 8
  for (std::size_t i = 0; i < LANES; ++i) {
    const auto c = static_cast<long long>(counter + 2 * i);
    b[i] = _mm256_xor_si256(_mm256_set_epi64x(0, c + 1, 0, c), k0);
  }
  for (unsigned r = 1; r < key.rounds; ++r) {
    const __m256i k = roundkey2(key, r);
#pragma GCC unroll 8
    for (std::size_t i = 0; i < LANES; ++i) b[i] = _mm256_aesenc_epi128(b[i], k);
  }
  const __m256i last = roundkey2(key, key.rounds);
#pragma GCC unroll 8
  for (std::size_t i = 0; i < LANES; ++i) {
    b[i] = _mm256_aesenclast_epi128(b[i], last);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 32 * i),
                        _mm256_xor_si256(load2(in + 32 * i), b[i]));
  }
}

}  // namespace

bool aes_ni_available() {
  // Needed when this runs from a static initialiser, before the run-time
  // library has probed the CPU.
  __builtin_cpu_init();
  return __builtin_cpu_supports("aes") && __builtin_cpu_supports("sse4.1");
}

bool aes_vaes_available() {
  __builtin_cpu_init();
  if (!aes_ni_available() || !__builtin_cpu_supports("avx2")) return false;
  // Asked of the CPU itself: not every compiler's probe knows the name.
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (__get_cpuid_count(CPUID_FEATURES, 0, &a, &b, &c, &d) == 0) return false;
  return (c & CPUID_VAES) != 0;
}

__attribute__((target("aes,sse4.1"))) void aesencryptblock_ni(const AesKey& key,
                                                              const unsigned char* in,
                                                              unsigned char* out) {
  store(out, encrypt1(key, load(in)));
}

__attribute__((target("aes,sse4.1"))) void aesctr_ni(const AesKey& key, std::uint64_t counter,
                                                     const unsigned char* in, unsigned char* out,
                                                     std::size_t nblocks) {
  for (; nblocks >= LANES; nblocks -= LANES) {
    ctr8(key, counter, in, out);
    counter += LANES;
    in += LANES * AES_BLOCK_SIZE;
    out += LANES * AES_BLOCK_SIZE;
  }
  for (; nblocks > 0; --nblocks) {
    store(out, _mm_xor_si128(load(in), encrypt1(key, counterblock(counter++))));
    in += AES_BLOCK_SIZE;
    out += AES_BLOCK_SIZE;
  }
}

__attribute__((target("vaes,avx2"))) void aesctr_vaes(const AesKey& key, std::uint64_t counter,
                                                      const unsigned char* in, unsigned char* out,
                                                      std::size_t nblocks) {
  constexpr std::size_t WIDE = 2 * LANES;
  for (; nblocks >= WIDE; nblocks -= WIDE) {
    ctr16(key, counter, in, out);
    counter += WIDE;
    in += WIDE * AES_BLOCK_SIZE;
    out += WIDE * AES_BLOCK_SIZE;
  }
  // The rest goes to the 128-bit path, compiled without VEX: clear the
  // upper halves first, or each of its instructions waits on them.
  _mm256_zeroupper();
  aesctr_ni(key, counter, in, out, nblocks);
}

#else

bool aes_ni_available() { return false; }
bool aes_vaes_available() { return false; }
void aesencryptblock_ni(const AesKey& key, const unsigned char* in, unsigned char* out) {
  aesencryptblock_portable(key, in, out);
}
void aesctr_ni(const AesKey& key, std::uint64_t counter, const unsigned char* in,
               unsigned char* out, std::size_t nblocks) {
  aesctr_portable(key, counter, in, out, nblocks);
}
void aesctr_vaes(const AesKey& key, std::uint64_t counter, const unsigned char* in,
                 unsigned char* out, std::size_t nblocks) {
  aesctr_portable(key, counter, in, out, nblocks);
}

#endif
