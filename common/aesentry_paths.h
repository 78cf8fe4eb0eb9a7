// The passes behind aesentryencrypt and aesentrydecrypt, for tests and
// benchmarks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "common/aes.h"
#include "common/aesentry.h"
#include "common/sha1.h"

// Counter mode and HMAC one after the other, piece by piece while each
// piece is in cache: the path of CPUs without both instruction sets, and
// of the bytes before and after the stitched pass's whole blocks.
void aesentrydecrypt_twopass(AesEntryCipher& c, std::span<const unsigned char> in,
                             unsigned char* out);
void aesentryencrypt_twopass(AesEntryCipher& c, std::span<const unsigned char> in,
                             unsigned char* out);

// Counter mode and the SHA-1 compression of the encrypted bytes in one
// loop over whole 64-byte blocks, so the AES and SHA units work side by
// side. Four counter blocks per 64 bytes, starting at counter; state is
// the running SHA-1 state of the authentication. Only valid when
// aesentry_stitched_available().
void aesentryencrypt_stitched(const AesKey& key, std::uint64_t counter, Sha1State& state,
                              const unsigned char* in, unsigned char* out, std::size_t nblocks);
void aesentrydecrypt_stitched(const AesKey& key, std::uint64_t counter, Sha1State& state,
                              const unsigned char* in, unsigned char* out, std::size_t nblocks);
bool aesentry_stitched_available();
