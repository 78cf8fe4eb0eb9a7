// Placeholder so the program links; replaced by the real routines.
#include "extractor/extract/output.h"

namespace ravlin {

int flushout(ExtractorState&, std::span<const unsigned char>, int) { return 0; }
int memoryout(ExtractorState&, std::span<const unsigned char>) { return 0; }

}  // namespace ravlin
