// PPMd in memory, two ways. The first two bytes are a little-endian word:
// its low 15 bits give a size in units of 4 bytes; its top bit chooses
// - clear: the rest is an entry's data (the two-byte header, then the
//   symbols), decoded with that declared size by the entry decoder, a
//   memory source and a sink that counts;
// - set: the rest is a two-byte header and a list of choices, two bytes
//   each, that drive the model symbol by symbol in place of the range decoder, for
//   that many symbols: sequences that fill the model's memory and restore it
//   again, which random range-coded data rarely reaches (it soon codes the
//   end mark).
// The header's memory field is cut to 1-4 MiB so that the model fills up
// often. After every symbol the layout of the model's memory is checked.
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

// Keeps the memory field of a header to its two low bits.
void smallmemory(std::vector<unsigned char>& entry) {
  if (entry.size() < 2) return;
  const unsigned word = entry[0] | entry[1] << 8;
  const unsigned fixed = (word & 0xF00F) | ((word >> 4) & 0x03) << 4;
  entry[0] = static_cast<unsigned char>(fixed);
  entry[1] = static_cast<unsigned char>(fixed >> 8);
}

void checklayout(const ravlin::PpmdHeap& h) {
  if (!(h.origin <= h.text && h.text <= h.unitsstart && h.unitsstart <= h.lounit && h.lounit <= h.hiunit &&
        h.hiunit <= h.origin + h.size))
    std::abort();
}

void stream(ravlin::PpmdState& st, std::vector<unsigned char>& entry, std::uint64_t declared) {
  std::uint64_t produced = 0;
  ByteSource source = memorysource(entry);
  ByteSink sink{countsink, &produced};
  const int r = ravlin::ppmddecode(st, source, sink, declared);
  if (r < ravlin::PPMD_OK || r > ravlin::PPMD_TRUNCATED) std::abort();
  if (produced > declared) std::abort();
  if (r == ravlin::PPMD_OK && entry.size() >= 2 && produced != declared) std::abort();
  if (r == ravlin::PPMD_OK && declared != 0) checklayout(st.model.heap);
}

void choices(ravlin::PpmdState& st, const std::vector<unsigned char>& entry, std::uint64_t count) {
  if (entry.size() < 2) return;
  const unsigned word = entry[0] | entry[1] << 8;
  const unsigned order = (word & 0x0F) + 1, method = word >> 12;
  if (order < ravlin::PPMD_MIN_ORDER || method > ravlin::PPMD_CUT_OFF) return;
  if (!ravlin::heapreserve(st.model.heap, (((word >> 4) & 0xFF) + 1) << 20)) std::abort();
  ravlin::modelstart(st.model, order, method);
  ravlin::ChoiceCoder coder;
  coder.next = entry.data() + 2;
  coder.avail = entry.size() - 2;
  for (std::uint64_t i = 0; i < count && !coder.overrun; ++i) {
    if (ravlin::decodesymbol(st.model, coder) < 0) break;
    checklayout(st.model.heap);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static auto* st = new ravlin::PpmdState;
  if (size < 2) return 0;
  const unsigned word = data[0] | data[1] << 8;
  const std::uint64_t count = 4u * (word & 0x7FFF);
  std::vector<unsigned char> entry(data + 2, data + size);
  smallmemory(entry);
  if (word & 0x8000) choices(*st, entry, count);
  else stream(*st, entry, count);
  return 0;
}
