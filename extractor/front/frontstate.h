#pragma once

#include <cstddef>
#include <cstdint>

namespace ravlin {

struct OptionsState {
};

struct ConsoleState {
};

struct DriverState {
};

}  // namespace ravlin
