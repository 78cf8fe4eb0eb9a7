// Names from an archive in a form safe to show on a terminal (the caret
// form of common/printable.h), and padding to a column by screen width.
#pragma once

#include <cstddef>

#include "common/printable.h"

namespace ravlin {

// Copies name into buffer in printable form (printablechar, for the
// locale's character set, C1 controls in UTF-8 as the control) and
// terminates it; returns buffer, which needs room for PRINTABLEWIDTH times
// the name plus one.
char* printablename(const char* name, char* buffer);
// Appends blanks to the terminated text in buffer until it takes columns
// columns on screen (screenwidth for the locale); returns buffer, which
// needs room for them.
char* padname(char* buffer, std::size_t columns);

}  // namespace ravlin
