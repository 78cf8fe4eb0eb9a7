// The caret form of names and comments, so that nothing stored in an
// archive reaches the terminal as a control.
#include "common/printable.h"

#include <cstddef>

#include "common/utf8.h"

namespace {

constexpr unsigned char caretoffset = 0x40;
constexpr unsigned char delete_ = 0x7F;
constexpr unsigned char c1first = 0x80;
constexpr unsigned char c1last = 0x9F;

void escape(std::string& out, unsigned char c) {
  if (c >= c1first) {
    out += "M-";
    c = static_cast<unsigned char>(c - c1first);
    if (c >= 0x20 && c < delete_) {
      out += static_cast<char>(c);
      return;
    }
  }
  if (c < 0x20) {
    out += '^';
    out += static_cast<char>(c + caretoffset);
  } else if (c == delete_) {
    out += "^?";
  } else {
    out += static_cast<char>(c);
  }
}

bool keptinmultiline(std::string_view text, std::size_t i) {
  char c = text[i];
  return c == '\n' || c == '\t' || (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n');
}

}  // namespace

std::string printable(std::string_view text, bool multiline) {
  const bool utf8 = localeisutf8();
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    auto c = static_cast<unsigned char>(text[i]);
    std::size_t n = c >= 0xC0 ? utf8length(text, i) : 0;
    if (n > 1) {
      char32_t point = utf8decode(text, i, n);
      bool c1 = point >= c1first && point <= c1last;
      for (std::size_t k = 0; k < n; ++k) {
        if (c1)
          escape(out, static_cast<unsigned char>(text[i + k]));
        else
          out += text[i + k];
      }
      i += n;
      continue;
    }
    // Outside a sequence a high byte is no character of a UTF-8 terminal.
    bool control = c < 0x20 || c == delete_ || (c >= c1first && (c <= c1last || utf8));
    if (control && !(multiline && keptinmultiline(text, i)))
      escape(out, c);
    else
      out += static_cast<char>(c);
    ++i;
  }
  return out;
}
