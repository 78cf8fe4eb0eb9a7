#include "extractor/front/entry.h"

#include "extractor/state.h"

namespace ravlin {

int extractormain(int, char**) { return ES_OK; }

}  // namespace ravlin
