#pragma once

#include <cstddef>
#include <cstdint>

namespace arvik {

struct PackState {
};

}  // namespace arvik
