/*
 * Declares the DirectoryState type in the arvik namespace, with no behaviour.
 */
#pragma once

#include <cstddef>
#include <cstdint>

namespace arvik {

struct DirectoryState {
};

}  // namespace arvik
