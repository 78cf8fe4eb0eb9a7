/*
 * Declares ListState, an empty record that holds no data yet.
 */
#pragma once

#include <cstddef>
#include <cstdint>

namespace ravlin {

struct ListState {
};

}  // namespace ravlin
