// Names and comments taken from an archive, made safe to show on a
// terminal: control bytes are written in caret form, so nothing a stranger
// stored can move the cursor, retitle the window or reprogram the terminal.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Most bytes the printable form makes of one byte of text, and of one call
// of printablechar.
inline constexpr std::size_t PRINTABLEWIDTH = 4;

// How a C1 control written as UTF-8 (U+0080-U+009F, two bytes) is shown:
// as the control it encodes ("M-^[" for U+009B), or byte by byte, each in
// its own form ("M-BM-^[").
enum class EncodedC1 { ascontrol, bytebybyte };

// Writes the printable form of the character at text[0] (left bytes are
// readable there) to out, which has room for PRINTABLEWIDTH bytes; returns
// the bytes written and sets taken to the bytes of text used. A control
// byte below 0x20 becomes a caret and the byte plus 0x40, DEL "^?", a C1
// control (0x80-0x9F) "M-" and the caret form of the byte less 0x80; one
// encoded as UTF-8 as c1 says. A valid UTF-8 sequence of any other
// character stands as it is. Any other byte of 0xA0 and above stands as it
// is, unless utf8 (the terminal takes UTF-8) is set: then it becomes "M-"
// and the form of the byte less 0x80.
std::size_t printablechar(const unsigned char* text, std::size_t left, char* out, std::size_t& taken,
                          bool utf8, EncodedC1 c1);

// The caret form of text, printablechar's for the locale's character set
// with C1 controls in UTF-8 shown byte by byte: a byte below 0x20 becomes
// "^" and the byte plus 0x40 (0x01 is "^A", ESC is "^["), 0x7F becomes
// "^?", and a C1 control (0x80-0x9F) becomes "M-" and the caret form of its
// low seven bits (0x9B is "M-^["). A C1 byte that continues a valid UTF-8
// sequence is kept, unless the sequence encodes a C1 control itself
// (U+0080-U+009F), whose bytes are all escaped. Any other byte of 0xA0 and
// above stands as it is, unless the locale's character set is UTF-8:
// outside a valid sequence it is then written as "M-" and the form of its
// low seven bits (0xE9 is "M-i"). With multiline, line feeds and tabs, and
// a carriage return just before a line feed, are kept as they are.
std::string printable(std::string_view text, bool multiline = false);
