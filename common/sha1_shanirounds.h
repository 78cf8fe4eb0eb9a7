// The SHA-instruction form of one SHA-1 compression, for the files that are
// compiled for those instructions (the SHA-1 path and the stitched cipher
// and authentication pass). Each sha1rnds4 does four rounds on A-D held in
// one register (A in the top lane), sha1nexte derives the next group's E
// from the A of four rounds before and adds it to the message words, and
// sha1msg1/sha1msg2 extend the message schedule four words at a time.
#pragma once

#if defined(__x86_64__) || defined(__i386__)

#include <immintrin.h>

#include <utility>

#include "common/sha1.h"

namespace sha1rounds {

constexpr int GROUPS = 20;              // of four rounds
constexpr int ROUNDS_PER_FUNCTION = 5;  // groups with the same round function

// A-D with A in the top lane, and E alone in the top lane.
struct Registers {
  __m128i abcd;
  __m128i e;
};

__attribute__((target("sha,sse4.1"), always_inline)) inline Registers load(const Sha1State& s) {
  return {_mm_set_epi32(static_cast<int>(s[0]), static_cast<int>(s[1]), static_cast<int>(s[2]),
                        static_cast<int>(s[3])),
          _mm_set_epi32(static_cast<int>(s[4]), 0, 0, 0)};
}

__attribute__((target("sha,sse4.1"), always_inline)) inline void store(const Registers& r,
                                                                       Sha1State& s) {
  s[0] = static_cast<std::uint32_t>(_mm_extract_epi32(r.abcd, 3));
  s[1] = static_cast<std::uint32_t>(_mm_extract_epi32(r.abcd, 2));
  s[2] = static_cast<std::uint32_t>(_mm_extract_epi32(r.abcd, 1));
  s[3] = static_cast<std::uint32_t>(_mm_extract_epi32(r.abcd, 0));
  s[4] = static_cast<std::uint32_t>(_mm_extract_epi32(r.e, 3));
}

// Reverses the 16 bytes: big-endian words, the first in the top lane.
__attribute__((target("sha,sse4.1"), always_inline)) inline __m128i words(__m128i bytes) {
  const __m128i reverse = _mm_set_epi64x(0x0001020304050607LL, 0x08090A0B0C0D0E0FLL);
  return _mm_shuffle_epi8(bytes, reverse);
}

// Group g of four rounds. On entry e is, for the first group, E in the top
// lane, else A-D as they were before the previous group; on exit it is A-D
// before this one. m holds the message words of groups g to g + 3; those
// of group g are replaced by those of g + 4.
template <int G>
__attribute__((target("sha,sse4.1"), always_inline)) inline void group(__m128i& abcd, __m128i& e,
                                                                       __m128i (&m)[4]) {
  __m128i x;
  if constexpr (G == 0) {
    x = _mm_add_epi32(e, m[0]);
  } else {
    x = _mm_sha1nexte_epu32(e, m[G % 4]);
  }
  e = abcd;
  abcd = _mm_sha1rnds4_epu32(abcd, x, G / ROUNDS_PER_FUNCTION);
  if constexpr (G < GROUPS - 4) {
    const __m128i partial = _mm_sha1msg1_epu32(m[G % 4], m[(G + 1) % 4]);
    m[G % 4] = _mm_sha1msg2_epu32(_mm_xor_si128(partial, m[(G + 2) % 4]), m[(G + 3) % 4]);
  }
}

template <int... G>
__attribute__((target("sha,sse4.1"), always_inline)) inline void allgroups(
    std::integer_sequence<int, G...>, __m128i& abcd, __m128i& e, __m128i (&m)[4]) {
  (group<G>(abcd, e, m), ...);
}

// Folds one block, given as its message words (four to a register, the
// first in the top lane), into r.
__attribute__((target("sha,sse4.1"), always_inline)) inline void compresswords(Registers& r,
                                                                               __m128i (&m)[4]) {
  const Registers saved = r;
  __m128i e = r.e;
  allgroups(std::make_integer_sequence<int, GROUPS>(), r.abcd, e, m);
  r.e = _mm_sha1nexte_epu32(e, saved.e);
  r.abcd = _mm_add_epi32(r.abcd, saved.abcd);
}

// Folds one 64-byte block, given as its four 16-byte parts, into r.
__attribute__((target("sha,sse4.1"), always_inline)) inline void compress(Registers& r, __m128i b0,
                                                                          __m128i b1, __m128i b2,
                                                                          __m128i b3) {
  __m128i m[4] = {words(b0), words(b1), words(b2), words(b3)};
  compresswords(r, m);
}

// The same for n independent hashes, group by group, so that the chains
// of rounds of the n hashes overlap.
template <std::size_t N, int G>
__attribute__((target("sha,sse4.1"), always_inline)) inline void groups(Registers (&r)[N],
                                                                        __m128i (&e)[N],
                                                                        __m128i (&m)[N][4]) {
#pragma GCC unroll 4
  for (std::size_t i = 0; i < N; ++i) group<G>(r[i].abcd, e[i], m[i]);
}

template <std::size_t N, int... G>
__attribute__((target("sha,sse4.1"), always_inline)) inline void allgroups(
    std::integer_sequence<int, G...>, Registers (&r)[N], __m128i (&e)[N], __m128i (&m)[N][4]) {
  (groups<N, G>(r, e, m), ...);
}

template <std::size_t N>
__attribute__((target("sha,sse4.1"), always_inline)) inline void compresswords(Registers (&r)[N],
                                                                               __m128i (&m)[N][4]) {
  Registers saved[N];
  __m128i e[N];
#pragma GCC unroll 4
  for (std::size_t i = 0; i < N; ++i) {
    saved[i] = r[i];
    e[i] = r[i].e;
  }
  allgroups<N>(std::make_integer_sequence<int, GROUPS>(), r, e, m);
#pragma GCC unroll 4
  for (std::size_t i = 0; i < N; ++i) {
    r[i].e = _mm_sha1nexte_epu32(e[i], saved[i].e);
    r[i].abcd = _mm_add_epi32(r[i].abcd, saved[i].abcd);
  }
}

}  // namespace sha1rounds

#endif
