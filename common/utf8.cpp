#include "common/utf8.h"

#include "common/crc32.h"
#include "common/records.h"

namespace {

constexpr unsigned char CONTINUATION_MASK = 0xC0;
constexpr unsigned char CONTINUATION_BITS = 0x80;

bool iscontinuation(unsigned char b) { return (b & CONTINUATION_MASK) == CONTINUATION_BITS; }

}  // namespace

std::size_t utf8length(std::string_view s, std::size_t i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) return 1;
  std::size_t len;
  char32_t lowest;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2, lowest = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3, lowest = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4, lowest = 0x10000;
  } else {
    return 0;
  }
  if (s.size() - i < len) return 0;
  for (std::size_t k = 1; k < len; ++k)
    if (!iscontinuation(static_cast<unsigned char>(s[i + k]))) return 0;
  const char32_t c = utf8decode(s, i, len);
  if (c < lowest || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0;
  return len;
}

char32_t utf8decode(std::string_view s, std::size_t i, std::size_t len) {
  static constexpr unsigned char LEAD_MASK[5] = {0, 0x7F, 0x1F, 0x0F, 0x07};
  char32_t c = static_cast<unsigned char>(s[i]) & LEAD_MASK[len];
  for (std::size_t k = 1; k < len; ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  return c;
}

bool isutf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t len = utf8length(s, i);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

bool hashighbytes(std::string_view s) {
  for (char ch : s)
    if (static_cast<unsigned char>(ch) >= 0x80) return true;
  return false;
}

void appendutf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

bool unicodepath(std::span<const unsigned char> extra, std::string_view headername,
                 std::string& name) {
  ExtraBlock block;
  while (nextextrablock(extra, block)) {
    if (block.blockid != EXTRA_UNICODEPATH) continue;
    if (block.data.size() < UNICODEPATH_HEADER || block.data[0] != UNICODEPATH_VERSION) return false;
    const auto* hp = reinterpret_cast<const unsigned char*>(headername.data());
    const std::uint32_t crc = crcupdate(0, hp, headername.size());
    if (le32(block.data.data() + 1) != crc) return false;
    auto rest = block.data.subspan(UNICODEPATH_HEADER);
    std::string_view candidate(reinterpret_cast<const char*>(rest.data()), rest.size());
    if (candidate.empty() || !isutf8(candidate)) return false;
    name.assign(candidate);
    return true;
  }
  return false;
}
