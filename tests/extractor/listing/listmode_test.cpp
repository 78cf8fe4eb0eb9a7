// The list personality: the archive header and end-record report, and the
// walk with every entry format.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "extractor/front/options.h"
#include "extractor/listing/listmode.h"
#include "extractor/reading/input.h"
#include "harness.h"
#include "support/support.h"

namespace {

using namespace ravlin;
using listharness::Captured;
using listharness::runlisting;
using testsupport::CentralSpec;
using testsupport::le32s;
using testsupport::ZipBuilder;

// --- listhead ---------------------------------------------------------

Captured head(const std::string& archive, int format, int header, int comment,
              const char* name = "test.zip") {
  return runlisting(
      archive,
      [&](ExtractorState& st) {
        st.options.listmode = 1;
        st.options.listformat = format;
        st.options.listcomment = comment;
        st.list.listheader = header;
      },
      [&](ExtractorState& st) {
        // runlisting sets archivefile to "test.zip" after setup has run, so a name given there
        // would be lost and it has to be set here. The seek then skips the 22 fixed bytes of the
        // end record. In these archives extrabytes is 0, because the directory ends exactly where
        // the end record begins.
        st.driver.archivefile = name;
        // The driver leaves the input at the archive comment.
        int r = seekarchive(st, st.driver.endoffset + 22 - st.driver.extrabytes);
        // A failed seek becomes the captured status, and listhead is not run from a wrong
        // position.
        return r != ES_OK ? r : listhead(st);
      });
}

std::string twoentries(std::string_view comment = {}) {
  ZipBuilder z;
  // The contents are 1 and 2 bytes long, stored, which gives the 3 bytes seen in the totals and
  // the offsets worked out in VerboseEndRecordReport.
  z.addstored("one", "1");
  z.addstored("two", "22");
  return z.finish(comment);
}

TEST(ListHead, HeaderLineAndComment) {
  std::string archive = twoentries("a comment");
  std::string size = std::to_string(archive.size());
  // The three numbers are the format, the header switch and the comment switch. The runs below
  // show that header and comment are turned on independently of each other.
  Captured c = head(archive, 3, 1, 0);
  EXPECT_EQ(c.status, ES_OK);
  EXPECT_EQ(c.out, "Archive:  test.zip   " + size + " bytes   2 files\n");
  c = head(archive, 3, 1, 1);
  EXPECT_EQ(c.out, "Archive:  test.zip   " + size + " bytes   2 files\na comment\n");
  c = head(archive, 3, 0, 1);
  EXPECT_EQ(c.out, "a comment\n");
  // A name of 39 characters is the first length at which the line drops the words "bytes" and
  // "files"; with 38 they are still there. The two runs pin both sides of that limit.
  std::string longname(39, 'n');
  c = head(archive, 3, 1, 0, longname.c_str());
  EXPECT_EQ(c.out, "Archive:  " + longname + "   " + size + "   2\n");
  std::string shorter(38, 'n');
  c = head(archive, 3, 1, 0, shorter.c_str());
  EXPECT_EQ(c.out, "Archive:  " + shorter + "   " + size + " bytes   2 files\n");

  ZipBuilder one;
  one.addstored("x", "");
  std::string single = one.finish();
  c = head(single, 3, 1, 0);
  EXPECT_EQ(c.out, "Archive:  test.zip   " + std::to_string(single.size()) + " bytes   1 file\n");
}

TEST(ListHead, TruncatedComment) {
  std::string archive = twoentries("short");
  std::size_t end = archive.rfind(std::string("PK\x05\x06", 4));
  // Offset 20 of the end record is the low byte of the comment length.
  archive[end + 20] = 50;  // claims 50 bytes, 5 present
  Captured c = head(archive, 3, 0, 1);
  EXPECT_EQ(c.status, ES_WARN);
  EXPECT_EQ(c.err, "\ncaution:  zipfile comment truncated\n");
  // Format 10 puts the truncation into its report on standard output, and the status is still a
  // warning.
  c = head(archive, 10, 0, 0);
  EXPECT_EQ(c.status, ES_WARN);
  EXPECT_NE(c.out.find("\n  The zipfile comment is truncated.\n"), std::string::npos) << c.out;
}

TEST(ListHead, VerboseEndRecordReport) {
  std::string archive = twoentries("hi there");
  // Each local header has 30 fixed bytes plus a 3-byte name, followed by 1 and 2 bytes of data: 34
  // + 35 = 69.
  long centraloffset = 30 + 3 + 1 + 30 + 3 + 2;
  // Two central headers of 46 fixed bytes plus a 3-byte name make 98, or 62 hex, so the end record
  // sits at 69 + 98 = 167.
  long centralsize = 2 * (46 + 3);
  long endoffset = centraloffset + centralsize;
  char expected[2048];
  // The actual and expected offsets are the same number, since nothing stands in front of the
  // archive and the directory runs right up to the end record.
  std::snprintf(expected, sizeof expected,
                "\nEnd-of-central-directory record:\n-------------------------------\n\n"
                "  Actual offset of end-of-central-dir record:   %9ld (%.8lXh)\n"
                "  Expected offset of end-of-central-dir record: %9ld (%.8lXh)\n"
                "  (based on the length of the central directory and its expected offset)\n\n"
                "  This zipfile constitutes the sole disk of a single-part archive; its\n"
                "  central directory contains 2 entries.  The central directory is 98\n"
                "  (00000062h) bytes long, and its (expected) offset in bytes from the\n"
                "  beginning of the zipfile is 69 (00000045h).\n\n"
                "  The zipfile comment is 8 bytes long and contains the following text:\n\n"
                "======================== zipfile comment begins ==========================\n"
                "hi there\n"
                "========================= zipfile comment ends ===========================\n",
                endoffset, static_cast<unsigned long>(endoffset), endoffset,
                static_cast<unsigned long>(endoffset));
  Captured c = head(archive, 10, 0, 0);
  EXPECT_EQ(c.status, ES_OK);
  EXPECT_EQ(c.out, expected);

  // With the header switch on, the one-line summary comes before the long report, and an archive
  // without a comment ends the report with a sentence saying so.
  c = head(twoentries(), 10, 1, 0);
  EXPECT_NE(c.out.find("central directory contains 2 entries."), std::string::npos);
  EXPECT_TRUE(c.out.ends_with("  There is no zipfile comment.\n")) << c.out;
  EXPECT_TRUE(c.out.starts_with("Archive:  test.zip   ")) << c.out;
}

TEST(ListHead, VerboseMultiDiskReport) {
  ZipBuilder z;
  z.addstored("one", "1");
  // The directory starts after the one local entry, at 30 + 3 + 1 = 34, or 22 hex.
  std::size_t start = z.offset();
  // The central records are written by hand, not through finish, so that the end record can be
  // given disk numbers and counts of its own.
  for (const CentralSpec& c : z.centrals()) z.central(c);
  testsupport::EndSpec e;
  // Disk numbers are stored from 0 and reported from 1, so 2 and 1 here appear as disk 3 and disk
  // 2.
  e.thisdisk = 2;
  e.centraldisk = 1;
  e.diskentries = 1;
  e.totalentries = 3;
  e.centralsize = static_cast<std::uint32_t>(z.offset() - start);
  e.centraloffset = static_cast<std::uint32_t>(start);
  z.end(e);
  Captured c = head(z.bytes(), 10, 0, 0);
  // The single entry on this disk also selects the singular "is contained". The directory size is
  // 46 + 3 = 49, or 31 hex.
  EXPECT_NE(c.out.find("  This zipfile constitutes disk 3 of a multi-part archive.  The central\n"
                       "  directory starts on disk 2; 1 of its entries is contained within\n"
                       "  this zipfile, out of a total of 3 entries.  The entire central\n"
                       "  directory is 49 (00000031h) bytes long, and its offset in bytes from\n"
                       "  the beginning of the zipfile in which it begins is 34 (00000022h).\n\n"),
            std::string::npos)
      << c.out;
}

// --- listwalk ---------------------------------------------------------

struct WalkOptions {
  // As the tests below show, 0 prints no entry lines, 1 and 2 print names, 3 to 5 print ever wider
  // lines and 10 prints the full description.
  int format = 3;
  // Goes into options.testonly, which in list mode asks for the totals line.
  int totals = 0;
  // Goes into options.stampmode, which gives times as 19991231.235959 in place of 31-Dec-99 23:59.
  int decimal = 0;
  int nocase = 0;
  std::vector<const char*> includes;
  std::vector<const char*> excludes;
};

Captured walk(const std::string& archive, const WalkOptions& w) {
  return runlisting(
      archive,
      [&](ExtractorState& st) {
        st.options.listmode = 1;
        st.options.listformat = w.format;
        st.options.testonly = w.totals;
        // Stands after testonly has been set; DirectoryShorterThanClaimed expects errors on
        // standard output when totals are on.
        mirrorconsole(st);  // as the option parser leaves it
        st.options.stampmode = w.decimal;
        st.options.nocase = w.nocase;
        st.options.lowercase = 1;  // the walk clears it
        // The options point into the vectors of w, so w has to outlive the run. A temporary passed
        // by the caller does, as it lasts to the end of the full expression.
        if (!w.includes.empty()) {
          st.options.includes = w.includes.data();
          st.options.includecount = static_cast<int>(w.includes.size());
        } else {
          // An exclude list without includes leaves selectall off, and the entries it does not
          // name are still listed.
          st.options.selectall = w.excludes.empty();
        }
        if (!w.excludes.empty()) {
          st.options.excludes = w.excludes.data();
          st.options.excludecount = static_cast<int>(w.excludes.size());
        }
      },
      [](ExtractorState& st) { return listwalk(st); });
}

// Central and local extra fields as the archiver writes them.
std::string centralextra(std::uint32_t mtime) {
  // Flag value 3 announces modification and access times, but the central block carries just the
  // modification time, so its length is 1 + 4 = 5. The "Ux" block is empty here. Together they
  // take 9 + 4 = 13 bytes, the extra field length in VerboseDescription.
  return std::string("UT\x05\x00\x03", 5) + le32s(mtime) + std::string("Ux\x00\x00", 4);
}
std::string localextra(std::uint32_t mtime) {
  // The local block holds both times, 1 + 4 + 4 = 9 bytes, and "Ux" holds a 2-byte user and group
  // ID, each 0x03e8 = 1000. That makes 13 + 8 = 21 bytes, 8 more than the central field.
  return std::string("UT\x09\x00\x03", 5) + le32s(mtime) + le32s(mtime) +
         std::string("Ux\x04\x00\xe8\x03\xe8\x03", 8);
}

// A stored entry with archiver-style extra fields.
void addwithextra(ZipBuilder& z, const std::string& name, const std::string& content,
                  std::uint32_t mtime, std::uint32_t extattr = 0100644u << 16) {
  // Writes the local header and data at once but leaves the central record in the builder's list,
  // from which finish later writes the directory.
  testsupport::LocalSpec l;
  l.name = name;
  l.crc = testsupport::refcrc32(content);
  l.compsize = l.size = static_cast<std::uint32_t>(content.size());
  l.extra = localextra(mtime);
  CentralSpec c;
  c.madeby = 0x0317;  // Unix, 2.3
  c.name = name;
  c.crc = l.crc;
  c.compsize = c.size = l.size;
  c.extra = centralextra(mtime);
  // The upper 16 bits hold the Unix mode; the default 0100644 is a regular file with rw-r--r--.
  c.extattr = extattr;
  // The offset has to be taken before the local header is written, because writing moves it on.
  c.offset = static_cast<std::uint32_t>(z.offset());
  z.local(l).raw(content);
  z.centrals().push_back(c);
}

TEST(ListWalk, NamesOnlyFormats) {
  std::string archive = twoentries();
  WalkOptions w;
  // Without totals, format 1 prints bare names and nothing else.
  w.format = 1;
  Captured c = walk(archive, w);
  EXPECT_EQ(c.status, ES_OK);
  EXPECT_EQ(c.out, "one\ntwo\n");
  w.format = 2;
  w.totals = 1;
  c = walk(archive, w);
  // The entries are stored, so 3 bytes stay 3 bytes and the saving is 0.0%.
  EXPECT_EQ(c.out,
            "one\ntwo\n2 files, 3 bytes uncompressed, 3 bytes compressed:  0.0%\n");
  // Format 0 (only -t): the totals line alone.
  w.format = 0;
  c = walk(archive, w);
  EXPECT_EQ(c.out, "2 files, 3 bytes uncompressed, 3 bytes compressed:  0.0%\n");
}

TEST(ListWalk, ShortMediumLongLines) {
  listharness::UtcZone utc;
  ZipBuilder z;
  addwithextra(z, "hello.txt", "hello\n", 946684799);
  z.addstored("plain", "abcd");
  // The pointer is fetched again after each addition, so none is used after the list of records
  // has grown.
  CentralSpec* c = &z.centrals().back();
  c->size = 1234;
  c->compsize = 400;
  c->method = 8;
  // Bit 0 of the internal attributes marks text, which turns the "b" of the type column into "t".
  c->intattr = 1;
  c->madeby = 0x0b14;  // NTFS 2.0
  // 0x20 is the archive bit, the "a" in "-rw-a--".
  c->extattr = 0x20;
  z.addstored("secret", "x");
  c = &z.centrals().back();
  // Bit 0 makes the type letter a capital, "B", and bit 3 puts an "l" in the second place of that
  // column.
  c->flags = 0x9;  // encrypted, data descriptor
  c->size = 100;
  c->compsize = 62;  // 50 once the encryption header is taken off
  // Method 6 is implosion. Flag bits 1 and 2 are clear, which means a 4K dictionary and 2 trees,
  // shown as "i4:2".
  c->method = 6;
  c->madeby = 0x1e14;  // host 30: unknown
  z.addstored("odd", "");
  c = &z.centrals().back();
  c->method = 13;
  c->flags = 0x8;
  c->madeby = 0x0214;  // VMS
  // The mode 0755 is shown in VMS letters: rwx becomes RWED and r-x becomes RE.
  c->extattr = 0755u << 16;
  std::string archive = z.finish();

  WalkOptions w;
  Captured r = walk(archive, w);
  EXPECT_EQ(r.status, ES_OK);
  // In the two-letter column the second letter is "x" for an extra field, "l" for a data
  // descriptor and "-" for neither. The entry from the unknown host has its attributes shown the
  // Unix way.
  EXPECT_EQ(r.out,
            "-rw-r--r--  2.3 unx        6 bx stor 31-Dec-99 23:59 hello.txt\n"
            "-rw-a--     2.0 ntf     1234 t- defN  1-Jan-25 00:00 plain\n"
            "-rw-r--r--  2.0 ???      100 Bl i4:2  1-Jan-25 00:00 secret\n"
            "RWED,RE,RE  2.0 vms        0 bl u013  1-Jan-25 00:00 odd\n");
  w.format = 4;
  r = walk(archive, w);
  // Format 4 adds the ratio: (1234 - 400) / 1234 rounds to 68%, and the encrypted entry is rated
  // on 50 of 100 bytes, not on 62.
  EXPECT_EQ(r.out,
            "-rw-r--r--  2.3 unx        6 bx  0% stor 31-Dec-99 23:59 hello.txt\n"
            "-rw-a--     2.0 ntf     1234 t- 68% defN  1-Jan-25 00:00 plain\n"
            "-rw-r--r--  2.0 ???      100 Bl 50% i4:2  1-Jan-25 00:00 secret\n"
            "RWED,RE,RE  2.0 vms        0 bl  0% u013  1-Jan-25 00:00 odd\n");
  w.format = 5;
  w.decimal = 1;
  w.totals = 1;
  r = walk(archive, w);
  // The size column of format 5 shows the 62 bytes as recorded, while the totals take off the
  // encryption header: 6 + 400 + 50 + 0 = 456. With 6 + 1234 + 100 + 0 = 1340 uncompressed bytes,
  // the saving is 884/1340, or 66.0%.
  EXPECT_EQ(r.out,
            "-rw-r--r--  2.3 unx        6 bx        6 stor 19991231.235959 hello.txt\n"
            "-rw-a--     2.0 ntf     1234 t-      400 defN 20250101.000000 plain\n"
            "-rw-r--r--  2.0 ???      100 Bl       62 i4:2 20250101.000000 secret\n"
            "RWED,RE,RE  2.0 vms        0 bl        0 u013 20250101.000000 odd\n"
            "4 files, 1340 bytes uncompressed, 456 bytes compressed:  66.0%\n");
}

TEST(ListWalk, OldUnixHintMarksExtraColumn) {
  listharness::UtcZone utc;
  ZipBuilder z;
  z.addstored("hinted", "");
  // The mode uses the upper half of the attributes, so bit 0x8000 of the lower half is free to act
  // as the hint. On a Unix entry it gives an "x" even though the record has no extra field.
  z.centrals().back().extattr = (0100644u << 16) | 0x8000;
  z.addstored("dos", "");
  z.centrals().back().madeby = 0x0014;
  // The same bit on a FAT entry leaves the column at "-"; the verbose report says no more than
  // that such a field may exist.
  z.centrals().back().extattr = 0x8000;
  Captured r = walk(z.finish(), WalkOptions{});
  EXPECT_EQ(r.out,
            "-rw-r--r--  2.0 unx        0 bx stor  1-Jan-25 00:00 hinted\n"
            "-rw----     2.0 fat        0 b- stor  1-Jan-25 00:00 dos\n");
}

TEST(ListWalk, SelectionMarksAndCautions) {
  std::string archive = twoentries();
  WalkOptions w;
  w.format = 1;
  // "nope" is the one include pattern without a match. The status stays ES_OK, as an entry was
  // still listed.
  w.includes = {"o*", "nope", "t?o"};
  w.excludes = {"two", "absent"};
  Captured c = walk(archive, w);
  EXPECT_EQ(c.status, ES_OK);
  EXPECT_EQ(c.out, "one\n");
  // t?o matched two, which "two" then excluded: both count as matched.
  EXPECT_EQ(c.err,
            "caution: filename not matched:  nope\n"
            "caution: excluded filename not matched:  absent\n");

  // Matching respects case by default, so the pattern fails and the status reports that nothing
  // matched; the same pattern succeeds once nocase is set.
  w.includes = {"ONE"};
  w.excludes = {};
  c = walk(archive, w);
  EXPECT_EQ(c.status, ES_NOMATCH);
  EXPECT_EQ(c.err, "caution: filename not matched:  ONE\n");
  w.nocase = 1;
  c = walk(archive, w);
  EXPECT_EQ(c.status, ES_OK);
  EXPECT_EQ(c.out, "one\n");

  // Only an exclude list: everything else is listed.
  w = WalkOptions{};
  w.format = 1;
  w.excludes = {"one"};
  c = walk(archive, w);
  EXPECT_EQ(c.out, "two\n");
  // The exclude pattern did match an entry, so it draws no caution although it removed that entry.
  EXPECT_EQ(c.err, "");
}

TEST(ListWalk, NamesAreListedAsStored) {
  ZipBuilder z;
  // walk turns the lowercase option on, and with it a FAT name like this would be converted in the
  // plain listing. Capitals in the output show that listwalk ignores the option.
  z.addstored("UPPER.TXT", "");
  z.centrals().back().madeby = 0x0014;
  // The byte 0x01 is printed as ^A, so a control character in a name does not reach the terminal
  // raw. The length 8 counts it as one byte: 3 + 1 + 4.
  z.addstored(std::string("ctl\x01name", 8), "");
  WalkOptions w;
  w.format = 1;
  Captured c = walk(z.finish(), w);
  EXPECT_EQ(c.out, "UPPER.TXT\nctl^Aname\n");
}

TEST(ListWalk, DirectoryShorterThanClaimed) {
  std::string archive = twoentries();
  std::size_t end = archive.rfind(std::string("PK\x05\x06", 4));
  // Just the total count at offset 10 is raised; the count for this disk stays at 2. The walk goes
  // on to a third header and meets the end record there.
  archive[end + 10] = 4;
  WalkOptions w;
  w.format = 1;
  w.totals = 1;
  // A pattern that matches nothing would draw a caution after a complete walk, so its absence
  // shows that the error cuts the closing messages off.
  w.includes = {"zz"};
  Captured c = walk(archive, w);
  EXPECT_EQ(c.status, ES_BADERR);
  // No totals, no cautions and no transfer advice; with totals on, error
  // messages share standard output.
  EXPECT_EQ(c.err, "");
  EXPECT_EQ(c.out, "error:  expected central file header signature not found (file #3).\n");
}

TEST(ListWalk, VerboseDescription) {
  listharness::UtcZone utc;
  ZipBuilder z;
  addwithextra(z, "hello.txt", "hello\n", 946684799);
  // The mode 0120777 is a symbolic link, which gives the leading "l" in the attribute line.
  addwithextra(z, "second", "second", 946684799, 0120777u << 16);
  z.centrals().back().comment = "note";
  WalkOptions w;
  w.format = 10;
  Captured c = walk(z.finish(), w);
  EXPECT_EQ(c.status, ES_OK);
  EXPECT_EQ(c.err, "");
  // The local and UTC lines agree because UtcZone is in force. The second time line and the note
  // on access times in the local field both follow from the flag byte 3 of the "UT" block.
  const std::string first =
      "\nCentral directory entry #1:\n---------------------------\n\n"
      "  hello.txt\n"
      "\n  offset of local header from start of archive:     0 (00000000h) bytes\n"
      "  file system or operating system of origin:        Unix\n"
      "  version of encoding software:                     2.3\n"
      "  minimum file system compatibility required:       MS-DOS, OS/2 or NT FAT\n"
      "  minimum software version required to extract:     1.0\n"
      "  compression method:                               none (stored)\n"
      "  file security status:                             not encrypted\n"
      "  extended local header:                            no\n"
      "  file last modified on (DOS date/time):            2025 Jan 1 00:00:00\n"
      "  file last modified on (UT extra field modtime):   1999 Dec 31 23:59:59 local\n"
      "  file last modified on (UT extra field modtime):   1999 Dec 31 23:59:59 UTC\n"
      "  32-bit CRC value (hex):                           363a3020\n"
      "  compressed size:                                  6 bytes\n"
      "  uncompressed size:                                6 bytes\n"
      "  length of filename:                               9 characters\n"
      "  length of extra field:                            13 bytes\n"
      "  length of file comment:                           0 characters\n"
      "  disk number on which file begins:                 disk 1\n"
      "  apparent file type:                               binary\n"
      "  Unix file attributes (100644 octal):              -rw-r--r--\n"
      "  MS-DOS file attributes (00 hex):                  none\n"
      "\n  The central-directory extra field contains:"
      "\n  - A subfield with ID 0x5455 (universal time) and 5 data bytes"
      ".\n    The local extra field has UTC/GMT modification/access times."
      "\n  - A subfield with ID 0x7855 (Unix UID/GID) and 0 data bytes.\n"
      "\n  There is no file comment.\n";
  ASSERT_TRUE(c.out.starts_with(first)) << c.out;
  // The local extra field is 8 bytes longer than the central one, which the
  // report accounts for: no gap is reported before the second entry.
  std::string rest = c.out.substr(first.size());
  // The second entry starts at 30 + 9 + 21 + 6 = 66, or 42 hex. Reckoned with the 13-byte central
  // extra field the first would end at 58, and those 8 bytes are the difference to be allowed for.
  EXPECT_TRUE(rest.starts_with("\nCentral directory entry #2:\n---------------------------\n\n"
                               "  second\n"
                               "\n  offset of local header from start of archive:     66 "
                               "(00000042h) bytes\n"))
      << rest;
  EXPECT_NE(rest.find("  Unix file attributes (120777 octal):              lrwxrwxrwx\n"),
            std::string::npos);
  // The comment closes the entry's report, and one blank line follows it.
  EXPECT_TRUE(rest.ends_with(
      "\n------------------------- file comment begins ----------------------------\n"
      "note\n"
      "-------------------------- file comment ends -----------------------------\n"
      "\n"))
      << rest;
}

TEST(ListWalk, VerboseReportsGapsBetweenEntries) {
  listharness::UtcZone utc;
  // First entry followed by a 16-byte data descriptor; the second follows
  // the first without a gap as far as the central header can tell.
  ZipBuilder z;
  testsupport::LocalSpec l;
  l.name = "dd";
  l.flags = 8;
  // The descriptor has a 4-byte signature, the CRC and two 4-byte sizes, 16 bytes in all. The
  // central record does not count them, so they appear as the gap before the next entry.
  z.local(l).raw("abc").descriptor(testsupport::refcrc32("abc"), 3, 3);
  CentralSpec c;
  c.name = "dd";
  c.flags = 8;
  c.crc = testsupport::refcrc32("abc");
  c.compsize = c.size = 3;
  z.centrals().push_back(c);
  z.addstored("next", "x");
  z.addstored("third", "y");
  WalkOptions w;
  w.format = 10;
  Captured r = walk(z.finish(), w);
  EXPECT_EQ(r.status, ES_OK);
  // The gap is reported ahead of the name of the entry that follows it, not with the one that
  // carries the descriptor.
  std::size_t at = r.out.find("  There are an extra 16 bytes preceding this file.\n\n  next\n");
  EXPECT_NE(at, std::string::npos) << r.out;
  // Searching from 10 characters on steps past the message just found. A second one would mean
  // that the gap was carried over to the third entry instead of being settled at the second.
  EXPECT_EQ(r.out.find("There are an extra", at + 10), std::string::npos);
  EXPECT_NE(r.out.find("  extended local header:                            yes\n"),
            std::string::npos);
}

TEST(ListWalk, VerboseUnusualFields) {
  listharness::UtcZone utc;
  ZipBuilder z;
  z.addstored("DOSFILE.EXE", "");
  CentralSpec* c = &z.centrals().back();
  // The low byte 0x19 is 25, shown as version 2.5.
  c->madeby = 0x0019;  // FAT, 2.5
  c->needed = 0x1e14;  // needs host 30
  c->method = 8;
  // With deflation, bits 1 and 2 together select the "superfast" sub-type. The imploded entry
  // below has the same value, where bit 1 means an 8K dictionary and bit 2 means 3 trees.
  c->flags = 6;
  // Bit 1 of the internal attributes is reported as "ebcdic".
  c->intattr = 2;
  // The disk number counts from 0, so the report says disk 5.
  c->disk = 4;
  // 0x27 is 0x01 + 0x02 + 0x04 + 0x20: read-only, hidden, system and archive.
  c->extattr = 0x27;
  z.addstored("imploded", "");
  c = &z.centrals().back();
  c->method = 6;
  c->flags = 6;
  c->madeby = 0x0114;  // Amiga
  // 0x0844 is 4104 octal: directory 0x800, script 0x40 and write 0x04. The DOS byte 0x01 on its
  // own is spelled out as "read-only" and not abbreviated to "rdo".
  c->extattr = 0x0844u << 16 | 0x01;
  z.addstored("vmsfile", "");
  c = &z.centrals().back();
  c->method = 13;
  c->madeby = 0x2a14;  // host 42
  z.addstored("vms2", "");
  c = &z.centrals().back();
  c->madeby = 0x0214;
  // The verbose report shows four VMS groups where the short line shows three; the owner's RWED
  // stands for the system group too.
  c->extattr = 0755u << 16;
  z.addstored("oldunix", "");
  c = &z.centrals().back();
  // A Unix entry with both upper bits of the low half set is said to have the old extra field for
  // certain, with 12 data bytes. The FAT entry below has 0x8000 alone and gets the "may be"
  // wording with 8 bytes.
  c->extattr = (0100644u << 16) | 0xC000;
  z.addstored("olddos", "");
  c = &z.centrals().back();
  c->madeby = 0x0014;
  c->extattr = 0x8000;
  WalkOptions w;
  w.format = 10;
  Captured r = walk(z.finish(), w);
  const char* wanted[] = {
      "  version of encoding software:                     2.5\n",
      "  minimum file system compatibility required:       unknown (30)\n",
      "  compression sub-type (deflation):                 superfast\n",
      "  disk number on which file begins:                 disk 5\n",
      "  apparent file type:                               ebcdic\n",
      "  non-MSDOS external file attributes:               000000 hex\n",
      "  MS-DOS file attributes (27 hex):                  rdo hid sys arc\n",
      "  compression method:                               imploded\n"
      "  size of sliding dictionary (implosion):           8K\n"
      "  number of Shannon-Fano trees (implosion):         3\n",
      "  Amiga file attributes (004104 octal):             d-s---w--\n",
      "  MS-DOS file attributes (01 hex):                  read-only\n",
      "  file system or operating system of origin:        unknown (42)\n",
      "  compression method:                               unknown (13)\n",
      "  VMS file attributes (000755 octal):               (RWED,RWED,RE,RE)\n",
      "\n  There is a local extra field with ID 0x5855 (old Tolvane Unix/OS2/NT) and\n"
      "  12 data bytes (GMT modification/access times and Unix UID/GID).\n",
      "\n  There may be a local extra field with ID 0x5855 (old Tolvane Unix/OS2/NT) and\n"
      "  8 data bytes (GMT modification/access times only).\n",
  };
  // Each text is looked for in the whole report, so this test does not check which entry it
  // belongs to or in what order the texts come.
  for (const char* text : wanted) EXPECT_NE(r.out.find(text), std::string::npos) << text;
}

// The old-Unix hint follows the attribute lines and the extra-field report
// and precedes the comment, with and without a central extra field.
TEST(ListWalk, VerboseOldUnixHintPlace) {
  listharness::UtcZone utc;
  const std::string attributes = "  MS-DOS file attributes (00 hex):                  none\n";
  const std::string extra =
      "\n  The central-directory extra field contains:"
      "\n  - A subfield with ID 0x7855 (Unix UID/GID) and 0 data bytes.\n";
  const std::string ishint =
      "\n  There is a local extra field with ID 0x5855 (old Tolvane Unix/OS2/NT) and\n"
      "  12 data bytes (GMT modification/access times and Unix UID/GID).\n";
  const std::string mayhint =
      "\n  There may be a local extra field with ID 0x5855 (old Tolvane Unix/OS2/NT) and\n"
      "  8 data bytes (GMT modification/access times only).\n";
  const std::string comment =
      "\n------------------------- file comment begins ----------------------------\n"
      "note\n"
      "-------------------------- file comment ends -----------------------------\n";
  const std::string nocomment = "\n  There is no file comment.\n";
  struct Case {
    const char* what;
    std::uint16_t madeby;
    // The Unix cases set 0xC000 for the definite hint and the FAT cases 0x8000 for the tentative
    // one. In each case the low byte is 0, so the same "none" attribute line opens the expected
    // tail.
    std::uint32_t extattr;
    bool withextra;
    bool withcomment;
    std::string tail;  // from the MS-DOS attributes line to the end of the entry
  } cases[] = {
      {"unix, no extra field", 0x0314, (0100644u << 16) | 0xC000, false, true,
       attributes + ishint + comment},
      {"unix, extra field", 0x0314, (0100644u << 16) | 0xC000, true, false,
       attributes + extra + ishint + nocomment},
      {"fat, no extra field", 0x0014, 0x8000, false, false, attributes + mayhint + nocomment},
      {"fat, extra field", 0x0014, 0x8000, true, true, attributes + extra + mayhint + comment},
  };
  for (const Case& k : cases) {
    ZipBuilder z;
    z.addstored("hinted", "");
    CentralSpec& c = z.centrals().back();
    c.madeby = k.madeby;
    c.extattr = k.extattr;
    // The ID is stored low byte first, so 55 78 reads as 0x7855, and the zero length leaves a
    // block without data.
    if (k.withextra) c.extra = std::string("\x55\x78\x00\x00", 4);
    if (k.withcomment) c.comment = "note";
    WalkOptions w;
    w.format = 10;
    Captured r = walk(z.finish(), w);
    EXPECT_EQ(r.status, ES_OK) << k.what;
    // The name has to come before the attribute line, which shows that the tail checked below
    // belongs to the entry's description.
    const std::size_t name = r.out.find("\n  hinted\n");
    const std::size_t tail = r.out.find(attributes);
    EXPECT_LT(name, tail) << k.what << "\n" << r.out;
    // Comparing the whole end of the output fixes the order of the parts and rules out anything
    // between them. The added newline is the blank line that closes the entry.
    EXPECT_TRUE(r.out.ends_with(k.tail + "\n")) << k.what << "\n" << r.out;
  }
}

TEST(ListWalk, VerboseTruncatedExtraBlock) {
  listharness::UtcZone utc;
  ZipBuilder z;
  z.addstored("x", "");
  // The block claims 0x20 = 32 data bytes, but of the 6 bytes here 4 are its header, which leaves
  // 2.
  z.centrals().back().extra = std::string("\x0a\x00\x20\x00\x01\x02", 6);
  WalkOptions w;
  w.format = 10;
  Captured r = walk(z.finish(), w);
  // The shortened block is reported on standard error without changing the status of the walk.
  EXPECT_EQ(r.status, ES_OK);
  EXPECT_EQ(r.err,
            "\n  error: EF data block (type 0x000a) size 32 exceeds remaining extra field\n"
            "         space 2; block length has been truncated.\n");
  // The report uses the shortened length: it states 2 data bytes and dumps exactly those two.
  EXPECT_NE(r.out.find("\n  - A subfield with ID 0x000a (PKWARE Win32) and 2 data bytes:\n"
                       "    01 02.\n"),
            std::string::npos)
      << r.out;
}

}  // namespace
