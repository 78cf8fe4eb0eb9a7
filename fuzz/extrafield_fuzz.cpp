// Extra fields: the extractor's scan for times and owner in both forms, its
// test of the blocks that hold compressed data (with their expansion), the
// expansion of a packed part on its own, and the archiver's scan for times.
// Byte 0: bit 0 the central form, bit 1 a DOS time before 1980, bits 2-7
// the output room of the lone expansion in KiB; the rest is the field.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
#include <vector>

#include "archiver/directory/filetimes.h"
#include "extractor/decompress/inflate.h"
#include "extractor/extract/output.h"
#include "extractor/front/options.h"
#include "extractor/reading/headers.h"
#include "extractor/state.h"

namespace {

int quiet(ravlin::ConsoleState&, const char*, std::size_t, unsigned) { return 0; }

ravlin::ExtractorState& state() {
  static ravlin::ExtractorState* st = [] {
    auto* s = new ravlin::ExtractorState;
    ravlin::initstate(*s);
    s->console.message = quiet;
    s->options.testonly = 1;
    std::atexit([] { ravlin::releasefixed(st->inflate); });
    return s;
  }();
  return *st;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  ravlin::ExtractorState& st = state();
  const bool central = data[0] & 1;
  const std::uint32_t dostime = (data[0] & 2) ? 0x00210000 : 0x5A210000;
  const std::span<const unsigned char> field(data + 1, size - 1);

  ravlin::UnixTimes times;
  std::uint16_t ids[2] = {};
  const unsigned both = ravlin::scanextra(st, field, central, dostime, &times, ids);
  const unsigned timesonly = ravlin::scanextra(st, field, central, dostime, &times, nullptr);
  if ((both & 0xFF) != (timesonly & 0xFF)) std::abort();
  (void)ravlin::scanextra(st, field, central, dostime, nullptr, ids);

  st.options.quiet = central ? 1 : 0;
  (void)ravlin::testextrafield(st, field);

  std::vector<unsigned char> out(static_cast<std::size_t>(data[0] >> 2) << 10);
  (void)ravlin::expandextra(st, out, field);

  arvik::FileTimes filetimes;
  const unsigned found = arvik::scanextras(field, central, &filetimes);
  if (arvik::scanextras(field, central, nullptr) != found) std::abort();
  return 0;
}
