// Inflates arbitrary bytes in memory, as deflate or enhanced deflate as
// the first byte chooses: every input must end with one of
// inflate's results, without reading past the input or writing past the
// window or a table. The decoder runs on its own, as its drivers use it: a
// memory source and a sink that keeps only a CRC.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "common/bytestreams.h"
#include "common/crc32.h"
#include "extractor/decompress/inflate.h"

namespace {

void crcsink(ByteSink& sink, std::span<const unsigned char> data) {
  auto* crc = static_cast<std::uint32_t*>(sink.context);
  *crc = crcupdate(*crc, data);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // One state for the whole run, as in the program: the fixed tables stay
  // cached from input to input.
  static ravlin::InflateState* inf;
  static bool ready = [] {
    inf = new ravlin::InflateState;
    // The cached fixed tables are linked through packed addresses the leak
    // checker cannot follow; release them at exit as the driver does.
    std::atexit([] { ravlin::releasefixed(*inf); });
    return true;
  }();
  (void)ready;
  // The first byte chooses the format: odd for enhanced deflate.
  if (size == 0) return 0;
  const bool enhanced = (data[0] & 1) != 0;
  ++data;
  --size;
  std::uint32_t crc = 0;
  ByteSource source = memorysource({data, size});
  ByteSink sink{crcsink, &crc};
  const int r = enhanced ? ravlin::inflate64(*inf, source, sink) : ravlin::inflate(*inf, source, sink);
  if (r < ravlin::INFLATE_OK || r > ravlin::INFLATE_INCOMPLETEDIST) std::abort();
  if (source.avail > size) std::abort();
  return 0;
}
