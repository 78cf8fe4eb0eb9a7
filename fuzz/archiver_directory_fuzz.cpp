// The archiver reading an existing archive from its central directory
// (readdirectory, with -A and -v by the first byte), then copying every
// entry it found.
#include <cstdint>

#include "support/archiverrun.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  fuzzsupport::ArchiverReading how;
  how.adjustoffsets = data[0] & 1;
  how.verbose = data[0] & 2;
  how.showprogress = !(data[0] & 4);
  fuzzsupport::readandcopy({data + 1, size - 1}, how);
  return 0;
}
