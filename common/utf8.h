// Names in UTF-8: the general-purpose flag that marks them, the Unicode path
// extra block, and the checks both programs make on a name's bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

// General-purpose bit 11: the name and the entry comment are UTF-8.
inline constexpr std::uint16_t FLAG_UTF8 = 0x0800;
// Unicode path block: version 1, the CRC-32 of the header's name, the name.
inline constexpr std::uint16_t EXTRA_UNICODEPATH = 0x7075;
inline constexpr unsigned UNICODEPATH_VERSION = 1;
inline constexpr std::size_t UNICODEPATH_HEADER = 5;  // version + CRC

// Length of the well-formed UTF-8 sequence that starts at s[i] (1 for an
// ASCII byte), or 0 when the bytes there are not one: a stray continuation
// byte, a sequence cut short, an overlong form, a surrogate or a value
// above U+10FFFF.
std::size_t utf8length(std::string_view s, std::size_t i);

// The code point of the well-formed sequence of `len` bytes at s[i].
char32_t utf8decode(std::string_view s, std::size_t i, std::size_t len);

// True when every byte sequence of s is well-formed UTF-8.
bool isutf8(std::string_view s);

// True when s holds a byte of 0x80 or above.
bool hashighbytes(std::string_view s);

// Whether a new entry with this stored name and comment gets FLAG_UTF8:
// the name is well-formed UTF-8 and holds a byte of 0x80 or above, or it is
// all ASCII and the comment is such a text. Archives of ASCII names and
// comments stay as they were.
bool needsutf8flag(std::string_view name, std::string_view comment);

// Appends the UTF-8 form of a code point (at most U+10FFFF, no surrogate).
void appendutf8(std::string& out, char32_t c);

// True when the character set of the current LC_CTYPE locale is UTF-8
// (the programs set it from the environment when they start).
bool localeisutf8();

// Columns a character takes on a terminal: 0 for combining marks and
// zero-width characters, 2 for wide East Asian characters and emoji, 1
// otherwise.
unsigned charwidth(char32_t c);

// Columns s takes on screen. With utf8 each well-formed sequence counts as
// its character (charwidth) and any other byte as one column; without, one
// column per byte, as a terminal of a single-byte character set shows it.
std::size_t screenwidth(std::string_view s, bool utf8);

// The name a Unicode path block gives, when the block has version 1, its
// CRC matches `headername` and its name is well-formed UTF-8; searched in
// the whole extra field. False otherwise (the block is then ignored).
bool unicodepath(std::span<const unsigned char> extra, std::string_view headername,
                 std::string& name);
