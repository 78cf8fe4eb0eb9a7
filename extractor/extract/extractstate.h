/*
 * Defines two distinct types without members, whose objects carry no data.
 */
#pragma once

#include <cstddef>
#include <cstdint>

namespace ravlin {

struct ExtractState {
};

struct DecryptState {
};

}  // namespace ravlin
