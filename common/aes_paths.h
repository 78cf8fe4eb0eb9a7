// The separate implementations behind aesencryptblock and aesctr, for tests
// and benchmarks. Each takes the same arguments as aesctr.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/aes.h"

void aesctr_portable(const AesKey& key, std::uint64_t counter, const unsigned char* in,
                     unsigned char* out, std::size_t nblocks);
void aesencryptblock_portable(const AesKey& key, const unsigned char* in, unsigned char* out);
// The AES instructions on 128-bit registers; only valid when
// aes_ni_available().
void aesctr_ni(const AesKey& key, std::uint64_t counter, const unsigned char* in,
               unsigned char* out, std::size_t nblocks);
void aesencryptblock_ni(const AesKey& key, const unsigned char* in, unsigned char* out);
bool aes_ni_available();
// The same instructions on 256-bit registers (VAES), two blocks each; only
// valid when aes_vaes_available().
void aesctr_vaes(const AesKey& key, std::uint64_t counter, const unsigned char* in,
                 unsigned char* out, std::size_t nblocks);
bool aes_vaes_available();
