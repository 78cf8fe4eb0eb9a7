// Columns of the listings, checked piece by piece from header values.
#include <gtest/gtest.h>

#include "support/support.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "common/crc32.h"
#include "extractor/listing/listformats.h"
#include "extractor/listing/listing.h"

namespace ravlin {
namespace {

// Feeds raw header values, such as sizes, method numbers, flags, attributes, dates and extra field
// blocks, to the functions that build listing columns, and compares the exact text, padding
// included. Where a column has many variants, a table of cases is looped over and the failing
// input is named in the failure message. The time tests share a fixture that sets the time zone,
// because Unix times are shown in local time unless UTC is asked for. The extra field tests go
// through describe(), which gathers the report, the errors and the adjusted offset in one
// ExtraReport.
TEST(Permille, RatioRules) {
  // r counts tenths of a percent saved: 1000 bytes packed to 400 save 600 of 1000, so r is 600 and
  // the text " 60%". Growth makes r negative. A size of 0 gives 0 whatever the compressed size, so
  // nothing is divided by zero. The sign survives rounding: -1 is shown as "-0%".
  struct Case {
    std::uint32_t size, compressed;
    long r;
    const char* text;
  } cases[] = {
      {1000, 400, 600, " 60%"},
      {1000, 1001, -1, "-0%"},
      {0, 0, 0, " 0%"},
      {0, 50, 0, " 0%"},
      {100, 0, 1000, "100%"},
      {100, 200, -1000, "100%"},  // no sign at exactly 100
      {100, 100, 0, " 0%"},
      {3, 1, 667, " 67%"},        // rounded to the nearest tenth
      {2000000, 1000000, 500, " 50%"},
      // Above 2000000 the divisor is size / 1000, so the rounding is coarser.
      {4000000, 1000000, 750, " 75%"},
      {4000001, 4000000, 0, " 0%"},
      {3000000, 6000000, -1000, "100%"},
      {4294967295u, 0, 1000, "100%"},
      {100, 300, -2000, "-200%"},
  };
  for (const Case& c : cases) {
    // Small sizes multiply first: for 3 and 1, 2 * 1000 / 3 is 666.67 and rounds to 667. Large
    // ones divide the size first: for 4000001 and 4000000 the divisor is 4000, and 1 / 4000 rounds
    // to 0.
    EXPECT_EQ(permille(c.size, c.compressed), c.r) << c.size << "/" << c.compressed;
    char text[24];
    ratiotext(permille(c.size, c.compressed), text);
    EXPECT_STREQ(text, c.text) << c.size << "/" << c.compressed;
  }
}

TEST(Permille, HugeExpansionDoesNotWrap) {
  // (compressed - size) * 1000 exceeds 32 bits here.
  EXPECT_EQ(permille(100, 10000000), -99999000);
  // The greatest 32-bit growth, 4294967294 bytes on a size of 1, times 1000. The result itself
  // needs a 64-bit long, not just the intermediate product.
  EXPECT_EQ(permille(1, 4294967295u), -4294967294000L);
}

TEST(Permille, SixtyFourBitSizes) {
  // 4000000000 bytes saved out of 6000000000 is 666.67 tenths, rounded to 667. Neither size fits
  // in 32 bits, so a parameter narrowed to that width would change the result.
  EXPECT_EQ(permille(6000000000u, 2000000000u), 667);
  // Multiplying this difference by 1000 would overflow even 64 bits, so the result depends on
  // scaling the size down first.
  EXPECT_EQ(permille(UINT64_MAX, UINT64_MAX / 2), 500);
  EXPECT_EQ(permille(8000000000u, 16000000000u), -1000);
  // Sizes so far apart that the tenths leave any sensible range stop at
  // the limit rather than wrapping.
  EXPECT_EQ(permille(1, UINT64_MAX), -static_cast<long>(PERMILLE_LIMIT));
  // The growth is about 2^63 bytes on a size of 3, so the true ratio is near 3 * 10^21 tenths,
  // beyond a 64-bit long. It has to be clamped before it is converted.
  EXPECT_EQ(permille(3, UINT64_MAX / 2), -static_cast<long>(PERMILLE_LIMIT));
}

TEST(MethodNames, VerboseListing) {
  // Only bits 1 and 2 of the flags choose the deflate letter: 0 is N, 2 is X, 4 is F and 6 is S.
  // Flags 9 set bits 0 and 3 alone, so the name stays "Defl:N". A reduce factor is the method less
  // one, and an unknown method is padded to at least three digits, so 1234 grows the name to eight
  // characters.
  struct Case {
    unsigned method, flags;
    const char* name;
  } cases[] = {
      {0, 0, "Stored"},  {1, 0, "Shrunk"},  {2, 0, "Reduce1"}, {5, 0, "Reduce4"},
      {6, 6, "Implode"}, {7, 0, "Token"},   {8, 0, "Defl:N"},  {8, 2, "Defl:X"},
      {8, 4, "Defl:F"},  {8, 6, "Defl:S"},  {8, 9, "Defl:N"},  {9, 0, "EnhDefl"},
      {10, 0, "ImplDCL"}, {11, 0, "Unk:011"}, {12, 0, "BZip2"},   {13, 0, "Unk:013"},
      {14, 0, "LZMA"},    {93, 0, "Zstd"},    {95, 0, "XZ"},      {98, 0, "PPMd"},
      {99, 0, "Unk:099"}, {1234, 0, "Unk:1234"},
  };
  for (const Case& c : cases) {
    char name[16];
    methodname(c.method, c.flags, name);
    EXPECT_STREQ(name, c.name) << c.method << " flags " << c.flags;
  }
}

TEST(MethodNames, ListMode) {
  // Short names are four characters wide, which is why "xz" carries two trailing blanks. For
  // implode, flag bit 1 selects i8 over i4 and bit 2 selects :3 over :2, so flags 4 give "i4:3".
  // The long name takes no flags and cannot show these differences. Flags also leave "lzma"
  // unchanged.
  struct Case {
    unsigned method, flags;
    const char* shortname;
    const char* longname;
  } cases[] = {
      {0, 0, "stor", "none (stored)"},
      {1, 0, "shrk", "shrunk"},
      {3, 0, "re:2", "reduced (factor 2)"},
      {6, 0, "i4:2", "imploded"},
      {6, 2, "i8:2", "imploded"},
      {6, 6, "i8:3", "imploded"},
      {6, 4, "i4:3", "imploded"},
      {7, 0, "tokn", "tokenized"},
      {8, 0, "defN", "deflated"},
      {8, 2, "defX", "deflated"},
      {8, 4, "defF", "deflated"},
      {8, 6, "defS", "deflated"},
      {9, 0, "edef", "deflated (enhanced)"},
      {10, 0, "dcli", "imploded (PK DCL)"},
      {11, 0, "u011", "unknown (11)"},
      {12, 0, "bzp2", "bzip2"},
      {13, 0, "u013", "unknown (13)"},
      {14, 2, "lzma", "LZMA"},
      {93, 0, "zstd", "Zstandard"},
      {95, 0, "xz  ", "xz"},
      {98, 0, "ppmd", "PPMd"},
      {99, 0, "u099", "unknown (99)"},
  };
  for (const Case& c : cases) {
    char s[12];
    char l[24];
    methodshort(c.method, c.flags, s);
    methodlong(c.method, l);
    EXPECT_STREQ(s, c.shortname) << c.method;
    EXPECT_STREQ(l, c.longname) << c.method;
  }
  EXPECT_EQ(deflatesubtype(0), "normal");
  EXPECT_EQ(deflatesubtype(2), "maximum");
  EXPECT_EQ(deflatesubtype(4), "fast");
  EXPECT_EQ(deflatesubtype(6), "superfast");
}

TEST(HostNames, Table) {
  EXPECT_EQ(hostshortname(0), "fat");
  EXPECT_EQ(hostshortname(3), "unx");
  EXPECT_EQ(hostshortname(16), "be ");
  EXPECT_EQ(hostshortname(17), "nsk");
  EXPECT_EQ(hostshortname(18), "???");
  EXPECT_EQ(hostlongname(0), "MS-DOS, OS/2 or NT FAT");
  EXPECT_EQ(hostlongname(11), "NTFS");
  EXPECT_EQ(hostlongname(14), "Win32 VFAT");
}

TEST(AttributeField, EveryHostGroup) {
  // Unix, Amiga and VMS modes sit in the upper 16 bits of extattr, hence the shifts, while DOS
  // attributes are in the low byte. The version is split as tens and units, so 23 reads 2.3 and
  // 255 reads 25.5. The name matters for DOS-like hosts, where x comes from the directory bit or
  // from an executable extension.
  struct Case {
    int host;
    unsigned version;
    std::uint32_t extattr;
    const char* name;
    const char* field;
  } cases[] = {
      // Unix-style hosts: mode string and the version at column 12.
      {3, 23, 0100644u << 16, "a", "-rw-r--r--  2.3"},
      {3, 30, 040755u << 16, "d/", "drwxr-xr-x  3.0"},
      {3, 20, 0120777u << 16, "l", "lrwxrwxrwx  2.0"},
      {3, 20, 0104755u << 16, "s", "-rwsr-xr-x  2.0"},
      {3, 20, 0104644u << 16, "s", "-rwSr--r--  2.0"},
      {3, 20, 0102644u << 16, "g", "-rw-r-Sr--  2.0"},  // set-group-id, no group execute
      {3, 20, 0102754u << 16, "g", "-rwxr-sr--  2.0"},
      {3, 20, 041777u << 16, "t", "drwxrwxrwt  2.0"},
      {3, 20, 041776u << 16, "t", "drwxrwxrwT  2.0"},
      {3, 20, 0010644u << 16, "p", "prw-r--r--  2.0"},
      {3, 20, 0140755u << 16, "s", "srwxr-xr-x  2.0"},
      {3, 20, 0060600u << 16, "b", "brw-------  2.0"},
      {3, 20, 0020600u << 16, "c", "crw-------  2.0"},
      {3, 20, 0, "x", "?---------  2.0"},
      {7, 20, 0100644u << 16, "m", "-rw-r--r--  2.0"},  // Macintosh shows Unix-style
      {18, 20, 0100644u << 16, "u", "-rw-r--r--  2.0"},
      {3, 255, 0100644u << 16, "a", "-rw-r--r--  25.5"},
      // DOS-like hosts.
      {0, 20, 0x20, "README.TXT", "-rw-a--     2.0"},
      {0, 20, 0x21, "README.TXT", "-r--a--     2.0"},
      {0, 20, 0x10, "DIR/", "drwx---     2.0"},
      {0, 20, 0x08, "LABEL", "Vrw----     2.0"},
      {0, 20, 0x18, "LABEL.EXE", "Vrwx---     2.0"},  // directory bit still sets x
      {0, 20, 0x00, "PROG.EXE", "-rwx---     2.0"},
      {0, 20, 0x00, "prog.Com", "-rwx---     2.0"},
      {0, 20, 0x00, "run.batch", "-rwx---     2.0"},  // three characters compared
      {0, 20, 0x00, "run.ba", "-rw----     2.0"},
      {0, 20, 0x00, "x.exe.txt", "-rw----     2.0"},  // the last dot counts
      {11, 20, 0x06, "SYS", "-rw--hs     2.0"},
      {14, 63, 0x00, "a.cmd", "-rwx---     6.3"},
      // Amiga: kind, then h s p a r w e d.
      {1, 20, 0x04FFu << 16, "a", "-hsparwed   2.0"},
      {1, 20, 0x0805u << 16, "d", "d-----w-d   2.0"},
      {1, 20, 0x0000u << 16, "q", "?--------   2.0"},
      // VMS: groups of R W E D; the version only when they leave room.
      {2, 20, 0755u << 16, "v", "RWED,RE,RE  2.0"},
      {2, 20, 0777u << 16, "v", "RWED,RWED,RWED "},
      {2, 20, 0u << 16, "v", ",,          2.0"},
  };
  for (const Case& c : cases) {
    // The longest field expected is 16 characters, reached when the version has two digits before
    // the point. VMS 0755 fills 10 columns and leaves room for the version, but 0777 fills 14 and
    // the version is dropped.
    char field[24];
    attributefield(c.host, c.version, c.extattr, c.name, field);
    EXPECT_STREQ(field, c.field) << "host " << c.host << " attr " << std::hex << c.extattr;
  }
}

TEST(AttributeField, VerboseModeStringShowsLocking) {
  char mode[12];
  // The set-group-id bit without group execute once meant mandatory locking. With the second
  // argument true it is shown as "l", otherwise as "S". Both calls use the same mode, so only that
  // argument makes the difference.
  unixmodestring(0102644, true, mode);
  EXPECT_STREQ(mode, "-rw-r-lr--");
  unixmodestring(0102644, false, mode);
  EXPECT_STREQ(mode, "-rw-r-Sr--");
  char g[12];
  // The second argument picks the octal digit, counted from the left. In 0755 digit 0 is 7 and
  // digits 1 and 2 are 5. Read gives R, write gives both W and D, and execute gives E, so 7
  // becomes "RWED" and 5 becomes "RE".
  vmsgroup(0755, 0, g);
  EXPECT_STREQ(g, "RWED");
  vmsgroup(0755, 1, g);
  EXPECT_STREQ(g, "RE");
  vmsgroup(0755, 2, g);
  EXPECT_STREQ(g, "RE");
}

// A new fixture object is made for each test, so each starts in UTC and its expected local times
// do not depend on the machine's own zone.
class TimeForms : public ::testing::Test {
 private:
  testsupport::TimeZone tz_{"UTC"};
};
// 2026-12-21 23:46:38 packed as a DOS date and time.
constexpr std::uint32_t dos(unsigned y, unsigned mo, unsigned d, unsigned h, unsigned mi,
                            unsigned s) {
  // The year is stored from 1980, so 2026 becomes 46, and seconds are stored in twos, so 38
  // becomes 19. An odd second would come back one lower, so the tests pass even ones. Nothing is
  // range checked, which lets them pack month 13 or day 0.
  return (y - 1980) << 25 | mo << 21 | d << 16 | h << 11 | mi << 5 | s / 2;
}

TEST_F(TimeForms, DosTime) {
  std::uint32_t d = dos(2026, 12, 21, 23, 46, 38);
  EXPECT_STREQ(formattime(false, false, d, nullptr, false).text, "21-Dec-26 23:46");
  EXPECT_STREQ(formattime(false, true, d, nullptr, false).text, "20261221.234638");
  EXPECT_STREQ(formattime(true, false, d, nullptr, false).text, "2026 Dec 21 23:46:38");
  // The verbose form ignores -T.
  EXPECT_STREQ(formattime(true, true, d, nullptr, false).text, "2026 Dec 21 23:46:38");
  std::uint32_t early = dos(1980, 1, 1, 0, 0, 0);
  // A one-digit day is padded with a blank to keep the column width, and the two-digit year drops
  // the century.
  EXPECT_STREQ(formattime(false, false, early, nullptr, false).text, " 1-Jan-80 00:00");
  // A month outside 1..12 is shown as a number.
  std::uint32_t odd = dos(2001, 13, 5, 1, 2, 4);
  // The numeric month has three digits, taking the same width as a month name, so the columns
  // after it stay aligned.
  EXPECT_STREQ(formattime(false, false, odd, nullptr, false).text, " 5-013-01 01:02");
  EXPECT_STREQ(formattime(true, false, odd, nullptr, false).text, "2001 013 5 01:02:04");
  std::uint32_t zero = dos(1990, 0, 0, 0, 0, 0);
  EXPECT_STREQ(formattime(false, true, zero, nullptr, false).text, "19900000.000000");
}

TEST_F(TimeForms, UnixTimeWins) {
  std::int64_t t = 946684799;  // 1999-12-31 23:59:59 UTC
  std::uint32_t d = dos(2026, 1, 1, 0, 0, 0);
  // The DOS date says 2026 and the Unix time says 1999; the output must follow the Unix time. A
  // null pointer, as in the DOS tests, leaves the DOS date in use.
  EXPECT_STREQ(formattime(false, false, d, &t, false).text, "31-Dec-99 23:59");
  EXPECT_STREQ(formattime(false, true, d, &t, true).text, "19991231.235959");
  EXPECT_STREQ(formattime(true, false, d, &t, true).text, "1999 Dec 31 23:59:59");
  setenv("TZ", "EST5", 1);
  // Makes the C library take up the new TZ, since localtime_r is not required to reread it. EST5
  // is five hours behind UTC, so 23:59:59 shows as 18:59:59 unless the last argument asks for UTC.
  tzset();
  EXPECT_STREQ(formattime(true, false, d, &t, false).text, "1999 Dec 31 18:59:59");
  EXPECT_STREQ(formattime(true, false, d, &t, true).text, "1999 Dec 31 23:59:59");
}

TEST(MacType, PrintableAndHex) {
  std::string out;
  const unsigned char text[] = {'T', 'E', 'X', 'T', 't', 't', 'x', 't'};
  appendmactype(out, text);
  EXPECT_EQ(out, ".\n    The associated file has type code `TEXT' and creator code `ttxt'");
  out.clear();
  // One unprintable byte turns its whole four-byte code into hexadecimal, so 'a', 'b', 'c', 0xFF
  // prints as 0x616263ff. The bytes are read most significant first and leading zeros are dropped:
  // 0, 1, 2, 3 gives 0x10203.
  const unsigned char binary[] = {0, 1, 2, 3, 'a', 'b', 'c', 0xFF};
  appendmactype(out, binary);
  EXPECT_EQ(out, ".\n    The associated file has type code `0x10203' and creator code `0x616263ff'");
}

// Everything one call to describeextra() yields. expected starts as the caller's offset and is
// changed in place; 0 means there is no expectation.
struct ExtraReport {
  std::string text;
  std::string errors;
  long expected;
};

ExtraReport describe(const std::string& field, unsigned rawhost, long expected,
                     std::string_view storedname = "") {
  ExtraReport r{{}, {}, expected};
  // The span views field without copying it, so field must outlive the call. The callback can run
  // many times, and the pieces are appended to errors or text according to its flag, which keeps
  // their order within each stream but not between the two.
  describeextra(std::span<const unsigned char>(
                    reinterpret_cast<const unsigned char*>(field.data()), field.size()),
                rawhost, storedname, r.expected, [&r](std::string_view text, bool error) {
                  (error ? r.errors : r.text) += text;
                });
  return r;
}

constexpr auto block = testsupport::extrablock;
using testsupport::le32s;

TEST(ExtraReport, ArchiverBlocksAdjustTheExpectedOffset) {
  // The central form the archiver writes: universal time (flags 3, one
  // time) and an empty UID/GID block. Locally the first holds one time more
  // and the second four bytes of ids.
  std::string field = block(0x5455, std::string("\x03", 1) + le32s(1000)) + block(0x7855, "");
  ExtraReport r = describe(field, 3, 100);
  EXPECT_EQ(r.text,
            "\n  - A subfield with ID 0x5455 (universal time) and 5 data bytes"
            ".\n    The local extra field has UTC/GMT modification/access times."
            "\n  - A subfield with ID 0x7855 (Unix UID/GID) and 0 data bytes.\n");
  // 100 grows by 4 for the access time, which flags 3 promise but the central block does not hold,
  // and by 4 for the ids missing from the empty block.
  EXPECT_EQ(r.expected, 108);
  EXPECT_EQ(r.errors, "");
  // Without an expectation nothing is adjusted.
  EXPECT_EQ(describe(field, 3, 0).expected, 0);
}

TEST(ExtraReport, TimeWords) {
  // Bits 0, 1 and 2 of the flag byte add modification, access and creation. The words follow the
  // flags, not the times present: flags 7 name all three although one time is stored.
  EXPECT_EQ(describe(block(0x5455, "\x01" + le32s(0)), 3, 0).text,
            "\n  - A subfield with ID 0x5455 (universal time) and 5 data bytes"
            ".\n    The local extra field has UTC/GMT modification time.\n");
  EXPECT_EQ(describe(block(0x5455, "\x07" + le32s(0)), 3, 0).text,
            "\n  - A subfield with ID 0x5455 (universal time) and 5 data bytes"
            ".\n    The local extra field has UTC/GMT modification/access/creation times.\n");
  // With no flag set the sentence about times is left out. The explicit length of 1 is needed
  // because a string built from the bare literal would end at its zero byte and be empty.
  EXPECT_EQ(describe(block(0x5455, std::string("\x00", 1)), 3, 0).text,
            "\n  - A subfield with ID 0x5455 (universal time) and 1 data bytes.\n");
}

std::string hex8(std::uint32_t v) {
  // Eight digits and the terminating zero.
  char text[9];
  std::snprintf(text, sizeof text, "%08x", v);
  return text;
}

TEST(ExtraReport, UnicodePathSaysWhetherItsNameIsUsed) {
  // The block's CRC is compared with that of the stored name, so a Unicode name left behind after
  // a rename is not used. Here the stored name has the non-ASCII byte 0x82, which is not valid
  // UTF-8.
  const std::string stored = "caf\x82.txt";
  const std::uint32_t crc =
      crcupdate(0, reinterpret_cast<const unsigned char*>(stored.data()), stored.size());
  const std::string head = "\n  - A subfield with ID 0x7075 (Unicode path) and ";
  // The data is a version byte, a four-byte CRC and the UTF-8 name: 1 + 4 + 9 makes the 14 bytes
  // of the first case. Flipping one CRC bit guarantees a mismatch. Two bytes are too short for the
  // version and CRC, so that block is dumped in hexadecimal.
  struct Case {
    std::string data;
    std::string said;
  } const cases[] = {
      {"\x01" + le32s(crc) + "caf\xC3\xA9.txt",
       "14 data bytes.\n    The Unicode path (version 1) is caf\xC3\xA9.txt.\n"},
      {"\x01" + le32s(crc ^ 1) + "x",
       "6 data bytes.\n    The Unicode path belongs to another name (CRC " + hex8(crc ^ 1) +
           ", not " + hex8(crc) + ")\n    and is not used.\n"},
      {"\x02" + le32s(crc) + "x", "6 data bytes.\n    The Unicode path has version 2 and is not used.\n"},
      {"\x01" + le32s(crc) + "\xE9", "6 data bytes.\n    The Unicode path is not valid UTF-8 and is not used.\n"},
      {std::string("\x01\x02", 2), "2 data bytes:\n    01 02.\n"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(describe(block(0x7075, c.data), 0, 0, stored).text, head + c.said) << c.said;
}

TEST(ExtraReport, HexDumps) {
  // Short blocks are dumped whole, long ones by their first 20 bytes.
  std::string shortdata("\x01\x02\xab", 3);
  EXPECT_EQ(describe(block(0x000a, shortdata), 11, 0).text,
            "\n  - A subfield with ID 0x000a (PKWARE Win32) and 3 data bytes:\n    01 02 ab.\n");
  std::string longdata;
  // Each byte equals its index, so the dump must end at 13 hexadecimal, the twentieth byte.
  for (int i = 0; i < 32; ++i) longdata += static_cast<char>(i);
  EXPECT_EQ(describe(block(0x1234, longdata), 3, 0).text,
            "\n  - A subfield with ID 0x1234 (unknown) and 32 data bytes.  The first\n"
            "    20 are:   00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f 10 11 12 13.\n");
  EXPECT_EQ(describe(block(0x000d, ""), 3, 0).text,
            "\n  - A subfield with ID 0x000d (PKWARE Unix) and 0 data bytes.\n");
  // The old Unix block grows by the ids locally on Unix only.
  EXPECT_EQ(describe(block(0x5855, le32s(1) + le32s(2)), 3, 50).expected, 54);
  EXPECT_EQ(describe(block(0x5855, le32s(1) + le32s(2)), 0, 50).expected, 50);
}

TEST(ExtraReport, TruncatedBlockIsReportedAndShortened) {
  std::string field = block(0x5455, std::string("\x01", 1) + le32s(5));
  // Byte 2 is the low byte of the length, after the two-byte ID. The block then claims more than
  // the field holds: the error goes to the error stream, the length is cut to the 5 bytes left,
  // and the description continues as for a good block.
  field[2] = 40;  // claims 40 bytes, 5 remain
  ExtraReport r = describe(field, 3, 0);
  EXPECT_EQ(r.errors,
            "\n  error: EF data block (type 0x5455) size 40 exceeds remaining extra field\n"
            "         space 5; block length has been truncated.\n");
  EXPECT_EQ(r.text,
            "\n  - A subfield with ID 0x5455 (universal time) and 5 data bytes"
            ".\n    The local extra field has UTC/GMT modification time.\n");
  // Three stray bytes after the last block are not a block.
  EXPECT_EQ(describe(block(0x7855, "") + "abc", 3, 0).text,
            "\n  - A subfield with ID 0x7855 (Unix UID/GID) and 0 data bytes.\n");
}

TEST(ExtraReport, BlocksWithDetails) {
  // expectedout shows what the block does to the offset. Uncompressed attributes add their size,
  // so 40 bytes take 10 to 50 and 20 bytes take it to 30. It becomes 0, no expectation, where the
  // local size cannot be told, as with compressed data. Some literals are split after a hex escape
  // because a following letter such as a or b would be read as another of its digits.
  struct Case {
    std::string field;
    long expectedin, expectedout;
    std::string detail;  // what follows "and N data bytes"
  } cases[] = {
      {block(0x0009, le32s(300)), 10, 0,
       ".\n    The local extra field has 300 bytes of OS/2 extended attributes.\n"
       "    (May not match OS/2 \"dir\" amount due to storage method)."},
      {block(0x4453, le32s(77)), 10, 0,
       ".\n    The local extra field has 77 bytes of NT security descriptor data."},
      {block(0x4c41, le32s(12)), 10, 0,
       ".\n    The local extra field has 12 bytes of access control list information."},
      {block(0x6542, le32s(40) + "\x01"), 10, 50,
       ".\n    The local extra field has 40 bytes of uncompressed BeOS file attributes."},
      {block(0x6542, le32s(40) + std::string("\x00", 1)), 10, 0,
       ".\n    The local extra field has 40 bytes of compressed BeOS file attributes."},
      {block(0x5356, "AOSV\x1c"), 10, 10, ".\n    The AOS/VS extra field revision is 2.8."},
      {block(0xfb4a, "QZHB"), 10, 10, ".\n    The QDOS extra field subtype is `QZHB'."},
      {block(0x4d49, "VFAB" + std::string("\x02\x00\x10\x00", 4)), 10, 10,
       ".  The extra\n    field is deflated and has 16 bytes of VMS FAB information."},
      {block(0x4d49, "VMSV" + std::string("\x07\x00\x08\x00", 4) + "xxxxV5.5"), 10, 10,
       ".  The extra\n    field is compressed(?) and has 8 bytes of VMS version information (V5.5)."},
      {block(0x4b46, "\x01" + std::string(14, '\0') + "\xff" + "abc"), 10, 10,
       ".\n    The 128-bit MD5 signature is ff000000000000000000000000000001."},
      {block(0x334d, le32s(20) + std::string("\x05\x00", 2) + "TEXTttxt"), 10, 30,
       ".\n    The local extra field has 20 bytes of uncompressed Macintosh\n"
       "    finder attributes.\n    File is marked as Data-fork, File Dates are in 32 Bit"
       ".\n    The associated file has type code `TEXT' and creator code `ttxt'."},
      {block(0x334d, le32s(20) + std::string("\x08\x00", 2) + "TEXTttxt"), 10, 0,
       ".\n    The local extra field has 20 bytes of compressed Macintosh\n"
       "    finder attributes.\n    File is marked as Resource-fork, File Dates are in 64 Bit"
       ".\n    The associated file has type code `TEXT' and creator code `ttxt'."},
      {block(0x2605, "ZPIT\x03" "abcTEXTttxt"), 10, 10,
       ".\n    The Mac long filename is abc.\n"
       ".\n    The associated file has type code `TEXT' and creator code `ttxt'."},
      {block(0x2605, "ZPIT\x03" "a\x1b" "bTEXTttxt"), 10, 10,
       ".\n    The Mac long filename is a^[b.\n"
       ".\n    The associated file has type code `TEXT' and creator code `ttxt'."},
      {block(0x2705, "ZPITAPPLMACS"), 10, 10,
       ".\n    The associated file has type code `APPL' and creator code `MACS'."},
  };
  for (const Case& c : cases) {
    ExtraReport r = describe(c.field, 3, c.expectedin);
    std::size_t at = r.text.find(" data bytes");
    // Without this stop, adding 11 to npos would wrap round to 10 and the next check would compare
    // an unrelated tail.
    ASSERT_NE(at, std::string::npos);
    // " data bytes" is 11 characters long, so this compares all that follows it, including the
    // newline that ends the report.
    EXPECT_EQ(r.text.substr(at + 11), c.detail + "\n") << r.text;
    EXPECT_EQ(r.expected, c.expectedout) << r.text;
  }
}

}  // namespace
}  // namespace ravlin
