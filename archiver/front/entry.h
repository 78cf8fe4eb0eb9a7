// The archiver program as one call.
#pragma once

namespace arvik {

// The whole program: options, the walk, the run; returns the exit status.
int archivermain(int argc, char** argv);

}  // namespace arvik
