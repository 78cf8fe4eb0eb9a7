// Placeholder so the program links; replaced by the real routines.
#include "extractor/listing/listing.h"

namespace ravlin {

int listentries(ExtractorState&) { return ES_OK; }
int latesttime(ExtractorState&, std::int64_t& newest, unsigned long& count) { newest = 0; count = 0; return ES_OK; }

}  // namespace ravlin
