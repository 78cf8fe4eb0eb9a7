// The archiver's repair scan (-F trusting the local sizes, -FF searching
// for the next record; the first byte chooses), then copying every entry
// it recovered, as the rewrite does.
#include <cstdint>

#include "support/archiverrun.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  fuzzsupport::ArchiverReading how;
  how.repairlevel = (data[0] & 1) ? 2 : 1;
  how.verbose = data[0] & 2;
  // -F without -q stops the program on a cut archive; the scan is the
  // same with it.
  how.showprogress = how.repairlevel == 2 && !(data[0] & 4);
  fuzzsupport::readandcopy({data + 1, size - 1}, how);
  return 0;
}
