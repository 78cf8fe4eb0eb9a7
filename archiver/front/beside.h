// Finding a companion program installed next to the running one.
#pragma once

#include <string>
#include <string_view>

namespace arvik {

// The path of the executable file name in the directory of the running
// program (as /proc/self/exe names it), or "" when there is none there or
// the running program's own path cannot be read.
std::string besideself(std::string_view name);

}  // namespace arvik
