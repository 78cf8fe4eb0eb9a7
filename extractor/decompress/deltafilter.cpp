// Delta: each byte was stored as its difference from the byte distance
// positions earlier in the output; adding that byte back restores it. The
// last 256 output bytes are kept in a ring, across runs.
#include "extractor/decompress/xzfilters.h"

namespace ravlin {

std::size_t unfilterdelta(XzFilter& f, unsigned char* buf, std::size_t n) {
  unsigned char at = f.historypos;
  const unsigned char back = static_cast<unsigned char>(f.distance);  // 256 wraps to 0: the same slot
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned char b = static_cast<unsigned char>(buf[i] + f.history[static_cast<unsigned char>(at - back)]);
    buf[i] = b;
    f.history[at++] = b;
  }
  f.historypos = at;
  return n;
}

}  // namespace ravlin
