// The caret form of names and comments from an archive.
#include <gtest/gtest.h>

#include <string>

#include "common/printable.h"
#include "support/support.h"

namespace {

struct Case {
  std::string in;
  std::string out;
};

}  // namespace

TEST(Printable, ControlBytesInCaretForm) {
  const Case cases[] = {
      {"plain/name.txt", "plain/name.txt"},
      {"", ""},
      {std::string("a\0b", 3), "a^@b"},
      {"\x1b]0;owned\x07", "^[]0;owned^G"},
      {"line\nfeed\r\t", "line^Jfeed^M^I"},
      {"del\x7f", "del^?"},
      // C1 controls on their own: meta and caret.
      {"\x9b" "31m", "M-^[31m"},
      {"\x85\x9f", "M-^EM-^_"},
      // Valid UTF-8 is kept, continuation bytes 0x80-0x9F included.
      {"\xc3\xa9t\xc3\xa9", "\xc3\xa9t\xc3\xa9"},
      {"\xe2\x80\x9c" "q" "\xe2\x80\x9d", "\xe2\x80\x9c" "q" "\xe2\x80\x9d"},
      {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
      // U+009B encoded in UTF-8 is a C1 control too.
      {"\xc2\x9b" "2J", "M-BM-^[2J"},
      // Cut or malformed sequences: their C1 bytes are escaped.
      {"\xe2\x80", "\xe2M-^@"},
      {"\xc0\x9b", "\xc0M-^["},
      {"\xed\xa0\x80", "\xed\xa0M-^@"},
      // Latin-1 letters are not controls.
      {"caf\xe9", "caf\xe9"},
  };
  for (const Case& c : cases) EXPECT_EQ(printable(c.in), c.out) << c.in;
}

TEST(Printable, AUtf8TerminalGetsNoStrayByte) {
  const Case cases[] = {
      {"caf\xe9", "cafM-i"},
      {"\xff\xa0", "M-^?M- "},
      {"\xe2\x80", "M-bM-^@"},
      {"\xc3\xa9t\xc3\xa9", "\xc3\xa9t\xc3\xa9"},
      {"\xe6\x96\x87", "\xe6\x96\x87"},
      {"\x1b\x9b", "^[M-^["},
  };
  testsupport::CharacterSet utf8("C.UTF-8");
  ASSERT_TRUE(utf8.ok());
  for (const Case& c : cases) EXPECT_EQ(printable(c.in), c.out) << c.in;
}

TEST(Printable, MultilineKeepsLineBreaksAndTabs) {
  EXPECT_EQ(printable("one\r\ntwo\tthree\n", true), "one\r\ntwo\tthree\n");
  EXPECT_EQ(printable("bare\rreturn\x1b[2J\x9b", true), "bare^Mreturn^[[2JM-^[");
}

// One character at a time: the two forms of a C1 control written as UTF-8,
// and the bytes taken for each.
TEST(Printable, CharacterFormsOfAnEncodedC1Control) {
  const auto* csi = reinterpret_cast<const unsigned char*>("\xc2\x9b" "2J");
  char out[PRINTABLEWIDTH];
  std::size_t taken = 0;
  std::size_t n = printablechar(csi, 4, out, taken, false, EncodedC1::ascontrol);
  EXPECT_EQ(std::string(out, n), "M-^[");
  EXPECT_EQ(taken, 2u);
  n = printablechar(csi, 4, out, taken, false, EncodedC1::bytebybyte);
  EXPECT_EQ(std::string(out, n), "M-B");
  EXPECT_EQ(taken, 1u);
  n = printablechar(csi + 1, 3, out, taken, false, EncodedC1::bytebybyte);
  EXPECT_EQ(std::string(out, n), "M-^[");
  EXPECT_EQ(taken, 1u);
}
