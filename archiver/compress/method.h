// The method a file is packed with: one choice for the per-file driver and
// for the look-ahead that packs files before their turn.
#pragma once

#include <cstdint>
#include <string_view>

#include "archiver/state.h"

namespace arvik {

// The method of a file named diskname of filesize bytes (-1 when not
// known): stored under -0, for a name that ends in a suffix of the -n
// list, and for an empty file; else deflated. Links and directories are
// stored whatever this gives.
int choosemethod(const OptionsState& o, std::string_view diskname, std::int64_t filesize);
// 1 when name ends with an element of the ":" or ";" separated list (an
// empty element matches every name), else 0.
int hassuffix(std::string_view name, std::string_view list);

}  // namespace arvik
