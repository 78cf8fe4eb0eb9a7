// Answers to the extractor's questions, read a line at a time from standard
// input, and names shown in messages.
#pragma once

#include <cstddef>

#include "extractor/state.h"

namespace ravlin {

// Reads one line of at most size - 1 characters from standard input into
// buffer (the rest of a longer line stays for the next question). false at
// end of input, buffer then empty.
bool readanswer(char* buffer, int size);

// The printable form of name (control characters as a caret and a letter),
// in the state's printable-name buffer.
const char* shown(ExtractorState& st, const char* name);

}  // namespace ravlin
