// Placeholder so the program links; replaced by the real routines.
#include "extractor/extract/loop.h"

namespace ravlin {

int extractentries(ExtractorState&) { return ES_OK; }

}  // namespace ravlin
