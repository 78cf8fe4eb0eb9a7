// SHA-1 with the SHA instructions (the rounds are in sha1_shanirounds.h).
// Only this file and the stitched cipher are compiled for the
// instructions, and the path runs only when the CPU reports them.
#include "common/sha1_paths.h"

#if defined(__x86_64__) || defined(__i386__)

#include <cpuid.h>

#include "common/sha1_shanirounds.h"

namespace {

// Structured extended features (leaf 7): SHA is bit 29 of EBX.
constexpr unsigned CPUID_FEATURES = 7;
constexpr unsigned CPUID_SHA = 1u << 29;

__attribute__((target("sha,sse4.1"))) inline __m128i load(const unsigned char* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

}  // namespace

bool sha1_shani_available() {
  // Needed when this runs from a static initialiser, before the run-time
  // library has probed the CPU.
  __builtin_cpu_init();
  if (!__builtin_cpu_supports("sse4.1")) return false;
  // Asked of the CPU itself: not every compiler's probe knows the name.
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (__get_cpuid_count(CPUID_FEATURES, 0, &a, &b, &c, &d) == 0) return false;
  return (b & CPUID_SHA) != 0;
}

__attribute__((target("sha,sse4.1"))) void sha1blocks_shani(Sha1State& state,
                                                            const unsigned char* p,
                                                            std::size_t nblocks) {
  sha1rounds::Registers r = sha1rounds::load(state);
  for (; nblocks > 0; --nblocks, p += SHA1_BLOCK_SIZE) {
    sha1rounds::compress(r, load(p), load(p + 16), load(p + 32), load(p + 48));
  }
  sha1rounds::store(r, state);
}

#else

bool sha1_shani_available() { return false; }
void sha1blocks_shani(Sha1State& state, const unsigned char* p, std::size_t nblocks) {
  sha1blocks_portable(state, p, nblocks);
}

#endif
