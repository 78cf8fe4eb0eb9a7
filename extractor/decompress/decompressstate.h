#pragma once

#include <cstddef>
#include <cstdint>

namespace ravlin {

struct InflateState {
};

}  // namespace ravlin
