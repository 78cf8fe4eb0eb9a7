#pragma once

#include <cstddef>
#include <cstdint>

namespace arvik {

struct WriteState {
};

}  // namespace arvik
