// Placeholder so the program links; replaced by the real routines.
#include "extractor/listing/listmode.h"

namespace ravlin {

int listopts(ExtractorState&, int&, char**&) { return ES_OK; }
int listhead(ExtractorState&) { return ES_OK; }
int listwalk(ExtractorState&) { return ES_OK; }

}  // namespace ravlin
