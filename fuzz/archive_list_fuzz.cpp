// The detailed lister on an archive held in memory: every central header,
// the archive and entry comments, and every extra field described.
#include <cstdint>

#include "support/fuzzsupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzzsupport::MemoryFile archive({data, size});
  fuzzsupport::runextractor({"ostrel", "-v", archive.path()});
  return 0;
}
