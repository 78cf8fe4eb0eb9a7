// The version macros live in the header; this unit only makes sure the
// header compiles on its own.
#include "common/version.h"
