// Names in printable form: caret and meta forms of controls, bytes a UTF-8
// terminal would not take, and padding by screen columns.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "extractor/messages/printable.h"
#include "support/support.h"

using namespace ravlin;

TEST(Printable, ControlsInCaretForm) {
  char buf[64];
  EXPECT_STREQ(printablename("a\x01z\x1b\t", buf), "a^Az^[^I");
  EXPECT_STREQ(printablename("", buf), "");
}

TEST(Printable, AUtf8TerminalGetsNoStrayByte) {
  struct Case {
    const char* name;
    const char* inutf8;  // shown in a UTF-8 locale
    const char* inc;     // shown in the C locale
  } cases[] = {
      {"latin\xe9", "latinM-i", "latin\xe9"},
      {"\xff\xa0", "M-^?M- ", "\xff\xa0"},
      {"\xc0\x9b", "M-@M-^[", "\xc0M-^["},
      {"\xe2\x82", "M-bM-^B", "\xe2M-^B"},
      {"caf\xc3\xa9", "caf\xc3\xa9", "caf\xc3\xa9"},
      {"\xc2\x9b", "M-^[", "M-^["},
      {"a\x01", "a^A", "a^A"},
  };
  for (const auto& c : cases) {
    char buf[64];
    {
      testsupport::CharacterSet utf8("C.UTF-8");
      ASSERT_TRUE(utf8.ok());
      EXPECT_STREQ(printablename(c.name, buf), c.inutf8) << c.name;
    }
    EXPECT_STREQ(printablename(c.name, buf), c.inc) << c.name;
  }
}

TEST(Printable, NamesArePaddedByScreenColumns) {
  char buf[64];
  std::strcpy(buf, "\xe6\x96\x87.txt");  // 6 columns, 7 bytes
  {
    testsupport::CharacterSet utf8("C.UTF-8");
    EXPECT_EQ(std::string(padname(buf, 10)), "\xe6\x96\x87.txt    ");
  }
  std::strcpy(buf, "\xe6\x96\x87.txt");
  EXPECT_EQ(std::string(padname(buf, 10)), "\xe6\x96\x87.txt   ");
  std::strcpy(buf, "longer than ten");
  EXPECT_EQ(std::string(padname(buf, 10)), "longer than ten");
}

TEST(Printable, PrintableFormEscapesDeleteAndC1ButKeepsUtf8) {
  struct Case {
    const char* name;
    const char* shown;
  } cases[] = {
      {"del\x7f", "del^?"},
      {"csi\x9b" "2J", "csiM-^[2J"},         // a lone C1 byte
      {"\x80\x9f", "M-^@M-^_"},
      {"caf\xc3\xa9", "caf\xc3\xa9"},        // U+00E9
      {"\xe2\x82\xac", "\xe2\x82\xac"},     // U+20AC: 0x82 inside a sequence stands
      {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
      {"\xc2\x9b" "2J", "M-^[2J"},            // U+009B written as UTF-8 is still CSI
      {"\xc0\x9b", "\xc0M-^["},               // overlong: no sequence
      {"\xed\xa0\x80", "\xed\xa0M-^@"},        // surrogate: no sequence
      {"\xe2\x82", "\xe2M-^B"},               // cut short
      {"latin\xe9", "latin\xe9"},              // a lone byte from 0xA0 up stands
      {"\xff\xa0", "\xff\xa0"},
  };
  for (const auto& c : cases) {
    char buf[64];
    EXPECT_STREQ(printablename(c.name, buf), c.shown) << c.name;
  }
  // The widest form: four bytes for every byte of the name.
  std::string c1(100, '\x85');
  std::vector<char> buf(PRINTABLEWIDTH * c1.size() + 1);
  EXPECT_EQ(std::strlen(printablename(c1.c_str(), buf.data())), PRINTABLEWIDTH * c1.size());
}
