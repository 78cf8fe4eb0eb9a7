/*
 * Declares two structs without members, one for options, one for the run.
 */
#pragma once

#include <cstddef>
#include <cstdint>

namespace arvik {

struct OptionsState {
};

struct RunState {
};

}  // namespace arvik
