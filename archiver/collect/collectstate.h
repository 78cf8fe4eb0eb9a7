/*
 * Declares the type that names.cpp uses through st.collect while collecting names.
 */
#pragma once

#include <cstddef>
#include <cstdint>

namespace arvik {

struct CollectState {
};

}  // namespace arvik
