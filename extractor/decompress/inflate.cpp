// Placeholder so the program links; replaced by the real routines.
#include "extractor/decompress/inflate.h"

namespace ravlin {

int inflate(ExtractorState&) { return 1; }
int releasefixed(ExtractorState&) { return 0; }

}  // namespace ravlin
