// Placeholder so the program links; replaced by the real routines.
#include "extractor/decompress/explode.h"

namespace ravlin {

int explode(ExtractorState&) { return 1; }

}  // namespace ravlin
