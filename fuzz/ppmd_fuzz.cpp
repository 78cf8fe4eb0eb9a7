// Decodes arbitrary bytes as a PPMd entry in memory. The first two bytes
// give the declared size in units of 4 bytes; the rest is the entry's data
// (its two-byte header, then the symbols), with the header's memory field
// cut to 1-4 MiB so that the model fills up and restores itself often. The
// decoder runs on its own: a memory source and a sink that counts.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "common/bytestreams.h"
#include "extractor/decompress/ppmd.h"

namespace {

void countsink(ByteSink& sink, std::span<const unsigned char> data) {
  *static_cast<std::uint64_t*>(sink.context) += data.size();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static auto* st = new ravlin::PpmdState;
  if (size < 2) return 0;
  const std::uint64_t declared = 4u * (data[0] | data[1] << 8);
  std::vector<unsigned char> entry(data + 2, data + size);
  if (entry.size() >= 2) {
    // Memory field: bits 4-11 of the header word.
    const unsigned word = entry[0] | entry[1] << 8;
    const unsigned memory = (word >> 4) & 0x03;
    const unsigned fixed = (word & 0xF00F) | memory << 4;
    entry[0] = static_cast<unsigned char>(fixed);
    entry[1] = static_cast<unsigned char>(fixed >> 8);
  }
  std::uint64_t produced = 0;
  ByteSource source = memorysource(entry);
  ByteSink sink{countsink, &produced};
  const int r = ravlin::ppmddecode(*st, source, sink, declared);
  if (r < ravlin::PPMD_OK || r > ravlin::PPMD_TRUNCATED) std::abort();
  if (produced > declared) std::abort();
  if (r == ravlin::PPMD_OK && entry.size() >= 2 && produced != declared) std::abort();
  return 0;
}
