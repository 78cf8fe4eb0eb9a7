// The version and date shown by both programs' version screens.
#pragma once

#define ZIPTOOLS_VERSION "1.0"
#define ZIPTOOLS_DATE "21 Dec 2026"
