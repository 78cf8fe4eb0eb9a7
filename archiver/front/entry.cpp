#include "archiver/front/entry.h"

#include "archiver/state.h"

namespace arvik {

int archivermain(int, char**) { return AR_SUCCESS; }

}  // namespace arvik
