// Placeholder so the program links; replaced by the real routines.
#include "archiver/front/run.h"

namespace arvik {

int runarchive(ArchiverState&) { return AR_SUCCESS; }
int testarchive(ArchiverState&, const char*) { return AR_SUCCESS; }

}  // namespace arvik
