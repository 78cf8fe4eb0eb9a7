// The separate implementations behind sha1blocks, for tests and benchmarks.
#pragma once

#include <cstddef>

#include "common/sha1.h"

void sha1blocks_portable(Sha1State& state, const unsigned char* p, std::size_t nblocks);
// The SHA instructions; only valid when sha1_shani_available().
void sha1blocks_shani(Sha1State& state, const unsigned char* p, std::size_t nblocks);
bool sha1_shani_available();
