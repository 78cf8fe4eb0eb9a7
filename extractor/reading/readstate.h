#pragma once

#include <cstddef>
#include <cstdint>

namespace ravlin {

struct InputState {
  // Bytes still unread in the input buffer and where the next one is;
  // fetchbyte's fast path uses only these two.
  int incount = 0;
  unsigned char* inptr = nullptr;
};

struct HeaderState {
};

}  // namespace ravlin
