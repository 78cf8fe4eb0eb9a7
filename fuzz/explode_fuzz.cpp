// Explodes arbitrary bytes in memory. The first byte chooses the variant
// (flag bits 1 and 2), the next two the uncompressed size in units of 4
// bytes; the rest is the compressed data. The decoder runs on its own: a
// memory source and a sink that counts what it is given.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "common/bytestreams.h"
#include "extractor/decompress/explode.h"

namespace {

void countsink(ByteSink& sink, std::span<const unsigned char> data) {
  *static_cast<std::uint64_t*>(sink.context) += data.size();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static auto* ex = new ravlin::ExplodeState;
  if (size < 3) return 0;
  const auto flags = static_cast<std::uint16_t>(data[0] & 0x06);
  const std::uint64_t declared = 4u * (data[1] | data[2] << 8);
  std::uint64_t produced = 0;
  ByteSource source = memorysource({data + 3, size - 3});
  ByteSink sink{countsink, &produced};
  const int r = ravlin::explode(*ex, source, sink, flags, declared);
  if (r < ravlin::EXPLODE_OK || r > ravlin::EXPLODE_UNUSED) std::abort();
  // A match may run past the size, by at most one longest match.
  if (produced > declared + 321) std::abort();
  return 0;
}
