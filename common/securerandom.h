// Random bytes from the system's secure source, for encryption headers and
// salts.
#pragma once

#include <cstddef>

// Fills len bytes at out from getrandom(2), or /dev/urandom on kernels
// without it; false when neither gives them all.
bool securerandom(unsigned char* out, std::size_t len);
