// Names from an archive made safe to show on a terminal, and padding by
// screen width.
#include "extractor/messages/printable.h"

#include <cstring>
#include <string_view>

#include "common/utf8.h"

namespace ravlin {

namespace {

constexpr unsigned char CARET = '^';
constexpr unsigned char CONTROLEND = 0x20;  // C0 controls lie below
constexpr unsigned char DELETE = 0x7F;
constexpr unsigned char C1START = 0x80;
constexpr unsigned char C1END = 0xA0;  // C1 controls lie below

std::size_t caretform(unsigned char control, char* out) {
  out[0] = static_cast<char>(CARET);
  out[1] = static_cast<char>(control == DELETE ? '?' : control + 0x40);
  return 2;
}

// "M-" and the form of the byte less 0x80: its caret form for a control,
// the character itself otherwise.
std::size_t metaform(unsigned char high, char* out) {
  out[0] = 'M';
  out[1] = '-';
  const auto low = static_cast<unsigned char>(high - C1START);
  if (low < CONTROLEND || low == DELETE) return 2 + caretform(low, out + 2);
  out[2] = static_cast<char>(low);
  return 3;
}

}  // namespace

std::size_t printablechar(const unsigned char* text, std::size_t left, char* out,
                          std::size_t& taken, bool utf8) {
  const unsigned char b = text[0];
  taken = 1;
  if (b < CONTROLEND || b == DELETE) return caretform(b, out);
  if (b < C1START) {
    out[0] = static_cast<char>(b);
    return 1;
  }
  const std::string_view rest(reinterpret_cast<const char*>(text), left);
  const std::size_t n = utf8length(rest, 0);
  if (n == 0) {
    // A byte that is no character of a UTF-8 terminal is shown, not sent.
    if (b < C1END || utf8) return metaform(b, out);
    out[0] = static_cast<char>(b);
    return 1;
  }
  taken = n;
  const char32_t code = utf8decode(rest, 0, n);
  // A C1 control written as a character reaches a terminal just the same.
  if (code < C1END) return metaform(static_cast<unsigned char>(code), out);
  std::memcpy(out, text, n);
  return n;
}

char* printablename(const char* name, char* buffer) {
  const bool utf8 = localeisutf8();
  const auto* p = reinterpret_cast<const unsigned char*>(name);
  std::size_t left = std::strlen(name);
  char* out = buffer;
  while (left > 0) {
    std::size_t taken;
    out += printablechar(p, left, out, taken, utf8);
    p += taken;
    left -= taken;
  }
  *out = 0;
  return buffer;
}

char* padname(char* buffer, std::size_t columns) {
  std::size_t length = std::strlen(buffer);
  std::size_t width = screenwidth(std::string_view(buffer, length), localeisutf8());
  while (width < columns) {
    buffer[length++] = ' ';
    ++width;
  }
  buffer[length] = 0;
  return buffer;
}

}  // namespace ravlin
