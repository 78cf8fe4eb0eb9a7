// The fixed screens: help, version (with the environment options) and the
// licence, all on standard output.
#pragma once

namespace arvik {

void showhelp();
void showversion();
void showlicence();

}  // namespace arvik
