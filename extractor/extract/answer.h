// Answers to the extractor's questions, read a line at a time from standard
// input, and names shown in messages.
#pragma once

#include <cstddef>

#include "extractor/messages/printable.h"
#include "extractor/state.h"

namespace ravlin {

// Reads one line from standard input and keeps at most size - 1 of its
// characters in buffer; the rest of a longer line is read and dropped, so
// that it cannot stand as the answer to the next question. false at end of
// input, buffer then empty.
bool readanswer(char* buffer, int size);

// The printable form of name (control characters as a caret and a letter),
// in the state's printable-name buffer.
const char* shown(ExtractorState& st, const char* name);

// The printable form of a path for messages that show two names (the
// entry's own goes through shown()).
struct PathShown {
  char text[PRINTABLEWIDTH * PATHMAX + 1];
  const char* of(const char* path) { return printablename(path, text); }
};

// Columns the name takes in progress and skipping lines ("%-22s").
inline constexpr std::size_t NAMECOLUMN = 22;
// The printable form of name padded with blanks to NAMECOLUMN columns on
// screen, so that names of several bytes a character line up.
const char* shownfield(ExtractorState& st, const char* name);

}  // namespace ravlin
