#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <span>

namespace arvik {

struct ArchiverState;

struct PackState {
  // Where deflated bytes go (through the encrypting write), and how the
  // deflate window gets its input; both set by deflatefile for each file.
  std::FILE* compressout = nullptr;
  long (*readfunc)(ArchiverState& st, std::span<unsigned char> buffer) = nullptr;
};

}  // namespace arvik
