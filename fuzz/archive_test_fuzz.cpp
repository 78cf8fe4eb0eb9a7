// The whole extractor testing an archive held in memory: the end-record
// search, the central and local header readers, every method's decoder and,
// with a password given, the decryption of entries that claim it.
#include <cstdint>

#include "support/fuzzsupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzzsupport::MemoryFile archive({data, size});
  fuzzsupport::runextractor({"ravlin", "-t", "-qq", "-P", "fuzz", archive.path()});
  return 0;
}
