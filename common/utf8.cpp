// UTF-8 names: well-formed sequences, code points and their screen widths,
// the locale's character set and the Unicode path block.
#include "common/utf8.h"

#include <langinfo.h>
#include <strings.h>

#include "common/crc32.h"
#include "common/records.h"

namespace {

// Validates, decodes, measures and writes UTF-8. The string walks rest on utf8length, which
// returns 0 for a malformed sequence and otherwise the length that utf8decode needs, since the
// decoder checks nothing itself. Column widths come from two sorted range tables searched by
// halving. The Unicode path lookup combines the same validation with a checksum of the header's
// name before it replaces a name.
constexpr unsigned char CONTINUATION_MASK = 0xC0;
constexpr unsigned char CONTINUATION_BITS = 0x80;

bool iscontinuation(unsigned char b) { return (b & CONTINUATION_MASK) == CONTINUATION_BITS; }

// Both ends belong to the range.
struct CodeRange {
  char32_t first;
  char32_t last;
};

// Combining marks and characters that take no column of their own.
constexpr CodeRange ZERO_WIDTH[] = {
    {0x0300, 0x036F}, {0x0483, 0x0489}, {0x0591, 0x05BD}, {0x0610, 0x061A},
    {0x064B, 0x065F}, {0x0E31, 0x0E31}, {0x0E34, 0x0E3A}, {0x1AB0, 0x1AFF},
    {0x1DC0, 0x1DFF}, {0x200B, 0x200F}, {0x20D0, 0x20FF}, {0xFE00, 0xFE0F},
    {0xFE20, 0xFE2F}, {0xE0100, 0xE01EF},
};

// East Asian wide and full-width characters and the emoji blocks: two
// columns each.
constexpr CodeRange DOUBLE_WIDTH[] = {
    {0x1100, 0x115F},   {0x231A, 0x231B},   {0x2329, 0x232A},   {0x23E9, 0x23EC},
    {0x2614, 0x2615},   {0x2648, 0x2653},   {0x26A1, 0x26A1},   {0x26AA, 0x26AB},
    {0x26BD, 0x26BE},   {0x26C4, 0x26C5},   {0x26D4, 0x26D4},   {0x26EA, 0x26EA},
    {0x26F2, 0x26F5},   {0x26FA, 0x26FD},   {0x2705, 0x2705},   {0x270A, 0x270B},
    {0x2728, 0x2728},   {0x274C, 0x274C},   {0x2753, 0x2755},   {0x2757, 0x2757},
    {0x2795, 0x2797},   {0x27B0, 0x27B0},   {0x27BF, 0x27BF},   {0x2B1B, 0x2B1C},
    {0x2B50, 0x2B50},   {0x2B55, 0x2B55},   {0x2E80, 0x303E},   {0x3041, 0x33FF},
    {0x3400, 0x4DBF},   {0x4E00, 0x9FFF},   {0xA000, 0xA4CF},   {0xA960, 0xA97F},
    {0xAC00, 0xD7A3},   {0xF900, 0xFAFF},   {0xFE10, 0xFE19},   {0xFE30, 0xFE6F},
    {0xFF00, 0xFF60},   {0xFFE0, 0xFFE6},   {0x16FE0, 0x16FE4}, {0x17000, 0x18CFF},
    {0x1B000, 0x1B16F}, {0x1F004, 0x1F004}, {0x1F0CF, 0x1F0CF}, {0x1F18E, 0x1F18E},
    {0x1F191, 0x1F19A}, {0x1F200, 0x1F251}, {0x1F300, 0x1F320}, {0x1F32D, 0x1F335},
    {0x1F337, 0x1F37C}, {0x1F37E, 0x1F393}, {0x1F3A0, 0x1F3CA}, {0x1F3CF, 0x1F3D3},
    {0x1F3E0, 0x1F3F0}, {0x1F3F4, 0x1F3F4}, {0x1F3F8, 0x1F43E}, {0x1F440, 0x1F440},
    {0x1F442, 0x1F4FC}, {0x1F4FF, 0x1F53D}, {0x1F54B, 0x1F54E}, {0x1F550, 0x1F567},
    {0x1F57A, 0x1F57A}, {0x1F595, 0x1F596}, {0x1F5A4, 0x1F5A4}, {0x1F5FB, 0x1F64F},
    {0x1F680, 0x1F6C5}, {0x1F6CC, 0x1F6CC}, {0x1F6D0, 0x1F6D2}, {0x1F6D5, 0x1F6D7},
    {0x1F6EB, 0x1F6EC}, {0x1F6F4, 0x1F6FC}, {0x1F7E0, 0x1F7EB}, {0x1F90C, 0x1F93A},
    {0x1F93C, 0x1F945}, {0x1F947, 0x1F9FF}, {0x1FA70, 0x1FAFF}, {0x20000, 0x2FFFD},
    {0x30000, 0x3FFFD},
};

// Evaluated at compile time: an entry that is reversed, out of order or overlapping stops the
// build. Ranges that merely touch, such as 0x33FF and 0x3400, pass.
template <std::size_t N>
constexpr bool ascending(const CodeRange (&table)[N]) {
  for (std::size_t i = 0; i < N; ++i) {
    if (table[i].first > table[i].last) return false;
    if (i > 0 && table[i - 1].last >= table[i].first) return false;
  }
  return true;
}
// The search below needs both tables in order and without overlaps.
static_assert(ascending(ZERO_WIDTH) && ascending(DOUBLE_WIDTH));

template <std::size_t N>
bool inranges(const CodeRange (&table)[N], char32_t c) {
  // The candidates are the entries from lo up to but not including hi. For 0x0301 in the 14
  // zero-width entries, mid goes 7, 3, 1, 0 and the last one matches.
  std::size_t lo = 0, hi = N;
  while (lo < hi) {
    const std::size_t mid = (lo + hi) / 2;
    if (c < table[mid].first) hi = mid;
    else if (c > table[mid].last) lo = mid + 1;
    else return true;
  }
  return false;
}

}  // namespace

