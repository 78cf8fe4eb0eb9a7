// The caret form of names and comments, so that nothing stored in an
// archive reaches the terminal as a control.
#include "common/printable.h"

#include <cstring>

#include "common/utf8.h"

namespace {

constexpr unsigned char CARET = '^';
constexpr unsigned char CARETOFFSET = 0x40;
constexpr unsigned char CONTROLEND = 0x20;  // C0 controls lie below
constexpr unsigned char DELETE = 0x7F;
constexpr unsigned char C1START = 0x80;
constexpr unsigned char C1END = 0xA0;  // C1 controls lie below

std::size_t caretform(unsigned char control, char* out) {
  out[0] = static_cast<char>(CARET);
  out[1] = static_cast<char>(control == DELETE ? '?' : control + CARETOFFSET);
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

bool keptinmultiline(std::string_view text, std::size_t i) {
  char c = text[i];
  return c == '\n' || c == '\t' || (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n');
}

}  // namespace

std::size_t printablechar(const unsigned char* text, std::size_t left, char* out, std::size_t& taken,
                          bool utf8, EncodedC1 c1) {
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
  const char32_t code = utf8decode(rest, 0, n);
  // A C1 control written as a character reaches a terminal just the same.
  // Byte by byte, its lead byte is shown here and the C1 byte after it
  // alone at the next call.
  if (code < C1END && c1 == EncodedC1::bytebybyte) return metaform(b, out);
  taken = n;
  if (code < C1END) return metaform(static_cast<unsigned char>(code), out);
  std::memcpy(out, text, n);
  return n;
}

std::string printable(std::string_view text, bool multiline) {
  const bool utf8 = localeisutf8();
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  std::string out;
  out.reserve(text.size());
  char shown[PRINTABLEWIDTH];
  for (std::size_t i = 0; i < text.size();) {
    if (multiline && keptinmultiline(text, i)) {
      out += text[i++];
      continue;
    }
    std::size_t taken = 0;
    const std::size_t n = printablechar(bytes + i, text.size() - i, shown, taken, utf8, EncodedC1::bytebybyte);
    out.append(shown, n);
    i += taken;
  }
  return out;
}
