// The rounds after the first of PBKDF2-HMAC-SHA1, for up to PBKDF2_LANES
// output blocks at once, behind pbkdf2sha1; for tests and benchmarks.
// Codes and sums are kept as SHA-1 states (the big-endian words of the
// 20 bytes): each of rounds turns u[i] into the HMAC of u[i] and adds it
// (xor) into t[i].
#pragma once

#include <cstddef>

#include "common/hmacsha1.h"

inline constexpr std::size_t PBKDF2_LANES = 4;

void pbkdf2rounds_portable(const HmacSha1Key& key, Sha1State* u, Sha1State* t, std::size_t lanes,
                           unsigned rounds);
// With the SHA instructions, the lanes' hashes interleaved; only valid when
// sha1_shani_available().
void pbkdf2rounds_shani(const HmacSha1Key& key, Sha1State* u, Sha1State* t, std::size_t lanes,
                        unsigned rounds);
