/*
 * Declares the type behind st.deflate, which the compressor's parts share.
 */
#pragma once

#include <cstddef>
#include <cstdint>

namespace arvik {

struct DeflateState {
};

}  // namespace arvik
