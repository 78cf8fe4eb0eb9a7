// Explodes arbitrary bytes in memory. The first byte chooses the variant
// (flag bits 1 and 2), the next two the uncompressed size in units of 4
// bytes; the rest is the compressed data.
#include <cstdint>
#include <cstdlib>

#include "extractor/decompress/explode.h"
#include "extractor/reading/input.h"
#include "extractor/state.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static ravlin::ExtractorState* st = [] {
    auto* s = new ravlin::ExtractorState;
    s->options.testonly = 1;
    s->options.quiet = 1;
    return s;
  }();
  if (size < 3) return 0;
  st->headers.localheader.flags = data[0] & 0x06;
  st->headers.localheader.size = 4u * (data[1] | data[2] << 8);
  st->headers.localheader.compsize = static_cast<std::uint32_t>(size - 3);
  ravlin::setmemoryinput(*st, {data + 3, size - 3});
  const int r = ravlin::explode(*st);
  if (r < 0 || r > 5) std::abort();
  return 0;
}