// Describes the locale in force, which is the "C" locale until the program calls setlocale.
bool localeisutf8() {
  const char* set = nl_langinfo(CODESET);
  return set != nullptr && (strcasecmp(set, "UTF-8") == 0 || strcasecmp(set, "UTF8") == 0);
}

// A character in neither table counts as one column, controls included.
unsigned charwidth(char32_t c) {
  if (inranges(ZERO_WIDTH, c)) return 0;
  return inranges(DOUBLE_WIDTH, c) ? 2 : 1;
}

// Without UTF-8 each byte is one column. With it, "e", U+0301 and U+4E2D take 6 bytes but 1 + 0 +
// 2 = 3 columns.
std::size_t screenwidth(std::string_view s, bool utf8) {
  if (!utf8) return s.size();
  std::size_t columns = 0;
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t len = utf8length(s, i);
    // A malformed byte (length 0) is counted like an ASCII one and stepped over singly, so the
    // loop always moves on.
    if (len <= 1) {
      ++columns;
      ++i;
      continue;
    }
    columns += charwidth(utf8decode(s, i, len));
    i += len;
  }
  return columns;
}

// The index must lie inside s, as the first byte is read unchecked.
std::size_t utf8length(std::string_view s, std::size_t i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) return 1;
  std::size_t len;
  char32_t lowest;
  // 0xC0 and 0xC1 could only begin overlong forms, and 0xF5 upwards only values above 0x10FFFF;
  // they end in the last branch together with stray continuation bytes.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2, lowest = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3, lowest = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4, lowest = 0x10000;
  } else {
    return 0;
  }
  // Must precede the loop, which would otherwise read past the end of a truncated sequence.
  if (s.size() - i < len) return 0;
  for (std::size_t k = 1; k < len; ++k)
    if (!iscontinuation(static_cast<unsigned char>(s[i + k]))) return 0;
  const char32_t c = utf8decode(s, i, len);
  // Refuses what has the right shape but a wrong value: E0 80 AF decodes to 0x2F, below the 0x800
  // that three bytes must reach, and ED A0 80 to the surrogate 0xD800.
  if (c < lowest || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0;
  return len;
}

// Needs a len of 1 to 4 that utf8length has confirmed. E2 82 AC gives 0x02, then 0x82, then
// 0x20AC.
char32_t utf8decode(std::string_view s, std::size_t i, std::size_t len) {
  static constexpr unsigned char LEAD_MASK[5] = {0, 0x7F, 0x1F, 0x0F, 0x07};
  char32_t c = static_cast<unsigned char>(s[i]) & LEAD_MASK[len];
  for (std::size_t k = 1; k < len; ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  return c;
}

// An empty string passes, so callers that need a name must test for that themselves.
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

// A name with high bytes decides alone; the comment counts only when the name is pure ASCII. If
// both are ASCII the answer is false.
bool needsutf8flag(std::string_view name, std::string_view comment) {
  if (hashighbytes(name)) return isutf8(name);
  return hashighbytes(comment) && isutf8(comment);
}

// The range of c is not checked, so the caller must pass a valid code point. U+00E9 becomes C3 A9.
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

// The first block with the wanted ID settles the result, and later ones are not tried. On false,
// name is left untouched.
bool unicodepath(std::span<const unsigned char> extra, std::string_view headername,
                 std::string& name) {
  ExtraBlock block;
  while (nextextrablock(extra, block)) {
    if (block.blockid != EXTRA_UNICODEPATH) continue;
    // The size is tested first, so the version byte is read only from a block long enough to hold
    // it.
    if (block.data.size() < UNICODEPATH_HEADER || block.data[0] != UNICODEPATH_VERSION) return false;
    const auto* hp = reinterpret_cast<const unsigned char*>(headername.data());
    const std::uint32_t crc = crcupdate(0, hp, headername.size());
    // The block stores a checksum of the header name it was made for; a mismatch means the name
    // has changed since, and the block's path no longer belongs to it.
    if (le32(block.data.data() + 1) != crc) return false;
    auto rest = block.data.subspan(UNICODEPATH_HEADER);
    std::string_view candidate(reinterpret_cast<const char*>(rest.data()), rest.size());
    if (candidate.empty() || !isutf8(candidate)) return false;
    name.assign(candidate);
    return true;
  }
  return false;
}
