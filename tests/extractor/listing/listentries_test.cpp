// The -l and -v listings and the -T time walk, run on archives built byte by
// byte so every column and status can be pinned down.
#include <gtest/gtest.h>

#include <string>

#include "extractor/listing/listing.h"
#include "harness.h"
#include "support/support.h"

namespace {

using namespace ravlin;
using listharness::Captured;
using listharness::runlisting;
using testsupport::CentralSpec;
using testsupport::le32s;
using testsupport::ZipBuilder;

// Universal-time block of a central extra field holding a modification time.
std::string utblock(std::uint32_t mtime) {
  // The block is the ID "UT", a little-endian length of 5 and a flag byte whose bit 0 says a
  // modification time follows: 1 flag byte plus 4 time bytes make 5. The explicit length is needed
  // because the literal contains a zero byte.
  std::string b("UT\x05\x00\x01", 5);
  return b + le32s(mtime);
}

// Six entries whose central records carry every ratio case and method name
// of the listing.
std::string mixedarchive() {
  ZipBuilder z;
  // Adds an empty stored entry and then overwrites its central record. The local header and data
  // still describe an empty file, so the listing's figures can come from the central directory
  // alone.
  auto fake = [&z](const std::string& name, std::uint32_t size, std::uint32_t compsize,
                   std::uint16_t method, std::uint16_t flags, std::uint32_t crc) {
    z.addstored(name, "");
    CentralSpec& c = z.centrals().back();
    c.size = size;
    c.compsize = compsize;
    c.method = method;
    c.flags = flags;
    c.crc = crc;
  };
  // (1000 - 400) / 1000 gives the 60% of the expected line.
  fake("a", 1000, 400, 8, 0, 0x12345678);
  // One byte of growth is -0.1%, which rounds to 0 but keeps its sign, hence "-0%". Flag value 2
  // turns the deflate name into Defl:X.
  fake("b", 1000, 1001, 8, 2, 0xdeadbeef);
  fake("c", 0, 0, 0, 0, 0);
  fake("d", 100, 112, 0, 1, 0x1);       // encrypted: 12 bytes of header
  // Method 13 has no name in the listing and appears as Unk:013; a compressed size of 0 gives the
  // 100% end of the ratio range.
  fake("e", 100, 0, 13, 0, 0xffffffff);
  fake("f", 5, 5, 0, 4, 0xabc);
  z.centrals().back().comment = "hello";
  return z.finish();
}

Captured list(const std::string& archive, int level, int quiet = 0,
              std::vector<const char*> includes = {}, std::vector<const char*> excludes = {}) {
  // The options receive bare pointers into these vectors. They stay valid because the parameters
  // live until runlisting has returned.
  const std::vector<const char*>& inc = includes;
  const std::vector<const char*>& exc = excludes;
  return runlisting(
      archive,
      [&](ExtractorState& st) {
        st.options.listlevel = level;
        st.options.quiet = quiet;
        if (!inc.empty()) {
          st.options.includes = inc.data();
          st.options.includecount = static_cast<int>(inc.size());
        } else {
          // With no include list, selectall is on only if there is no exclude list either. An
          // exclude list alone leaves it off, and SelectionAndNoMatch checks that the entries not
          // excluded are still listed.
          st.options.selectall = exc.empty();
        }
        if (!exc.empty()) {
          st.options.excludes = exc.data();
          st.options.excludecount = static_cast<int>(exc.size());
        }
      },
      [](ExtractorState& st) { return listentries(st); });
}

TEST(ListEntries, VerboseColumnsAndTotals) {
  listharness::UtcZone utc;
  Captured c = list(mixedarchive(), 2);
  EXPECT_EQ(c.status, ES_OK);
  EXPECT_EQ(c.err, "");
  // The totals add up to 1000+1000+0+100+100+5 = 2205 and 400+1001+0+100+0+5 = 1506, and 699/2205
  // rounds to 32%. Entry d counts as 100 compressed bytes, not 112, both in its own line and in
  // the total.
  EXPECT_EQ(c.out,
            " Length   Method    Size  Ratio   Date   Time   CRC-32    Name\n"
            "--------  ------  ------- -----   ----   ----   ------    ----\n"
            "    1000  Defl:N      400  60%  01-01-25 00:00  12345678  a\n"
            "    1000  Defl:X     1001  -0%  01-01-25 00:00  deadbeef  b\n"
            "       0  Stored        0   0%  01-01-25 00:00  00000000  c\n"
            "     100  Stored      100   0%  01-01-25 00:00  00000001  d\n"
            "     100  Unk:013       0 100%  01-01-25 00:00  ffffffff  e\n"
            "       5  Stored        5   0%  01-01-25 00:00  00000abc  f\n"
            "hello\n"
            "--------          -------  ---                            -------\n"
            "    2205             1506  32%                            6 files\n");
}

TEST(ListEntries, ShortColumnsAndQuietLevels) {
  listharness::UtcZone utc;
  const std::string archive = mixedarchive();
  Captured c = list(archive, 1);
  EXPECT_EQ(c.status, ES_OK);
  EXPECT_EQ(c.out,
            "  Length     Date   Time    Name\n"
            " --------    ----   ----    ----\n"
            "     1000  01-01-25 00:00   a\n"
            "     1000  01-01-25 00:00   b\n"
            "        0  01-01-25 00:00   c\n"
            "      100  01-01-25 00:00   d\n"
            "      100  01-01-25 00:00   e\n"
            "        5  01-01-25 00:00   f\n"
            "hello\n"
            " --------                   -------\n"
            "     2205                   6 files\n");
  // -q drops the comments, -qq the heading and totals as well.
  c = list(archive, 1, 1);
  // Quiet level 1 must lose the entry comment yet keep the totals line, so both are checked.
  EXPECT_EQ(c.out.find("hello"), std::string::npos);
  EXPECT_NE(c.out.find("6 files"), std::string::npos);
  c = list(archive, 1, 2);
  EXPECT_EQ(c.out,
            "     1000  01-01-25 00:00   a\n"
            "     1000  01-01-25 00:00   b\n"
            "        0  01-01-25 00:00   c\n"
            "      100  01-01-25 00:00   d\n"
            "      100  01-01-25 00:00   e\n"
            "        5  01-01-25 00:00   f\n");
}

TEST(ListEntries, SelectionAndNoMatch) {
  listharness::UtcZone utc;
  const std::string archive = mixedarchive();
  // The leading blanks in the searched strings tie each match to the name column, so a letter
  // elsewhere in the output cannot satisfy it.
  Captured c = list(archive, 1, 2, {}, {"b"});
  EXPECT_EQ(c.status, ES_OK);
  EXPECT_EQ(c.out.find("   b\n"), std::string::npos);
  EXPECT_NE(c.out.find("   a\n"), std::string::npos);
  EXPECT_NE(c.out.find("   f\n"), std::string::npos);

  // "[ce]" is a wildcard set that picks two entries. "zz" matches nothing, and that leaves no
  // trace on standard output.
  c = list(archive, 1, 2, {"[ce]", "zz"});
  EXPECT_EQ(c.out,
            "        0  01-01-25 00:00   c\n"
            "      100  01-01-25 00:00   e\n");
  // Nothing matched: heading and a totals line of 0 files.
  c = list(archive, 1, 0, {"nothing"});
  EXPECT_EQ(c.status, ES_NOMATCH);
  EXPECT_EQ(c.out,
            "  Length     Date   Time    Name\n"
            " --------    ----   ----    ----\n"
            " --------                   -------\n"
            "        0                   0 files\n");
  // The one chosen entry has size 0, so the totals ratio must come out as 0% without a division by
  // zero. The count of one also switches the wording to "1 file".
  c = list(archive, 2, 0, {"c"});
  EXPECT_NE(c.out.find("       0                0   0%                            1 file\n"),
            std::string::npos)
      << c.out;
}

TEST(ListEntries, UniversalTimeWinsOverDosTime) {
  listharness::UtcZone utc;
  ZipBuilder z;
  z.addstored("new", "x");
  // The DOS time of this entry keeps the builder's value, shown as 01-01-25 for the entry after
  // it, so a 1999 date can come from the extra field alone.
  z.centrals().back().extra = utblock(946684799);  // 1999-12-31 23:59:59 UTC
  z.addstored("old", "y");
  // A universal-time block without a modification time leaves the DOS time.
  z.centrals().back().extra = std::string("UT\x01\x00\x02", 5);
  Captured c = list(z.finish(), 1, 2);
  EXPECT_EQ(c.out,
            "        1  12-31-99 23:59   new\n"
            "        1  01-01-25 00:00   old\n");
}

TEST(ListEntries, LowerCaseMarksUpperCaseHosts) {
  listharness::UtcZone utc;
  ZipBuilder z;
  z.addstored("README.TXT", "x");
  // The high byte names the host system, 0 for FAT, and the low byte is the version times ten,
  // here 2.0. The second entry keeps the builder's host and is expected to keep its mixed case.
  z.centrals().back().madeby = 0x0014;  // MS-DOS
  z.addstored("Unix.Name", "y");
  std::string archive = z.finish();
  // Calls runlisting directly because the list helper has no parameter for the lowercase option.
  Captured c = runlisting(
      archive, [](ExtractorState& st) {
        st.options.listlevel = 1;
        st.options.lowercase = 1;
        st.options.selectall = 1;
      },
      [](ExtractorState& st) { return listentries(st); });
  EXPECT_EQ(c.out,
            "  Length     Date   Time    Name (\"^\" ==> case\n"
            " --------    ----   ----    ----   conversion)\n"
            "        1  01-01-25 00:00  ^readme.txt\n"
            "        1  01-01-25 00:00   Unix.Name\n"
            " --------                   -------\n"
            "        2                   2 files\n");
}

TEST(ListEntries, DirectoryFailures) {
  listharness::UtcZone utc;
  // The end record claims three entries; the directory holds two.
  ZipBuilder z;
  z.addstored("one", "1");
  z.addstored("two", "2");
  std::string archive = z.finish();
  std::size_t end = archive.rfind(std::string("PK\x05\x06", 4));
  // Offsets 8 and 10 of the end record hold the entry counts for this disk and for the whole
  // archive. Writing the low bytes is enough, as the high bytes are zero for so small a count.
  archive[end + 8] = 3;
  archive[end + 10] = 3;
  Captured c = list(archive, 1, 2);
  EXPECT_EQ(c.status, ES_BADERR);
  EXPECT_EQ(c.out,
            "        1  01-01-25 00:00   one\n"
            "        1  01-01-25 00:00   two\n");
  // The third header is looked for where the end record starts. Its signature differs from that of
  // a central header, so the error names file #3 after two good lines.
  EXPECT_EQ(c.err,
            "error:  expected central file header signature not found (file #3).\n"
            "  (please check that you have transferred or created the zipfile in the\n"
            "  appropriate BINARY mode and that you have compiled Ravlin properly)\n");

  // One entry fewer claimed than present: the end signature is missing
  // where the walk stops.
  archive[end + 8] = 1;
  archive[end + 10] = 1;
  c = list(archive, 1, 2);
  // The walk stops after one header and finds the second central header where the end signature
  // should be. That is a warning, not an error, because the claimed entry was read.
  EXPECT_EQ(c.status, ES_WARN);
  EXPECT_EQ(c.err, "\nnote:  didn't find end-of-central-dir signature at end of central dir.\n");

  // A directory cut short inside a header.
  ZipBuilder t;
  t.addstored("one", "1");
  std::string whole = t.finish();
  // A central header has 46 fixed bytes and 20 are kept. Even with the 22-byte end record behind
  // them there are 42, so the header cannot be read in full. The directory offset in the end
  // record still holds, since nothing before the directory moved.
  std::size_t central = whole.find(std::string("PK\x01\x02", 4));
  std::string cut = whole.substr(0, central + 20);
  // Keep an end record that points at the cut directory.
  cut += whole.substr(whole.rfind(std::string("PK\x05\x06", 4)));
  c = list(cut, 1, 2);
  EXPECT_NE(c.status, ES_OK);
}

// Returns the captured run and hands back the two results of latesttime through the references;
// selectall lets each entry take part.
Captured newest(const std::string& archive, std::int64_t& when, unsigned long& count) {
  return runlisting(
      archive, [](ExtractorState& st) { st.options.selectall = 1; },
      [&](ExtractorState& st) { return latesttime(st, when, count); });
}

TEST(LatestTime, NewestSelectedFileEntry) {
  listharness::UtcZone utc;
  ZipBuilder z;
  z.addstored("a", "1");
  // A DOS date and time packs the year since 1980 from bit 25, the month from bit 21, the day from
  // bit 16 and the hour from bit 11.
  z.centrals().back().dostime = (1999u - 1980) << 25 | 6u << 21 | 15u << 16;  // 1999-06-15
  z.addstored("b", "2");
  z.centrals().back().extra = utblock(946684799);  // 1999-12-31 23:59:59
  z.adddir("newer/");  // directories do not count
  z.centrals().back().dostime = (2030u - 1980) << 25 | 1u << 21 | 1u << 16;
  // This 2031 date and the 2030 one above are later than both files, so counting either directory
  // would change the result as well as the count.
  z.addstored("dos\\dir\\", "");  // a FAT directory name, without "/"
  z.centrals().back().madeby = 0x0014;
  z.centrals().back().dostime = (2031u - 1980) << 25 | 1u << 21 | 1u << 16;
  // Neither start value is a possible right answer here, so the checks prove that latesttime wrote
  // both.
  std::int64_t when = -1;
  unsigned long count = 99;
  Captured c = newest(z.finish(), when, count);
  EXPECT_EQ(c.status, ES_OK);
  EXPECT_EQ(when, 946684799);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(c.out, "");

  // The variables still hold the results of the first run, so the zeros below show that both are
  // reset when no file entry qualifies.
  ZipBuilder d;
  d.adddir("only/");
  c = newest(d.finish(), when, count);
  EXPECT_EQ(c.status, ES_NOMATCH);
  EXPECT_EQ(when, 0);
  EXPECT_EQ(count, 0u);
}

TEST(LatestTime, DosTimeInLocalZone) {
  listharness::UtcZone utc;
  ZipBuilder z;
  z.addstored("a", "1");
  // DOS times carry no zone and are read as local time; UtcZone makes noon here 12:00 UTC wherever
  // the test runs.
  z.centrals().back().dostime = (1999u - 1980) << 25 | 6u << 21 | 15u << 16 | 12u << 11;
  std::int64_t when = 0;
  unsigned long count = 0;
  newest(z.finish(), when, count);
  EXPECT_EQ(when, 929448000);  // 1999-06-15 12:00:00 UTC
  EXPECT_EQ(count, 1u);
}

TEST(LatestTime, CountWrappedToZero) {
  // 65536 entries: the end record's 16-bit count reads 0, yet the directory
  // is all there, and the walks take it all.
  listharness::UtcZone utc;
  ZipBuilder z;
  char name[16];
  for (int i = 0; i < 65536; ++i) {
    std::snprintf(name, sizeof name, "e%05d", i);
    z.addstored(name, "");
  }
  // Only the last entry gets the late date, so the expected time is reached only if the walk goes
  // through to the end of the directory.
  z.centrals().back().dostime = (2030u - 1980) << 25 | 2u << 21 | 3u << 16;
  std::string archive = z.finish();
  std::int64_t when = 0;
  unsigned long count = 0;
  Captured c = newest(archive, when, count);
  EXPECT_EQ(c.status, ES_OK) << c.err;
  EXPECT_EQ(count, 65536u);
  EXPECT_EQ(when, 1896307200);  // 2030-02-03 00:00:00 UTC, the last entry
  c = list(archive, 1, 0);
  EXPECT_EQ(c.status, ES_OK);
  // The full listing has 65536 entry lines, so just the totals line is compared.
  EXPECT_TRUE(c.out.ends_with("        0                   65536 files\n"));
}

}  // namespace
