// PBKDF2's rounds with the SHA instructions. Every message of a round is a
// 20-byte code after a key block, so the message words are the previous
// state itself, the padding bit and the length: the round stays in
// registers, and the several output blocks' chains of rounds, which do not
// depend on each other, run interleaved. Only this file is compiled for
// the instructions, and it runs only when the CPU reports them.
#include "common/pbkdf2_paths.h"

#if defined(__x86_64__) || defined(__i386__)

#include "common/sha1_shanirounds.h"

namespace {

// Bits hashed once a 20-byte message follows a key block.
constexpr int SHORT_MESSAGE_BITS = (SHA1_BLOCK_SIZE + SHA1_SIZE) * 8;

// The message words of a 20-byte message that is the state r.
__attribute__((target("sha,sse4.1"), always_inline)) inline void message(
    const sha1rounds::Registers& r, __m128i (&m)[4]) {
  m[0] = r.abcd;
  m[1] = _mm_or_si128(r.e, _mm_set_epi32(0, static_cast<int>(0x80000000u), 0, 0));
  m[2] = _mm_setzero_si128();
  m[3] = _mm_set_epi32(0, 0, 0, SHORT_MESSAGE_BITS);
}

template <std::size_t N>
__attribute__((target("sha,sse4.1"))) void rounds(const HmacSha1Key& key, Sha1State* u,
                                                  Sha1State* t, unsigned count) {
  const sha1rounds::Registers inner = sha1rounds::load(key.inner);
  const sha1rounds::Registers outer = sha1rounds::load(key.outer);
  sha1rounds::Registers ur[N], tr[N];
  for (std::size_t i = 0; i < N; ++i) {
    ur[i] = sha1rounds::load(u[i]);
    tr[i] = sha1rounds::load(t[i]);
  }
  for (; count > 0; --count) {
    sha1rounds::Registers h[N];
    __m128i m[N][4];
    for (std::size_t i = 0; i < N; ++i) {
      h[i] = inner;
      message(ur[i], m[i]);
    }
    sha1rounds::compresswords<N>(h, m);
    for (std::size_t i = 0; i < N; ++i) {
      ur[i] = outer;
      message(h[i], m[i]);
    }
    sha1rounds::compresswords<N>(ur, m);
    for (std::size_t i = 0; i < N; ++i) {
      tr[i].abcd = _mm_xor_si128(tr[i].abcd, ur[i].abcd);
      tr[i].e = _mm_xor_si128(tr[i].e, ur[i].e);
    }
  }
  for (std::size_t i = 0; i < N; ++i) {
    sha1rounds::store(ur[i], u[i]);
    sha1rounds::store(tr[i], t[i]);
  }
}

}  // namespace

void pbkdf2rounds_shani(const HmacSha1Key& key, Sha1State* u, Sha1State* t, std::size_t lanes,
                        unsigned count) {
  switch (lanes) {
    case 1:
      return rounds<1>(key, u, t, count);
    case 2:
      return rounds<2>(key, u, t, count);
    case 3:
      return rounds<3>(key, u, t, count);
    case 4:
      return rounds<4>(key, u, t, count);
    default:
      return pbkdf2rounds_portable(key, u, t, lanes, count);
  }
}

#else

void pbkdf2rounds_shani(const HmacSha1Key& key, Sha1State* u, Sha1State* t, std::size_t lanes,
                        unsigned count) {
  pbkdf2rounds_portable(key, u, t, lanes, count);
}

#endif
