/*
 * Checks the conversion of DOS dates to Unix times against fixed values, and the archive records
 * by encoding them, looking at single bytes and decoding them again. DOS dates carry no zone, so
 * each date test sets a time zone before it converts. The record decoders start behind the four
 * signature bytes that the encoders write, which is why the tests pass them the buffer from offset
 * 4. The last test walks an extra field up to a block that claims more bytes than remain.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "common/records.h"
#include "support/support.h"

namespace {

using testsupport::TimeZone;

// Packs a date as the format does: years since 1980 from bit 25, month from bit 21, day from 16,
// hour from 11, minute from 5, and seconds halved in the low five bits. Noon on 29 February 1996
// gives 0x205D6000. An odd second loses one, so the tables use even ones. The year must be 1980 or
// later, as the subtraction is unsigned.
constexpr DosDateTime dos(unsigned y, unsigned mo, unsigned d, unsigned h, unsigned mi, unsigned s) {
  return ((y - 1980) << 25) | (mo << 21) | (d << 16) | (h << 11) | (mi << 5) | (s / 2);
}

TEST(UnixFromDos, UtcDates) {
  TimeZone tz("UTC0");
  struct {
    DosDateTime d;
    std::time_t t;
  } const table[] = {
      {DOSTIME_MINIMUM, 315532800},                 // 1980-01-01
      {dos(1996, 2, 29, 12, 0, 0), 825595200},      // leap day
      {dos(1996, 3, 1, 0, 0, 0), 825638400},
      {dos(2000, 2, 29, 0, 0, 0), 951782400},       // 2000 is a leap year
      {dos(2000, 3, 1, 0, 0, 0), 951868800},
      {dos(2021, 12, 31, 23, 59, 58), 1640995198},
      {dos(2038, 1, 19, 3, 14, 6), 0x7FFFFFFE},     // the last signed 32-bit time
      {dos(2038, 1, 19, 3, 14, 8), 0x80000000LL},   // beyond it: still the date stored
      {dos(2040, 6, 1, 0, 0, 0), 2222121600LL},
      {dos(2100, 2, 28, 12, 0, 0), 4107499200LL},
      {dos(2100, 3, 1, 0, 0, 0), 4107542400LL},     // 2100 has no leap day
      {dos(2101, 1, 1, 0, 0, 0), 4133980800LL},
      {dos(2107, 12, 31, 23, 59, 58), 4354819198LL}, // the last DOS time
  };
  for (const auto& c : table) EXPECT_EQ(unixfromdos(c.d), c.t) << std::hex << c.d;
}

// The expected times differ from UTC by the zone's offset: noon in July 2050 is 16:00 UTC under
// summer time, and the last DOS time lies five hours later for EST and nine hours earlier for JST
// than in the UTC table.
TEST(UnixFromDos, DatesPast2038KeepTheirZoneAndDaylightSaving) {
  struct {
    const char* zone;
    DosDateTime d;
    std::time_t t;
  } const table[] = {
      {"EST5EDT,M3.2.0,M11.1.0", dos(2050, 7, 1, 12, 0, 0), 2540304000LL},  // summer time
      {"EST5EDT,M3.2.0,M11.1.0", dos(2107, 12, 31, 23, 59, 58), 4354837198LL},
      {"JST-9", dos(2107, 12, 31, 23, 59, 58), 4354786798LL},
  };
  for (const auto& c : table) {
    // Made anew for each row, so that the row's own zone applies to its conversion.
    TimeZone tz(c.zone);
    EXPECT_EQ(unixfromdos(c.d), c.t) << c.zone;
  }
}

TEST(UnixFromDos, LocalZoneAndDaylightSaving) {
  TimeZone tz("CET-1CEST,M3.5.0,M10.5.0/3");
  // Winter: UTC+1; summer: UTC+2.
  EXPECT_EQ(unixfromdos(dos(2020, 1, 15, 13, 0, 0)), 1579089600);
  // 14:00 in summer and 13:00 in winter are both noon UTC, so using the wrong offset would miss by
  // an hour.
  EXPECT_EQ(unixfromdos(dos(2020, 7, 15, 14, 0, 0)), 1594814400);
  // The inverse of localtime.
  std::time_t t = 1600000000;
  // This time falls on an even second, so halving the seconds loses nothing and the result can be
  // compared exactly.
  struct tm lt;
  localtime_r(&t, &lt);
  DosDateTime d = dos(lt.tm_year + 1900, lt.tm_mon + 1, lt.tm_mday, lt.tm_hour, lt.tm_min, lt.tm_sec);
  EXPECT_EQ(unixfromdos(d), t);
}

TEST(UnixFromDos, MonthsOutsideTheFormatStayInTheirYear) {
  TimeZone tz("UTC0");
  // Month 0 reads as January, 13 to 15 as December.
  EXPECT_EQ(unixfromdos(dos(2001, 0, 10, 0, 0, 0)), unixfromdos(dos(2001, 1, 10, 0, 0, 0)));
  // The month has four bits, so 0 and 13 to 15 can be stored. Carrying them over as mktime does
  // would move the date into a neighbouring year.
  for (unsigned m = 13; m <= 15; ++m)
    EXPECT_EQ(unixfromdos(dos(2001, m, 10, 0, 0, 0)), unixfromdos(dos(2001, 12, 10, 0, 0, 0)));
  // Day 0 is the day before the first.
  EXPECT_EQ(unixfromdos(dos(2001, 3, 0, 0, 0, 0)), unixfromdos(dos(2001, 2, 28, 0, 0, 0)));
}

TEST(Records, HeadersRoundTripThroughTheirBytes) {
  LocalHeader l{20, 0x0809, 8, 0x5A210000, 0xCAFEBABE, 1234, 56789, 7, 21};
  unsigned char lb[LOCAL_SIZE];
  encodelocal(l, lb);
  EXPECT_EQ(le32(lb), LOCAL_SIG);
  EXPECT_EQ(lb[0], 'P');
  EXPECT_EQ(lb[1], 'K');
  EXPECT_EQ(lb[4], 20);
  // The name length sits at byte 26, counted from the start of the signature.
  EXPECT_EQ(le16(lb + 26), 7);
  LocalHeader l2 = decodelocal(std::span<const unsigned char, LOCAL_REST>(lb + 4, LOCAL_REST));
  EXPECT_EQ(l2.flags, l.flags);
  EXPECT_EQ(l2.crc, l.crc);
  EXPECT_EQ(l2.size, l.size);
  EXPECT_EQ(l2.extralen, l.extralen);

  CentralHeader c{0x0317, 20, 8, 8, 0x5A210000, 1, 2, 3, 4, 13, 6, 0, 1, 0x81A40000, 0x12345678};
  unsigned char cb[CENTRAL_SIZE];
  encodecentral(c, cb);
  EXPECT_EQ(le32(cb), CENTRAL_SIG);
  // 0x0317 is stored low byte first, so 0x17 comes before the host byte 3.
  EXPECT_EQ(cb[4], 0x17);  // version made by, then host
  EXPECT_EQ(cb[5], 3);
  EXPECT_EQ(le32(cb + 42), 0x12345678u);
  CentralHeader c2 = decodecentral(std::span<const unsigned char, CENTRAL_REST>(cb + 4, CENTRAL_REST));
  EXPECT_EQ(c2.madeby, c.madeby);
  EXPECT_EQ(c2.extattr, c.extattr);
  EXPECT_EQ(c2.offset, c.offset);
  EXPECT_EQ(c2.commentlen, c.commentlen);

  EndRecord e{0, 0, 5, 5, 300, 4000, 9};
  unsigned char eb[END_SIZE];
  encodeend(e, eb);
  EXPECT_EQ(le32(eb), END_SIG);
  EndRecord e2 = decodeend(std::span<const unsigned char, END_REST>(eb + 4, END_REST));
  EXPECT_EQ(e2.totalentries, 5);
  EXPECT_EQ(e2.centralsize, 300u);
  EXPECT_EQ(e2.centraloffset, 4000u);
  EXPECT_EQ(e2.commentlen, 9);

  unsigned char db[DESCRIPTOR_SIZE];
  encodedescriptor({0xAABBCCDD, 10, 20}, db);
  EXPECT_EQ(le32(db), DESCRIPTOR_SIG);
  // The decoder takes exactly the 12 bytes of checksum and two sizes, without the signature in
  // front.
  DataDescriptor d2 = decodedescriptor(std::span<const unsigned char, 12>(db + 4, 12));
  EXPECT_EQ(d2.crc, 0xAABBCCDDu);
  EXPECT_EQ(d2.size, 20u);
}

TEST(Records, ExtraBlockWalkStopsAtABlockThatDoesNotFit) {
  const unsigned char field[] = {
      0x55, 0x54, 0x05, 0x00, 0x03, 1, 2, 3, 4,  // UT, 5 bytes
      0x55, 0x78, 0x00, 0x00,                    // Ux, empty
      0x0A, 0x00, 0x09, 0x00, 1, 2, 3,           // claims 9, has 3
  };
  std::span<const unsigned char> rest(field);
  ExtraBlock b;
  ASSERT_TRUE(nextextrablock(rest, b));
  EXPECT_EQ(b.blockid, EXTRA_UNIVERSALTIME);
  EXPECT_EQ(b.blocksize, 5);
  EXPECT_EQ(b.data[0], 0x03);
  ASSERT_TRUE(nextextrablock(rest, b));
  EXPECT_EQ(b.blockid, EXTRA_UNIXOWNER);
  EXPECT_EQ(b.blocksize, 0);
  // The failed call leaves rest at the block that did not fit, and cutextrablock relies on that to
  // pick it up.
  EXPECT_FALSE(nextextrablock(rest, b));
  // What is left is the block that does not fit, its data cut short.
  ASSERT_TRUE(cutextrablock(rest, b));
  EXPECT_EQ(b.blockid, 0x000A);
  // blocksize is the length claimed in the header, data only what is present. Code that reads the
  // data has to go by data.size().
  EXPECT_EQ(b.blocksize, 9);
  EXPECT_EQ(b.data.size(), 3u);
  EXPECT_EQ(b.data[2], 3);
  // Fewer than four bytes are the end.
  const unsigned char tail[] = {0x55, 0x54, 0x00};
  std::span<const unsigned char> t(tail);
  EXPECT_FALSE(nextextrablock(t, b));
  EXPECT_FALSE(cutextrablock(t, b));
}

}  // namespace
