// Names and comments taken from an archive, made safe to show on a
// terminal: control bytes are written in caret form, so nothing a stranger
// stored can move the cursor, retitle the window or reprogram the terminal.
#pragma once

#include <string>
#include <string_view>

// The caret form of text: a byte below 0x20 becomes "^" and the byte plus
// 0x40 (0x01 is "^A", ESC is "^["), 0x7F becomes "^?", and a C1 control
// (0x80-0x9F) becomes "M-" and the caret form of its low seven bits
// (0x9B is "M-^["). A C1 byte that continues a valid UTF-8 sequence is
// kept, unless the sequence encodes a C1 control itself (U+0080-U+009F),
// whose bytes are all escaped. Any other byte of 0xA0 and above stands as
// it is, unless the locale's character set is UTF-8: outside a valid
// sequence it is then written as "M-" and the form of its low seven bits
// (0xE9 is "M-i"). With multiline, line feeds and tabs, and a
// carriage return just before a line feed, are kept as they are.
std::string printable(std::string_view text, bool multiline = false);
