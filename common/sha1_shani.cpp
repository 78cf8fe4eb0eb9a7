// SHA-1 with the SHA instructions: each sha1rnds4 does four rounds on A-D
// held in one register (A in the top lane), sha1nexte derives the next
// group's E from the A of four rounds before and adds it to the message
// words, and sha1msg1/sha1msg2 extend the message schedule four words at
// a time. Only this file is compiled for the instructions, and the path
// runs only when the CPU reports them.
#include "common/sha1_paths.h"

#if defined(__x86_64__) || defined(__i386__)

#include <immintrin.h>

#include <utility>

namespace {

constexpr int GROUPS = 20;  // of four rounds
constexpr int ROUNDS_PER_FUNCTION = 5;  // groups with the same round function

// Reverses the 16 bytes: big-endian words, the first in the top lane.
__attribute__((target("sha,sse4.1"))) inline __m128i loadwords(const unsigned char* p) {
  const __m128i reverse = _mm_set_epi64x(0x0001020304050607LL, 0x08090A0B0C0D0E0FLL);
  return _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), reverse);
}

// Group g of four rounds. On entry e is, for the first group, E in the top
// lane plus nothing, else A-D as they were before the previous group; on
// exit it is A-D before this one. m holds the message words of groups g
// to g + 3; the words of group g are replaced by those of g + 4.
template <int G>
__attribute__((target("sha,sse4.1"))) inline void group(__m128i& abcd, __m128i& e, __m128i (&m)[4]) {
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
__attribute__((target("sha,sse4.1"))) inline void allgroups(std::integer_sequence<int, G...>,
                                                            __m128i& abcd, __m128i& e,
                                                            __m128i (&m)[4]) {
  (group<G>(abcd, e, m), ...);
}

}  // namespace

bool sha1_shani_available() {
  // Needed when this runs from a static initialiser, before the run-time
  // library has probed the CPU.
  __builtin_cpu_init();
  return __builtin_cpu_supports("sha") && __builtin_cpu_supports("sse4.1");
}

__attribute__((target("sha,sse4.1"))) void sha1blocks_shani(Sha1State& state,
                                                           const unsigned char* p,
                                                           std::size_t nblocks) {
  __m128i abcd = _mm_set_epi32(static_cast<int>(state[0]), static_cast<int>(state[1]),
                               static_cast<int>(state[2]), static_cast<int>(state[3]));
  __m128i e0 = _mm_set_epi32(static_cast<int>(state[4]), 0, 0, 0);
  for (; nblocks > 0; --nblocks, p += SHA1_BLOCK_SIZE) {
    const __m128i abcdsaved = abcd;
    const __m128i esaved = e0;
    __m128i m[4] = {loadwords(p), loadwords(p + 16), loadwords(p + 32), loadwords(p + 48)};
    __m128i e = e0;
    allgroups(std::make_integer_sequence<int, GROUPS>(), abcd, e, m);
    e0 = _mm_sha1nexte_epu32(e, esaved);
    abcd = _mm_add_epi32(abcd, abcdsaved);
  }
  state[0] = static_cast<std::uint32_t>(_mm_extract_epi32(abcd, 3));
  state[1] = static_cast<std::uint32_t>(_mm_extract_epi32(abcd, 2));
  state[2] = static_cast<std::uint32_t>(_mm_extract_epi32(abcd, 1));
  state[3] = static_cast<std::uint32_t>(_mm_extract_epi32(abcd, 0));
  state[4] = static_cast<std::uint32_t>(_mm_extract_epi32(e0, 3));
}

#else

bool sha1_shani_available() { return false; }
void sha1blocks_shani(Sha1State& state, const unsigned char* p, std::size_t nblocks) {
  sha1blocks_portable(state, p, nblocks);
}

#endif
