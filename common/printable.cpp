#include "common/printable.h"

#include <cstddef>

namespace {

constexpr unsigned char caretoffset = 0x40;
constexpr unsigned char delete_ = 0x7F;
constexpr unsigned char c1first = 0x80;
constexpr unsigned char c1last = 0x9F;

bool continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Length of the valid UTF-8 sequence starting at text[i] (2 to 4 bytes,
// shortest form, no surrogates, at most U+10FFFF), or 0.
std::size_t utf8length(std::string_view text, std::size_t i) {
  auto at = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  unsigned char lead = at(i);
  std::size_t n = lead >= 0xC2 && lead <= 0xDF ? 2 : lead >= 0xE0 && lead <= 0xEF ? 3
                                                : lead >= 0xF0 && lead <= 0xF4 ? 4 : 0;
  if (n == 0 || i + n > text.size()) return 0;
  for (std::size_t k = 1; k < n; ++k)
    if (!continuation(at(i + k))) return 0;
  unsigned char second = at(i + 1);
  if (lead == 0xE0 && second < 0xA0) return 0;   // overlong
  if (lead == 0xED && second > 0x9F) return 0;   // surrogate
  if (lead == 0xF0 && second < 0x90) return 0;   // overlong
  if (lead == 0xF4 && second > 0x8F) return 0;   // beyond U+10FFFF
  return n;
}

// Whether the two-byte sequence at text[i] encodes U+0080-U+009F.
bool encodesc1(std::string_view text, std::size_t i) {
  return static_cast<unsigned char>(text[i]) == 0xC2 && static_cast<unsigned char>(text[i + 1]) <= c1last;
}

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
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0xC0) {
      std::size_t n = utf8length(text, i);
      if (n != 0 && !(n == 2 && encodesc1(text, i))) {
        out.append(text.substr(i, n));
        i += n;
        continue;
      }
      if (n == 2) {
        escape(out, c);
        escape(out, static_cast<unsigned char>(text[i + 1]));
        i += 2;
        continue;
      }
    }
    bool control = c < 0x20 || c == delete_ || (c >= c1first && c <= c1last);
    if (control && !(multiline && keptinmultiline(text, i)))
      escape(out, c);
    else
      out += static_cast<char>(c);
    ++i;
  }
  return out;
}
