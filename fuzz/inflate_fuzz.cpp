// Inflates arbitrary bytes in memory: every input must end with one of
// inflate's results, without reading past the input or writing past the
// window or a table.
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "extractor/decompress/inflate.h"
#include "extractor/reading/input.h"
#include "extractor/state.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // One state for the whole run, as in the program: the fixed tables stay
  // cached from input to input.
  static ravlin::ExtractorState* st;
  static bool ready = [] {
    st = new ravlin::ExtractorState;
    st->options.testonly = 1;  // hand-overs only update the CRC
    st->options.quiet = 1;     // no notes on the terminal
    // The cached fixed tables are linked through packed addresses the leak
    // checker cannot follow; release them at exit as the driver does.
    std::atexit([] { ravlin::releasefixed(*st); });
    return true;
  }();
  (void)ready;
  ravlin::setmemoryinput(*st, {data, size});
  const int r = ravlin::inflate(*st);
  if (r < 0 || r > 3) std::abort();
  return 0;
}
