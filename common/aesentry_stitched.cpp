// Counter mode and SHA-1 in one loop with the AES and SHA instructions.
// SHA-1 is a chain of dependent rounds that leaves the AES unit idle, and
// the four AES blocks of each 64 bytes do not depend on the hash, so the
// processor runs both at once. Encryption hashes what it has just
// encrypted, so the keystream of the next 64 bytes is started before the
// hash of the current ones; decryption hashes its input and needs no such
// care. Only this file is compiled for both instruction sets, and it runs
// only when the CPU reports them.
#include "common/aesentry_paths.h"

#if defined(__x86_64__) || defined(__i386__)

#include "common/aes_paths.h"
#include "common/sha1_paths.h"
#include "common/sha1_shanirounds.h"

namespace {

constexpr std::size_t PARTS = SHA1_BLOCK_SIZE / AES_BLOCK_SIZE;

__attribute__((target("aes,sha,sse4.1"), always_inline)) inline __m128i load(
    const unsigned char* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

__attribute__((target("aes,sha,sse4.1"), always_inline)) inline void store(unsigned char* p,
                                                                           __m128i v) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}

// The keystream of four blocks from counter on.
__attribute__((target("aes,sha,sse4.1"), always_inline)) inline void keystream4(
    const AesKey& key, std::uint64_t counter, __m128i (&b)[PARTS]) {
  const __m128i k0 = load(key.bytes);
#pragma GCC unroll 4
  for (std::size_t i = 0; i < PARTS; ++i) {
    b[i] = _mm_xor_si128(_mm_set_epi64x(0, static_cast<long long>(counter + i)), k0);
  }
  for (unsigned r = 1; r < key.rounds; ++r) {
    const __m128i k = load(key.bytes + 16 * r);
#pragma GCC unroll 4
    for (std::size_t i = 0; i < PARTS; ++i) b[i] = _mm_aesenc_si128(b[i], k);
  }
  const __m128i last = load(key.bytes + 16 * key.rounds);
#pragma GCC unroll 4
  for (std::size_t i = 0; i < PARTS; ++i) b[i] = _mm_aesenclast_si128(b[i], last);
}

}  // namespace

bool aesentry_stitched_available() { return aes_ni_available() && sha1_shani_available(); }

__attribute__((target("aes,sha,sse4.1"))) void aesentryencrypt_stitched(
    const AesKey& key, std::uint64_t counter, Sha1State& state, const unsigned char* in,
    unsigned char* out, std::size_t nblocks) {
  if (nblocks == 0) return;
  sha1rounds::Registers r = sha1rounds::load(state);
  __m128i ks[PARTS];
  keystream4(key, counter, ks);
  for (; nblocks > 0; --nblocks, in += SHA1_BLOCK_SIZE, out += SHA1_BLOCK_SIZE) {
    const __m128i c0 = _mm_xor_si128(load(in), ks[0]);
    const __m128i c1 = _mm_xor_si128(load(in + 16), ks[1]);
    const __m128i c2 = _mm_xor_si128(load(in + 32), ks[2]);
    const __m128i c3 = _mm_xor_si128(load(in + 48), ks[3]);
    store(out, c0);
    store(out + 16, c1);
    store(out + 32, c2);
    store(out + 48, c3);
    counter += PARTS;
    // One keystream too many at the end, unused: cheaper than a branch.
    keystream4(key, counter, ks);
    sha1rounds::compress(r, c0, c1, c2, c3);
  }
  sha1rounds::store(r, state);
}

__attribute__((target("aes,sha,sse4.1"))) void aesentrydecrypt_stitched(
    const AesKey& key, std::uint64_t counter, Sha1State& state, const unsigned char* in,
    unsigned char* out, std::size_t nblocks) {
  sha1rounds::Registers r = sha1rounds::load(state);
  for (; nblocks > 0; --nblocks, in += SHA1_BLOCK_SIZE, out += SHA1_BLOCK_SIZE) {
    const __m128i c0 = load(in), c1 = load(in + 16), c2 = load(in + 32), c3 = load(in + 48);
    __m128i ks[PARTS];
    keystream4(key, counter, ks);
    counter += PARTS;
    sha1rounds::compress(r, c0, c1, c2, c3);
    store(out, _mm_xor_si128(c0, ks[0]));
    store(out + 16, _mm_xor_si128(c1, ks[1]));
    store(out + 32, _mm_xor_si128(c2, ks[2]));
    store(out + 48, _mm_xor_si128(c3, ks[3]));
  }
  sha1rounds::store(r, state);
}

#else

bool aesentry_stitched_available() { return false; }
void aesentryencrypt_stitched(const AesKey& key, std::uint64_t counter, Sha1State& state,
                              const unsigned char* in, unsigned char* out, std::size_t nblocks) {
  aesctr(key, counter, in, out, nblocks * (SHA1_BLOCK_SIZE / AES_BLOCK_SIZE));
  sha1blocks(state, out, nblocks);
}
void aesentrydecrypt_stitched(const AesKey& key, std::uint64_t counter, Sha1State& state,
                              const unsigned char* in, unsigned char* out, std::size_t nblocks) {
  sha1blocks(state, in, nblocks);
  aesctr(key, counter, in, out, nblocks * (SHA1_BLOCK_SIZE / AES_BLOCK_SIZE));
}

#endif
