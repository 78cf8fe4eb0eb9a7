#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/crc32.h"
#include "common/records.h"
#include "common/utf8.h"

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
  for (char32_t c : {U'A', U'\u00E9', U'\u03A9', U'\u6587', U'\U0001F600', U'\U0010FFFF'}) {
    std::string s;
    appendutf8(s, c);
    ASSERT_EQ(utf8length(s, 0), s.size());
    EXPECT_EQ(utf8decode(s, 0, s.size()), c);
  }
  EXPECT_FALSE(hashighbytes("abc"));
  EXPECT_TRUE(hashighbytes("caf\xC3\xA9"));
}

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
  name.clear();
  EXPECT_FALSE(unicodepath(pathblock(2, crc, "caf\xC3\xA9.txt"), header, name));
  EXPECT_FALSE(unicodepath(pathblock(1, crc ^ 1, "caf\xC3\xA9.txt"), header, name));
  EXPECT_FALSE(unicodepath(pathblock(1, crc, "caf\xE9.txt"), header, name));
  EXPECT_TRUE(name.empty());
}

}  // namespace
