/*
 * Checks the UTF-8 helpers with fixed byte strings: validity, encoding and decoding, locale
 * detection, column widths, the choice of the UTF-8 entry flag, and the Unicode path extra block.
 * Most tests walk a local table of inputs and expected answers and print the string on failure, so
 * a new case is one more row. The path block test builds its input with pathblock(), whose
 * checksum must be that of the header name. The tests share no data, but the locale test changes
 * the character set while its guard objects live.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/crc32.h"
#include "common/records.h"
#include "common/utf8.h"
#include "support/support.h"

namespace {

TEST(Utf8, WellFormedAndMalformedSequences) {
  struct {
    std::string s;
    bool valid;
  } const table[] = {
      {"plain.txt", true},
      {"caf\xC3\xA9.txt", true},              // é
      {"\xCE\xA9", true},                     // Ω
      {"\xE6\x96\x87\xE5\xAD\x97", true},     // CJK
      {"\xF0\x9F\x98\x80", true},             // emoji
      {"caf\xE9.txt", false},                 // Latin-1 byte
      {"\xC0\xAF", false},                    // overlong "/"
      {"\xE0\x80\xAF", false},                // overlong, three bytes
      {"\xED\xA0\x80", false},                // surrogate
      {"\xF4\x90\x80\x80", false},            // above U+10FFFF
      {"\xE6\x96", false},                    // cut short
      {"\x80", false},                        // stray continuation
  };
  for (const auto& c : table) EXPECT_EQ(isutf8(c.s), c.valid) << c.s;
}

TEST(Utf8, EncodeDecodeRoundTrip) {
  // The values cover encoded lengths of 1, 2, 2, 3, 4 and 4 bytes, ending at the highest code
  // point.
  for (char32_t c : {U'A', U'\u00E9', U'\u03A9', U'\u6587', U'\U0001F600', U'\U0010FFFF'}) {
    std::string s;
    appendutf8(s, c);
    // The decode below is handed s.size() as the sequence length, so a wrong length has to stop
    // the test first.
    ASSERT_EQ(utf8length(s, 0), s.size());
    EXPECT_EQ(utf8decode(s, 0, s.size()), c);
  }
  EXPECT_FALSE(hashighbytes("abc"));
  EXPECT_TRUE(hashighbytes("caf\xC3\xA9"));
}

TEST(Utf8, TheLocaleDecidesWhetherTheTerminalTakesUtf8) {
  {
    // The braces end this guard's life before the one for "C" is made, so the two settings never
    // overlap.
    testsupport::CharacterSet utf8("C.UTF-8");
    ASSERT_TRUE(utf8.ok());
    EXPECT_TRUE(localeisutf8());
  }
  testsupport::CharacterSet plain("C");
  EXPECT_FALSE(localeisutf8());
}

TEST(Utf8, ScreenColumns) {
  struct {
    std::string s;
    // Expected columns when the text is read as UTF-8 and when it is read as bytes. The emoji row
    // has four bytes plus "!", giving 5 as bytes but 2 + 1 = 3 as UTF-8.
    std::size_t utf8, bytes;
  } const table[] = {
      {"plain", 5, 5},
      {"caf\xC3\xA9", 4, 5},
      {"\xE6\x96\x87\xE5\xAD\x97", 4, 6},      // wide CJK
      {"\xF0\x9F\x98\x80!", 3, 5},               // a wide emoji
      {"e\xCC\x81", 1, 3},                         // e and a combining acute
      {"\xEA\xB0\x80", 2, 3},                      // Hangul
      {"bad\xE9", 4, 4},                            // an invalid byte: one column
      {"", 0, 0},
  };
  for (const auto& c : table) {
    EXPECT_EQ(screenwidth(c.s, true), c.utf8) << c.s;
    EXPECT_EQ(screenwidth(c.s, false), c.bytes) << c.s;
  }
  EXPECT_EQ(charwidth(U'A'), 1u);
  EXPECT_EQ(charwidth(U'\uFF21'), 2u);  // full-width A
  EXPECT_EQ(charwidth(U'\u200B'), 0u);  // zero-width space
}

TEST(Utf8, WhichEntriesAreMarked) {
  struct {
    // The name decides first: invalid UTF-8 in it rules the flag out, valid non-ASCII forces it,
    // and a pure ASCII name leaves the choice to the comment. In the rows below "e" is a separate
    // literal because a hex escape would otherwise take it in as another digit.
    std::string name, comment;
    bool marked;
  } const table[] = {
      {"plain.txt", "", false},
      {"plain.txt", "ascii comment", false},
      {"caf\xC3\xA9.txt", "", true},
      {"caf\xE9.txt", "", false},                 // not UTF-8: stored as it is
      {"plain.txt", "Gr\xC3\xBC\xC3\x9F" "e", true},  // the comment alone
      {"plain.txt", "Gr\xFC\xDF" "e", false},
      {"caf\xE9.txt", "Gr\xC3\xBC\xC3\x9F" "e", false},  // the name forbids it
      {"caf\xC3\xA9.txt", "Gr\xFC\xDF" "e", true},       // the name needs it
  };
  for (const auto& c : table) EXPECT_EQ(needsutf8flag(c.name, c.comment), c.marked) << c.name;
}

// Layout: id (2 bytes), data size (2), version (1), checksum (4), name. The size leaves out the
// first four bytes, so a 9-byte name gives a size of 14 in an 18-byte block.
std::vector<unsigned char> pathblock(unsigned version, std::uint32_t crc, std::string name) {
  std::vector<unsigned char> out(4 + 5 + name.size());
  put16le(out.data(), EXTRA_UNICODEPATH);
  put16le(out.data() + 2, static_cast<std::uint16_t>(5 + name.size()));
  out[4] = static_cast<unsigned char>(version);
  put32le(out.data() + 5, crc);
  for (std::size_t i = 0; i < name.size(); ++i) out[9 + i] = static_cast<unsigned char>(name[i]);
  return out;
}

TEST(Utf8, UnicodePathBlockIsUsedOnlyWhenItMatches) {
  const std::string header = "caf\x82.txt";  // as a code-page writer stores it
  const std::uint32_t crc =
      crcupdate(0, reinterpret_cast<const unsigned char*>(header.data()), header.size());
  std::string name;
  EXPECT_TRUE(unicodepath(pathblock(1, crc, "caf\xC3\xA9.txt"), header, name));
  EXPECT_EQ(name, "caf\xC3\xA9.txt");
  // Emptied so that the last check can show that none of the three refusals wrote to it: a wrong
  // version, a checksum one bit off, and a name that is not UTF-8.
  name.clear();
  EXPECT_FALSE(unicodepath(pathblock(2, crc, "caf\xC3\xA9.txt"), header, name));
  EXPECT_FALSE(unicodepath(pathblock(1, crc ^ 1, "caf\xC3\xA9.txt"), header, name));
  EXPECT_FALSE(unicodepath(pathblock(1, crc, "caf\xE9.txt"), header, name));
  EXPECT_TRUE(name.empty());
}

}  // namespace
