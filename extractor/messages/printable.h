// Names from an archive in a form safe to show on a terminal, and padding
// to a column by screen width.
#pragma once

#include <cstddef>

namespace ravlin {

// Most bytes the printable form makes of one byte of a name.
inline constexpr std::size_t PRINTABLEWIDTH = 4;

// Writes the printable form of the character at text[0] (left bytes are
// readable there) to out, which has room for PRINTABLEWIDTH bytes; returns
// the bytes written and sets taken to the bytes of text used. A control
// byte below 0x20 becomes a caret and the byte plus 0x40, DEL "^?", a C1
// control (0x80-0x9F, alone or encoded as UTF-8) "M-" and the caret form of
// the byte less 0x80. A valid UTF-8 sequence of any other character stands
// as it is. Any other byte of 0xA0 and above stands as it is, unless utf8
// (the terminal takes UTF-8) is set: then it becomes "M-" and the form of
// the byte less 0x80.
std::size_t printablechar(const unsigned char* text, std::size_t left, char* out,
                          std::size_t& taken, bool utf8);
// Copies name into buffer in printable form (printablechar, for the
// locale's character set) and terminates it; returns buffer, which needs
// room for PRINTABLEWIDTH times the name plus one.
char* printablename(const char* name, char* buffer);
// Appends blanks to the terminated text in buffer until it takes columns
// columns on screen (screenwidth for the locale); returns buffer, which
// needs room for them.
char* padname(char* buffer, std::size_t columns);

}  // namespace ravlin
