// PBKDF2 with HMAC-SHA1 as the pseudo-random function.
#pragma once

#include <span>

// Fills out (any length) with the key derived from password and salt after
// iterations rounds (at least 1; 0 counts as 1).
void pbkdf2sha1(std::span<const unsigned char> password, std::span<const unsigned char> salt,
                unsigned iterations, std::span<unsigned char> out);
