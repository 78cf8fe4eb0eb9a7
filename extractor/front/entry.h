// The extractor program as one call.
#pragma once

namespace ravlin {

// The whole program: personality, options, the archive driver; returns the
// exit status.
int extractormain(int argc, char** argv);

}  // namespace ravlin
