// The built-in pager's prompt and the terminal's height it pages by.
#pragma once

#include "extractor/messages/consolestate.h"

namespace ravlin {

// The pager's prompt: prompt is a format with one unsigned long (the line
// count), shown on standard error. flags bit 0: wait for Return, space or
// q; otherwise any key continues. q or Q ends the program with status 0.
void morepause(ConsoleState& con, const char* prompt, int flags);
// Rows of the terminal on standard output; 24 when unknown.
int screenlines();

}  // namespace ravlin
