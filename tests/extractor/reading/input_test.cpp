/*
 * Drives the archive input layer with known bytes: a Reader puts them in a temporary file, a seek
 * positions the state on them, and what comes back is compared with the source. The Input tests
 * follow entry data, where startentry() fences off the entry's share and fetchall() drains it
 * through fetchbyte(). The ReadField tests follow header fields, which readfield() takes from the
 * current position, so fields are asked for in the order they are stored. Messages land in the
 * shared captured() string, which a new Reader clears; a test that compares output twice with one
 * Reader clears it by hand.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/crypt.h"
#include "common/crc32.h"
#include "common/records.h"
#include "extractor/reading/input.h"
#include "readertest.h"
#include "support/support.h"

using namespace ravlin;
using readertest::captured;
using readertest::Reader;

namespace {

// The factor 131 is odd, so the bytes of one run of 256 are all different, and i >> 8 shifts the
// next run by one. With seed 1, byte 0 is 7, byte 1 is 138 and byte 256 is 8, so data taken from a
// neighbouring block does not compare equal.
std::string pattern(std::size_t n, unsigned seed = 1) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + seed * 7 + (i >> 8)) & 0xFF);
  return s;
}

// Positions the input at `offset` and fences `length` bytes as the entry's
// data, as the extraction code does before decompressing.
void startentry(ExtractorState& st, std::int64_t offset, std::int64_t length) {
  ASSERT_EQ(seekarchive(st, offset), ES_OK);
  // clipinput() works on this count, so it has to be set first. Afterwards incount holds the
  // entry's bytes already in the buffer and remaining those still to be read.
  st.input.remaining = length;
  clipinput(st);
}

// The request that ends the loop is counted too, so after a complete entry remaining is -1, not 0.
// The result stays an int until it has been tested: a data byte of 0xFF arrives as 255 and is not
// taken for the end.
std::string fetchall(ExtractorState& st) {
  std::string out;
  for (int c; (c = fetchbyte(st)) >= 0;) out.push_back(static_cast<char>(c));
  return out;
}

}  // namespace

TEST(Input, EntryEndingInsideTheBufferStopsThereAndTheNextHeaderComesFromTheBuffer) {
  std::string file = pattern(100) + "DATA-OF-THE-ENTRY" + "NEXTHEADER" + pattern(50);
  Reader r(file);
  startentry(*r, 100, 17);
  EXPECT_EQ(fetchall(*r), "DATA-OF-THE-ENTRY");
  // Gives back the bytes clipinput() hid behind the entry; without it the buffer would look empty
  // and the next read would need the file.
  unclipinput(*r);
  // With the file gone, only the buffer can supply the next bytes.
  ::close((*r).driver.archivefd);
  (*r).driver.archivefd = -1;
  char next[10];
  ASSERT_EQ(readbytes(*r, next, 10), 10u);
  EXPECT_EQ(std::string(next, 10), "NEXTHEADER");
  EXPECT_EQ(captured(), "");
}

TEST(Input, RequestsPastTheEndReturnMinusOneAndCountRemainingDown) {
  Reader r(pattern(300));
  startentry(*r, 10, 5);
  for (int i = 0; i < 5; ++i) EXPECT_GE(fetchbyte(*r), 0);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(fetchbyte(*r), -1);
  // All five bytes were in the buffer, so remaining was 0 after clipping and each of the three
  // refused requests took one off, while incount stays at 0.
  EXPECT_EQ((*r).input.remaining, -3);
  EXPECT_EQ((*r).input.incount, 0);
}

TEST(Input, EntryAcrossManyBuffersIsDeliveredExactly) {
  // Data starting at an odd offset and crossing several block boundaries,
  // followed by bytes that must not be delivered.
  std::string data = pattern(3 * INPUT_BUFFER_SIZE + 777, 3);
  std::string file = pattern(5000) + data + std::string(9000, 'X');
  Reader r(file);
  startentry(*r, 5000, static_cast<std::int64_t>(data.size()));
  EXPECT_EQ((*r).input.incount + (*r).input.remaining, static_cast<std::int64_t>(data.size()));
  EXPECT_EQ(fetchall(*r), data);
  EXPECT_EQ((*r).input.remaining, -1);
}

TEST(Input, EntryCutShortByTheEndOfTheFile) {
  std::string file = pattern(200);
  Reader r(file);
  startentry(*r, 150, 1000);  // claims more than the file holds
  EXPECT_EQ(fetchall(*r), file.substr(150));
  EXPECT_EQ(fetchbyte(*r), -1);
}

TEST(Input, EncryptedEntryIsDecryptedBlockByBlock) {
  // Two buffers and 100 bytes, so at least two refills follow the first buffer and the keys have
  // to carry over from one to the next.
  std::string plain = pattern(2 * INPUT_BUFFER_SIZE + 100, 9);
  CipherKeys enc;
  keyinit(enc, "secret");
  std::string cipher = plain;
  for (char& c : cipher) c = static_cast<char>(encryptbyte(enc, static_cast<unsigned char>(c)));
  // The first buffer's share is decrypted by the password check; the test
  // does it here the same way, then fillinput takes over.
  std::string file = pattern(30) + cipher + pattern(40);
  Reader r(file);
  ExtractorState& st = *r;
  keyinit(st.decrypt.keys, "secret");
  startentry(st, 30, static_cast<std::int64_t>(cipher.size()));
  st.headers.current->flags |= EI_ENCRYPTED;
  // The span starts at inptr and has the clipped length, so the 30 filler bytes in front of the
  // entry do not pass through the keys.
  decryptbuffer(st.decrypt.keys,
                std::span<unsigned char>(st.input.inptr, static_cast<std::size_t>(st.input.incount)));
  EXPECT_EQ(fetchall(st), plain);
}

TEST(Input, SeekInsideTheBlockHeldDoesNotReadAndNegativeSeekIsRefused) {
  std::string file = pattern(20000);
  Reader r(file);
  ExtractorState& st = *r;
  ASSERT_EQ(seekarchive(st, 9000), ES_OK);
  int fd = st.driver.archivefd;
  st.driver.archivefd = -1;  // any read now fails
  ASSERT_EQ(seekarchive(st, 8200), ES_OK);
  char b[4];
  ASSERT_EQ(readbytes(st, b, 4), 4u);
  EXPECT_EQ(std::string(b, 4), file.substr(8200, 4));
  EXPECT_EQ(archiveoffset(st), 8204);
  st.driver.archivefd = fd;
  ASSERT_EQ(seekarchive(st, 3), ES_OK);
  ASSERT_EQ(readbytes(st, b, 4), 4u);
  EXPECT_EQ(std::string(b, 4), file.substr(3, 4));

  // The effective position becomes 5 - 10 = -5, before the start of the file.
  st.driver.extrabytes = -10;
  captured().clear();
  EXPECT_EQ(seekarchive(st, 5), ES_BADERR);
  EXPECT_NE(captured().find("error [a.zip]:  attempt to seek before beginning of zipfile\n"),
            std::string::npos);
  st.driver.extrabytes = 0;
  EXPECT_EQ(seekarchive(st, 400000), ES_TRUNCATED);
  // After a failed seek the stale block is not taken for the new position.
  ASSERT_EQ(seekarchive(st, 8201), ES_OK);
  ASSERT_EQ(readbytes(st, b, 4), 4u);
  EXPECT_EQ(std::string(b, 4), file.substr(8201, 4));
}

TEST(Input, ExtrabytesShiftEveryOffset) {
  std::string file = std::string(1000, 'J') + "ARCHIVE";
  Reader r(file);
  (*r).driver.extrabytes = 1000;
  ASSERT_EQ(seekarchive(*r, 0), ES_OK);
  char b[7];
  ASSERT_EQ(readbytes(*r, b, 7), 7u);
  EXPECT_EQ(std::string(b, 7), "ARCHIVE");
  // The position is counted without the shift: 7 after seven bytes, though the file itself was
  // read up to 1007.
  EXPECT_EQ(archiveoffset(*r), 7);
}

TEST(Input, ReadbytesReturnsTheShortCountAtTheEnd) {
  Reader r("abcdef");
  ASSERT_EQ(seekarchive(*r, 2), ES_OK);
  char b[10];
  EXPECT_EQ(readbytes(*r, b, 10), 4u);
  EXPECT_EQ(readbytes(*r, b, 10), 0u);
}

TEST(Input, MemoryInputDeliversTheSpanThenMinusOne) {
  ExtractorState st;
  initstate(st);
  const unsigned char data[] = {1, 2, 3, 250};
  setmemoryinput(st, data);
  EXPECT_EQ(st.input.incount, 4);
  // The input points at the caller's array, not at a copy, so the array has to live as long as it
  // is being read.
  EXPECT_EQ(st.input.inptr, data);
  EXPECT_EQ(fetchbyte(st), 1);
  EXPECT_EQ(fetchbyte(st), 2);
  EXPECT_EQ(fetchbyte(st), 3);
  EXPECT_EQ(fetchbyte(st), 250);
  EXPECT_EQ(fetchbyte(st), -1);
  EXPECT_EQ(fetchbyte(st), -1);
  EXPECT_EQ(st.input.remaining, -2);
  // The in-memory mode of the extra-field test never touches a file either.
  st.extract.memorymode = 1;
  st.input.inptr = const_cast<unsigned char*>(data);
  st.input.incount = 2;
  st.input.remaining = 2;
  EXPECT_EQ(fetchbyte(st), 1);
  EXPECT_EQ(fetchbyte(st), 2);
  EXPECT_EQ(fetchbyte(st), -1);
}

TEST(ReadField, LongNameIsTruncatedAndTheFollowingFieldReadFromTheRightPlace) {
  std::string name(5000, 'n');
  name[4093] = 'E';  // last byte kept
  name[4094] = 'F';  // first byte dropped
  std::string file = name + "EXTRA!";
  Reader r(file);
  ASSERT_EQ(seekarchive(*r, 0), ES_OK);
  // The first 4094 characters are kept (NAMEMAX), and the other 906 bytes must still be consumed.
  // Otherwise the extra field below would start with the tail of the name.
  EXPECT_EQ(readfield(*r, 5000, RF_NAME), ES_WARN);
  EXPECT_EQ(std::strlen((*r).headers.filename), NAMEMAX);
  EXPECT_EQ((*r).headers.filename[NAMEMAX - 1], 'E');
  EXPECT_EQ(captured().rfind("warning:  filename too long--truncating.\n", 0), 0u);
  EXPECT_NE(captured().find("[ " + name.substr(0, 4094) + " ]\n"), std::string::npos);
  ASSERT_EQ(readfield(*r, 6, RF_EXTRA), ES_OK);
  ASSERT_EQ((*r).headers.extrafieldlength, 6u);
  EXPECT_EQ(std::memcmp((*r).headers.extrafield.get(), "EXTRA!", 6), 0);
}

TEST(ReadField, NameTranslationLowerCasingAndVolumeLabels) {
  struct Case {
    int host;
    unsigned flags;
    unsigned char madebyversion;
    std::string stored;
    std::string expected;
  };
  // Translation follows cp850toiso(), which turns 0x81 into 0xFC. For a volume label the dot at
  // index 8 is dropped, giving the 11 characters of DISKNAMELBL, while the dot of SHORT.X at index
  // 5 stays.
  const std::vector<Case> cases = {
      {0, 0, 20, "M\x81nchen", "M\xFCnchen"},               // FAT: code page 850
      {6, 0, 20, "\x82t\x82", "\xE9t\xE9"},                 // HPFS too
      {11, 0, 50, "\x81", "\xFC"},                          // NTFS made by 5.0
      {11, 0, 20, "\x81", "\x81"},                          // other NTFS: as stored
      {3, 0, 20, "M\x81nchen", "M\x81nchen"},               // Unix: as stored
      {0, EI_LOWERCASE, 20, "README.TXT", "readme.txt"},
      {0, EI_VOLUME, 20, "DISKNAME.LBL", "DISKNAMELBL"},
      {0, EI_VOLUME, 20, "SHORT.X", "SHORT.X"},
  };
  for (const Case& c : cases) {
    Reader r(c.stored + "tail");
    (*r).headers.current->host = c.host;
    (*r).headers.current->flags = c.flags;
    (*r).headers.current->version = c.madebyversion;
    ASSERT_EQ(seekarchive(*r, 0), ES_OK);
    EXPECT_EQ(readfield(*r, static_cast<unsigned>(c.stored.size()), RF_NAME), ES_OK);
    EXPECT_EQ(std::string((*r).headers.filename), c.expected) << c.stored;
  }
}

TEST(ReadField, NamesMarkedUtf8AndNamesInAUtf8Locale) {
  struct Case {
    const char* what;
    int host;
    unsigned flags;
    bool utf8locale;
    std::string stored;
    std::string expected;
  };
  // Names marked EI_UTF8 pass unchanged, apart from ASCII letters under EI_LOWERCASE: the accented
  // capital C3 89 keeps its bytes. Unmarked FAT names go from code page 850 to Latin-1 and on to
  // UTF-8, so 0x81 becomes 0xFC and then C3 BC.
  const std::vector<Case> cases = {
      {"bit 11 on FAT", 0, EI_UTF8, false, "caf\xC3\xA9", "caf\xC3\xA9"},
      {"bit 11 in UTF-8", 0, EI_UTF8, true, "caf\xC3\xA9", "caf\xC3\xA9"},
      {"bit 11 with -L", 0, EI_UTF8 | EI_LOWERCASE, true, "CAF\xC3\x89", "caf\xC3\x89"},
      {"code page in UTF-8", 0, 0, true, "M\x81nchen", "M\xC3\xBCnchen"},
      {"line drawing in UTF-8", 0, 0, true, "\xC9\xCD", "+-"},
      {"0x9F in UTF-8", 0, 0, true, "\x9F", "\xC2\x83"},
      {"Unix in UTF-8", 3, 0, true, "M\x81nchen", "M\x81nchen"},
  };
  for (const Case& c : cases) {
    testsupport::CharacterSet set(c.utf8locale ? "C.UTF-8" : "C");
    Reader r(c.stored + "tail");
    (*r).headers.current->host = c.host;
    (*r).headers.current->flags = c.flags;
    ASSERT_EQ(seekarchive(*r, 0), ES_OK);
    EXPECT_EQ(readfield(*r, static_cast<unsigned>(c.stored.size()), RF_NAME), ES_OK);
    EXPECT_EQ(std::string((*r).headers.filename), c.expected) << c.what;
    EXPECT_EQ(std::string((*r).headers.storedname), c.stored) << c.what;
  }
}

TEST(ReadField, CodePageNameGrowingPastTheBufferIsCutAtACharacter) {
  testsupport::CharacterSet set("C.UTF-8");
  const std::string stored = "a" + std::string(3000, '\x82');  // each becomes two bytes
  Reader r(stored);
  (*r).headers.current->host = 0;
  ASSERT_EQ(seekarchive(*r, 0), ES_OK);
  // The 3001 stored bytes would fit, but they grow to 6001. After 2046 accented characters 4093
  // bytes are used, and the one byte left of 4094 cannot take a whole character.
  EXPECT_EQ(readfield(*r, static_cast<unsigned>(stored.size()), RF_NAME), ES_WARN);
  const std::string name = (*r).headers.filename;
  EXPECT_EQ(name.size(), NAMEMAX - 1);  // 1 + 2 * 2046
  EXPECT_EQ(name.substr(name.size() - 2), "\xC3\xA9");
  EXPECT_EQ(captured(), "warning:  filename too long--truncating.\n");
}

// Builds an extra-field block: two id bytes, a 16-bit size, a version byte, the CRC of the stored
// name and the UTF-8 name. The size counts version and CRC as 5 bytes, so a 9-byte name gives 14.
// Its high byte is fixed at 0, which limits name to 250 bytes.
std::string pathblock(const std::string& stored, const std::string& name, unsigned version = 1) {
  std::string b;
  b += "\x75\x70";
  b += static_cast<char>(5 + name.size());
  b += '\0';
  b += static_cast<char>(version);
  const std::uint32_t crc = crcupdate(0, reinterpret_cast<const unsigned char*>(stored.data()), stored.size());
  for (int i = 0; i < 4; ++i) b += static_cast<char>((crc >> (8 * i)) & 0xFF);
  return b + name;
}

TEST(ReadField, UnicodePathBlockReplacesTheNameWhenItFits) {
  // Translated from code page 850, 0x90 becomes 0xC9; that is the name expected wherever the block
  // is refused.
  const std::string stored = "CAF\x90.TXT";
  struct Case {
    const char* what;
    std::string extra;
    unsigned flags;
    std::string expected;
  } const cases[] = {
      {"fits", pathblock(stored, "Caf\xC3\xA9.txt"), 0, "Caf\xC3\xA9.txt"},
      {"after another block", std::string("\x55\x54\x01\x00\x00", 5) + pathblock(stored, "\xCE\xA9"), 0, "\xCE\xA9"},
      {"with -L", pathblock(stored, "CAF\xC3\x89.TXT"), EI_LOWERCASE, "caf\xC3\x89.txt"},
      {"version 2", pathblock(stored, "x", 2), 0, "CAF\xC9.TXT"},
      {"another name's", pathblock("other", "x"), 0, "CAF\xC9.TXT"},
      {"not UTF-8", pathblock(stored, "caf\xE9"), 0, "CAF\xC9.TXT"},
  };
  for (const Case& c : cases) {
    Reader r(stored + c.extra);
    (*r).headers.current->host = 0;
    (*r).headers.current->flags = c.flags;
    ASSERT_EQ(seekarchive(*r, 0), ES_OK);
    // The name has to be read first, because the CRC in the block is checked against the stored
    // name.
    ASSERT_EQ(readfield(*r, static_cast<unsigned>(stored.size()), RF_NAME), ES_OK);
    ASSERT_EQ(readfield(*r, static_cast<unsigned>(c.extra.size()), RF_EXTRA), ES_OK);
    EXPECT_EQ(useunicodepath(*r), c.expected != "CAF\xC9.TXT") << c.what;
    EXPECT_EQ(std::string((*r).headers.filename), c.expected) << c.what;
  }
}

TEST(ReadField, CommentOfAnMsDosEntryInAUtf8Locale) {
  // The literal is split because a hex escape takes in all hex digits that follow, so the e would
  // become part of the number.
  const std::string comment = "Gr\x81\xE1" "e\n";  // code page 850
  // In the last case the bytes are not valid UTF-8, so 0x81 shows as M-^A (0x81 - 0x80 = 1) and
  // 0xE1 as M-a (0x61).
  struct Case {
    const char* locale;
    unsigned flags;
    std::string shown;
  } const cases[] = {
      {"C.UTF-8", 0, "Gr\xC3\xBC\xC3\x9F" "e\n"},
      {"C", 0, "Gr\xFC\xDF" "e\n"},
      {"C.UTF-8", EI_UTF8, "GrM-^AM-ae\n"},  // marked UTF-8: shown as the bytes it has
  };
  for (const Case& c : cases) {
    testsupport::CharacterSet set(c.locale);
    Reader r(comment);
    (*r).headers.current->host = 0;
    (*r).headers.current->flags = c.flags;
    captured().clear();
    ASSERT_EQ(seekarchive(*r, 0), ES_OK);
    EXPECT_EQ(readfield(*r, static_cast<unsigned>(comment.size()), RF_DISPLAYCP), ES_OK);
    EXPECT_EQ(captured(), c.shown) << c.locale;
  }
}

TEST(ReadField, TruncatedFieldsAndSkips) {
  Reader r("0123456789");
  ExtractorState& st = *r;
  ASSERT_EQ(seekarchive(st, 0), ES_OK);
  EXPECT_EQ(readfield(st, 3, RF_SKIP), ES_OK);
  EXPECT_EQ(archiveoffset(st), 3);
  EXPECT_EQ(readfield(st, 0, RF_NAME), ES_OK);
  EXPECT_EQ(readfield(st, 4, 4), ES_OK);  // unused mode
  EXPECT_EQ(readfield(st, 20, RF_NAME), ES_TRUNCATED);
  ASSERT_EQ(seekarchive(st, 5), ES_OK);
  EXPECT_EQ(readfield(st, 20, RF_EXTRA), ES_TRUNCATED);
  EXPECT_FALSE(st.headers.extrafield);
}

TEST(ReadField, EmptyExtraFieldDropsThePreviousEntrysField) {
  Reader r("ABCD");
  ExtractorState& st = *r;
  ASSERT_EQ(seekarchive(st, 0), ES_OK);
  ASSERT_EQ(readfield(st, 4, RF_EXTRA), ES_OK);
  ASSERT_TRUE(st.headers.extrafield);
  // A zero length still has to go through readfield(), or an entry without the field would inherit
  // that of the entry before.
  EXPECT_EQ(readfield(st, 0, RF_EXTRA), ES_OK);
  EXPECT_FALSE(st.headers.extrafield);
  EXPECT_EQ(st.headers.extrafieldlength, 0u);
}

TEST(ReadField, CommentDisplayEscapesEveryControlButLineEndsAndTabs) {
  std::string comment = "a\tb\x07" "c\x7f" "d\x9b" "2J\xc2\x9b" "e\xc3\xa9\x08\n";
  Reader r(comment);
  ExtractorState& st = *r;
  ASSERT_EQ(seekarchive(st, 0), ES_OK);
  EXPECT_EQ(readfield(st, static_cast<unsigned>(comment.size()), RF_DISPLAY), ES_OK);
  // A control byte shows as ^ and the character 0x40 away (0x07 as ^G, 0x7F as ^?), with M- in
  // front from 0x80 up, so 0x9B gives M-^[. The pair C2 9B encodes the same control in UTF-8 and
  // shows alike, whereas C3 A9, a letter, passes.
  EXPECT_EQ(captured(), "a\tb^Gc^?dM-^[2JM-^[e\xc3\xa9^H\n");
}

TEST(ReadField, CommentDisplayEscapesAndPageBreaks) {
  std::string comment = std::string("line one\r\nA\x1B[1mB\n") + "page\x13\nnext\x13" + "end";
  Reader r(comment);
  ExtractorState& st = *r;
  ASSERT_EQ(seekarchive(st, 0), ES_OK);
  EXPECT_EQ(readfield(st, static_cast<unsigned>(comment.size()), RF_DISPLAY), ES_OK);
  // The carriage return and both 0x13 bytes vanish, ESC shows as ^[, and a closing newline is
  // added.
  EXPECT_EQ(captured(), "line one\nA^[[1mB\npage\nnextend\n");
  EXPECT_EQ(readertest::pauses(), 0);  // not extracting: no prompt

  captured().clear();
  st.options.extracting = 1;
  ASSERT_EQ(seekarchive(st, 0), ES_OK);
  EXPECT_EQ(readfield(st, static_cast<unsigned>(comment.size()), RF_DISPLAY), ES_OK);
  EXPECT_EQ(readertest::pauses(), 2);
}

TEST(ReadField, CommentStopsAtAZeroByteAndReportsTruncation) {
  std::string comment = std::string("visible\0hidden", 14);
  Reader r(comment);
  ExtractorState& st = *r;
  ASSERT_EQ(seekarchive(st, 0), ES_OK);
  EXPECT_EQ(readfield(st, 14, RF_DISPLAY), ES_OK);
  EXPECT_EQ(captured(), "visible\n");
  captured().clear();
  ASSERT_EQ(seekarchive(st, 0), ES_OK);
  // The file holds 14 of the 500 bytes. The text before the zero is still shown, but no closing
  // newline follows it.
  EXPECT_EQ(readfield(st, 500, RF_DISPLAY), ES_TRUNCATED);
  EXPECT_EQ(captured(), "visible");
}

TEST(ReadField, LongCommentIsShownWhole) {
  std::string comment(65535, 'c');
  // Newlines at 80, 161 and so on give lines of 80 characters. The last index, 65534, is not one
  // of them, so the display has to add the final newline.
  for (std::size_t i = 80; i < comment.size(); i += 81) comment[i] = '\n';
  Reader r(comment);
  ASSERT_EQ(seekarchive(*r, 0), ES_OK);
  EXPECT_EQ(readfield(*r, 65535, RF_DISPLAYCP), ES_OK);
  EXPECT_EQ(captured(), comment + "\n");
}

TEST(ReadField, CodePageTable) {
  EXPECT_EQ(cp850toiso(0x41), 0x41);
  EXPECT_EQ(cp850toiso(0x80), 0xC7);
  EXPECT_EQ(cp850toiso(0x81), 0xFC);
  EXPECT_EQ(cp850toiso(0x9F), 0x83);
  EXPECT_EQ(cp850toiso(0xC4), 0x2D);
  EXPECT_EQ(cp850toiso(0xD5), 0x69);
  EXPECT_EQ(cp850toiso(0xFF), 0xA0);
}
