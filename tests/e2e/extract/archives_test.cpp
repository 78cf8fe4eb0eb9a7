// The pass over whole archives: selection, blocks, summaries, statuses,
// damaged offsets, and archives written by other tools.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "common/crypt.h"
#include "e2ehelpers.h"

using namespace extracte2e;
using testsupport::exists;
using testsupport::fixture;
using testsupport::readfile;
using testsupport::TempDir;
using testsupport::writefile;

namespace {

// Runs ravlin as a child process on zip files built in memory or copied from fixtures, then checks
// the exit status, the output streams and the files left on disk. A test adds entries to a
// ZipBuilder, may change the collected central headers, and has finish() turn the result into
// bytes, so header changes must come before that call. InDir ties the run to the temporary
// directory: its constructor makes that directory the working directory, which is why archive
// names and extracted paths are relative. Runs through one InDir share their files, so loops that
// need a clean disk create a new one per round.
struct InDir {
  TempDir dir;
  RunOptions opts;
  InDir() { opts.cwd = dir.path(); }
  RunResult run(const std::vector<std::string>& args) { return ravlin(args, opts); }
};

// Two digits with a leading zero give names of equal length, e07 or e64, so no name is a prefix of
// another and the column gap in the expected progress lines is the same for all of them.
std::string name(int i) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "e%02d", i);
  return buf;
}

TEST(ExtractArchives, SixtyFiveEntriesInCentralOrderAcrossTwoBlocks) {
  InDir d;
  testsupport::ZipBuilder z;
  // The offset stored in each central header is taken as its local header is appended, so
  // reversing the headers later changes the listing order but not where the data are found.
  for (int i = 0; i < 65; ++i) add(z, {name(i), "content " + name(i)});
  // The central directory lists them in the opposite order of their data.
  std::reverse(z.centrals().begin(), z.centrals().end());
  // finish() has to follow the reversal, because it writes the central headers in the order they
  // then have.
  writefile(d.dir.file("a.zip"), z.finish());
  auto r = d.run({"-t", "a.zip"});
  EXPECT_EQ(r.status, 0) << r.err;
  // Each search starts at the previous match, so a line printed out of order is not found and the
  // order is checked along with the text.
  std::size_t at = 0;
  for (int i = 64; i >= 0; --i) {
    // The gap is 22 blanks: 19 fill the three-letter name up to 22 columns, two end the column and
    // one stands before OK.
    std::size_t p = r.out.find("    testing: " + name(i) + "                      OK\n", at);
    ASSERT_NE(p, std::string::npos) << name(i) << "\n" << r.out;
    at = p;
  }
  r = d.run({"-q", "a.zip"});
  EXPECT_EQ(r.status, 0) << r.err;
  // e00 is last in the directory and first in the data, e64 the reverse, so both ends of the list
  // are covered.
  EXPECT_EQ(readfile(d.dir.file("e00")), "content e00");
  EXPECT_EQ(readfile(d.dir.file("e64")), "content e64");
}

// With entries a, b and c, excluding b leaves two files to test and naming c leaves one, which
// also switches the summary between "files" and "file". A name that matches nothing gives status
// 11 even when another name did match, while an unmatched exclusion is cautioned about and still
// ends with 0.
TEST(ExtractArchives, SelectionMarksAndSummaries) {
  InDir d;
  writefile(d.dir.file("a.zip"), archive({{"a", "1"}, {"b", "2"}, {"c", "3"}}));
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;  // must appear in standard output
    std::string err;  // must appear in standard error ("" = nothing)
  } cases[] = {
      {{"-t", "a.zip", "-x", "b"}, 0, "No errors detected in a.zip for the 2 files tested.\n", ""},
      {{"-t", "a.zip", "c"}, 0, "No errors detected in a.zip for the 1 file tested.\n", ""},
      {{"-t", "a.zip", "a", "nomatch"}, 11, "caution: filename not matched:  nomatch\n", ""},
      {{"-t", "a.zip", "-x", "zz"}, 0, "caution: excluded filename not matched:  zz\n", ""},
      // The first matching pattern takes the mark.
      {{"-t", "a.zip", "a", "a*"}, 11, "caution: filename not matched:  a*\n", ""},
      {{"-t", "a.zip", "nomatch"}, 11, "At least one error was detected in a.zip.\n", ""},
  };
  for (const auto& c : cases) {
    auto r = d.run(c.args);
    EXPECT_EQ(r.status, c.status) << c.args.back() << r.out;
    // The cautions are looked for in standard output here because all the cases run with -t.
    EXPECT_NE(r.out.find(c.out), std::string::npos) << r.out;
  }
  // Outside testing the cautions are error output.
  auto r = d.run({"-qo", "a.zip", "nomatch"});
  EXPECT_EQ(r.status, 11);
  // The whole error output is compared, so under -q the caution must be the one thing printed
  // there.
  EXPECT_EQ(r.err, "caution: filename not matched:  nomatch\n");
}

// The headers are changed in the central directory only, right after each entry is added; the
// local headers keep what add() wrote. The skipping must therefore follow from the central values.
TEST(ExtractArchives, UnsupportedMethodsAndVersions) {
  InDir d;
  testsupport::ZipBuilder z;
  add(z, {"shrunk", "x"});
  z.centrals().back().method = 1;
  add(z, {"reduced", "x"});
  z.centrals().back().method = 2;
  add(z, {"newer", "x"});
  // The version needed is ten times the version number, so 46 reads as 4.6, just over the 4.5
  // limit in the message.
  z.centrals().back().needed = 46;
  add(z, {"vms", "x"});
  // The high byte 2 stands for VMS and the low byte 43 for version 4.3. That is over the VMS limit
  // of 4.2, although an entry without the VMS byte could need up to 4.5.
  z.centrals().back().needed = 0x0200 | 43;
  add(z, {"zip64", "x"});
  // 45 equals the limit and must be accepted, which makes this the one entry that is tested.
  z.centrals().back().needed = 45;
  writefile(d.dir.file("a.zip"), z.finish());
  auto r = d.run({"-t", "a.zip"});
  // Skipped entries decide the status, although the one entry that could be tested was good.
  EXPECT_EQ(r.status, 81);
  EXPECT_EQ(r.out,
            "Archive:  a.zip\n"
            "   skipping: shrunk                  `shrink' method not supported\n"
            "   skipping: reduced                 `reduce' method not supported\n"
            "   skipping: newer                   need PK compat. v4.6 (can do v4.5)\n"
            "   skipping: vms                     need VMS compat. v4.3 (can do v4.2)\n"
            "    testing: zip64                    OK\n"
            "No errors detected in a.zip for the 1 file tested.\n"
            "4 files skipped because of unsupported compression or encoding.\n");
  // A single -q drops the archive line and the lines per entry but keeps both summaries and the
  // status.
  r = d.run({"-tq", "a.zip"});
  EXPECT_EQ(r.status, 81);
  EXPECT_EQ(r.out, "No errors detected in a.zip for the 1 file tested.\n"
                   "4 files skipped because of unsupported compression or encoding.\n");
}

// Methods of later versions of the format that are not decoded are
// named, whatever version they need; methods without a name keep their
// number.
TEST(ExtractArchives, LaterMethodsAreNamed) {
  InDir d;
  testsupport::ZipBuilder z;
  // The 51 needed by m99 is over the 4.5 limit, so if the version were checked before the method,
  // the line would complain about v5.1 instead of naming the method.
  const struct {
    std::uint16_t method;
    std::uint16_t needed;
    const char* line;
  } cases[] = {
      {99, 51, "   skipping: m99                     `AES encryption' method not supported\n"},
      {97, 20, "   skipping: m97                     unsupported compression method 97\n"},
  };
  // The expected text grows in the same loop as the archive, so lines and entries stay in step
  // when a case is added.
  std::string expected = "Archive:  a.zip\n";
  for (const auto& c : cases) {
    add(z, {"m" + std::to_string(c.method), "x"});
    z.centrals().back().method = c.method;
    z.centrals().back().needed = c.needed;
    expected += c.line;
  }
  writefile(d.dir.file("a.zip"), z.finish());
  auto r = d.run({"-o", "a.zip"});
  EXPECT_EQ(r.status, 81);
  // Joining both streams leaves open which one carries the skip lines, but still requires that
  // nothing else is printed.
  EXPECT_EQ(r.out + r.err, expected);
}

TEST(ExtractArchives, VmsEntriesAskBeforeExtracting) {
  for (const char* answer : {"y\n", "n\n"}) {
    // A new directory for each answer keeps the file extracted after "y" from being found in the
    // round that answers "n".
    InDir d;
    testsupport::ZipBuilder z;
    add(z, {"vmsfile", "v"});
    // VMS again, but version 2.0, which is under the VMS limit of 4.2; the entry is therefore
    // asked about rather than skipped outright.
    z.centrals().back().needed = 0x0200 | 20;
    writefile(d.dir.file("a.zip"), z.finish());
    d.opts.input = answer;
    auto r = d.run({"a.zip"});
    EXPECT_NE(r.err.find("\nvmsfile:  stored in VMS format.  Extract anyway? (y/n) "), std::string::npos) << r.err;
    EXPECT_EQ(exists(d.dir.file("vmsfile")), answer[0] == 'y');
    // A refused entry ends with 81, the same status as one skipped for its method or version.
    EXPECT_EQ(r.status, answer[0] == 'y' ? 0 : 81);
  }
}

TEST(ExtractArchives, BadCrcAndThePasswordHint) {
  InDir d;
  testsupport::ZipBuilder z;
  add(z, {"good", "g"});
  addbadcrc(z, "bad", "payload");
  // An encrypted entry whose check byte fits but whose CRC does not.
  std::string plain = "secret data";
  // The mask flips bits 16 to 23 and leaves the top byte alone. The check byte made from crc >> 24
  // therefore agrees with the header and the password is accepted, but the decrypted data cannot
  // match the full CRC.
  std::uint32_t crc = testsupport::refcrc32(plain) ^ 0x00FF0000;
  CipherKeys keys;
  // The cipher state advances with each byte, so the eleven filler bytes, the check byte and the
  // data must be encrypted in this order with the same keys.
  keyinit(keys, "pw");
  std::string data;
  for (int i = 0; i < 11; ++i) data += static_cast<char>(encryptbyte(keys, static_cast<unsigned char>(i)));
  data += static_cast<char>(encryptbyte(keys, static_cast<unsigned char>(crc >> 24)));
  for (char c : plain) data += static_cast<char>(encryptbyte(keys, static_cast<unsigned char>(c)));
  testsupport::LocalSpec l;
  l.name = "enc";
  l.flags = 1;
  l.crc = crc;
  // The compressed size includes the 12-byte encryption header: 12 + 11 = 23 bytes, against 11 for
  // the plain size below.
  l.compsize = static_cast<std::uint32_t>(data.size());
  l.size = static_cast<std::uint32_t>(plain.size());
  testsupport::CentralSpec c;
  c.name = "enc";
  c.flags = 1;
  c.crc = crc;
  c.compsize = l.compsize;
  c.size = l.size;
  // The offset must be read before z.local(l) appends the header, while it still points at the
  // place where that header will begin.
  c.offset = static_cast<std::uint32_t>(z.offset());
  z.local(l);
  z.raw(data);
  z.centrals().push_back(c);
  std::string zip = z.finish();
  writefile(d.dir.file("a.zip"), zip);
  auto r = d.run({"-t", "-P", "pw", "a.zip"});
  EXPECT_EQ(r.status, 2);
  char badline[128];
  // The computed CRC comes first and the one from the header second; addbadcrc stored it with the
  // lowest bit flipped, hence the ^ 1.
  std::snprintf(badline, sizeof badline, "    testing: bad                      bad CRC %08x  (should be %08x)\n",
                testsupport::refcrc32("payload"), testsupport::refcrc32("payload") ^ 1);
  EXPECT_NE(r.out.find(badline), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("    testing: enc                      bad CRC "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("    (may instead be incorrect password)\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("At least one error was detected in a.zip.\n"), std::string::npos) << r.out;
  // Even with -qq a failing entry is still named next to its CRC error.
  r = d.run({"-tqq", "-P", "pw", "a.zip"});
  EXPECT_NE(r.out.find("enc                     bad CRC "), std::string::npos) << r.out;
}

// An entry whose name is empty is listed with an empty name, tested and
// written to standard output, but never extracted, and never under the name
// (or the output path) of the entry before it.
TEST(ExtractArchives, EmptyNameIsNeverThePreviousEntrysName) {
  // The named entry comes first so that there is an earlier name and output path which the empty
  // one could wrongly take over.
  const std::string zip = archive({{"first.txt", "one"}, {"", "two"}});
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;  // found in the output
    const char* err;  // found in the error output ("" for none at all)
  } cases[] = {
      {{"-o", "a.zip"}, 1, "extracting: first.txt",
       "warning:  file #2 has an empty filename--skipping.\n"},
      {{"-o", "a.zip", "-d", "ex"}, 1, "extracting: ex/first.txt", "file #2 has an empty filename"},
      {{"-l", "a.zip"}, 0, "\n        3  01-01-25 00:00   \n", ""},
      {{"-t", "a.zip"}, 0, progress("test", "") + " OK\n", ""},
      {{"-p", "a.zip"}, 0, "onetwo", ""},
  };
  for (const auto& c : cases) {
    InDir d;
    writefile(d.dir.file("a.zip"), zip);
    auto r = d.run(c.args);
    const std::string what = c.args[0] + " " + c.args.back();
    EXPECT_EQ(r.status, c.status) << what << "\n" << r.out << r.err;
    EXPECT_NE(r.out.find(c.out), std::string::npos) << what << "\n" << r.out;
    // An empty expectation means that the error output must be empty; find("") would match
    // anything and check nothing.
    if (*c.err == '\0')
      EXPECT_EQ(r.err, "") << what;
    else
      EXPECT_NE(r.err.find(c.err), std::string::npos) << what << "\n" << r.err;
    // With -d ex the files belong below ex, otherwise in the working directory.
    const std::string root = c.args.back() == "ex" ? d.dir.file("ex") : d.dir.path();
    if (c.args[0] == "-o") {
      EXPECT_EQ(readfile(root + "/first.txt"), "one") << what;
      // For the -d run root already ends in ex, so this looks for ex/ex, which would show the
      // output path being used as the name of the unnamed entry.
      EXPECT_FALSE(exists(root + "/ex")) << what;
    }
  }
  InDir d;
  writefile(d.dir.file("a.zip"), zip);
  auto v = testsupport::run(testsupport::ostrelpath(), {"-1", "a.zip"}, d.opts);
  // The second newline is the line of the entry with the empty name.
  EXPECT_EQ(v.out, "first.txt\n\n");
}

// NTFS names are in the OEM code page only when made by version 5.0; the
// decision is the entry's own, not that of the last central header read.
TEST(ExtractArchives, NtfsNameTranslationFollowsEachEntrysVersion) {
  // In the made-by field the high byte 0x0B is NTFS and the low byte the version times ten: 0x32
  // is 50, or 5.0, and 0x14 is 20, or 2.0. The two entries have opposite versions in both cases,
  // so a decision based on the last header read would reverse both results.
  struct Case {
    std::uint16_t first, second;  // made-by fields of the two entries
    const char* expected;         // the first entry's name on disk
  } cases[] = {
      {0x0B32, 0x0B14, "\xFC.txt"},  // 5.0 first: translated
      {0x0B14, 0x0B32, "\x81.txt"},  // 2.0 first: as stored
  };
  for (const auto& c : cases) {
    InDir d;
    writefile(d.dir.file("a.zip"), archive({{"\x81.txt", "n", 0x20, c.first},
                                            {"other.txt", "o", 0x20, c.second}}));
    auto r = d.run({"-q", "a.zip"});
    EXPECT_EQ(r.status, 0) << r.err;
    // Translation turns the stored byte 0x81 into 0xFC; without it the byte stays as it is.
    EXPECT_EQ(readfile(d.dir.file(c.expected)), "n") << std::hex << c.first;
    EXPECT_EQ(readfile(d.dir.file("other.txt")), "o");
  }
}

TEST(ExtractArchives, UnaccountedPrefixGetsOneRecompensation) {
  InDir d;
  // Local offsets count the prefix, the end record's directory offset does
  // not: the first entry is found only without compensation, which then
  // stays off for the rest of the archive.
  testsupport::ZipBuilder z;
  // These 100 bytes come before the first local header, and z.offset() counts them, so the central
  // headers hold true file positions.
  z.raw(std::string(100, 'J'));
  add(z, {"first", "1"});
  add(z, {"second", "2"});
  std::size_t start = z.offset();
  // The directory and end record are written by hand because finish() would not give the end
  // record an offset that leaves out the prefix.
  for (const auto& c : z.centrals()) z.central(c);
  testsupport::EndSpec e;
  e.diskentries = e.totalentries = 2;
  e.centralsize = static_cast<std::uint32_t>(z.offset() - start);
  // The directory starts 100 bytes later than declared here. A reader that adds this difference to
  // the first entry's offset of 100 looks at 200, the number in the expected message.
  e.centraloffset = static_cast<std::uint32_t>(start - 100);
  z.end(e);
  writefile(d.dir.file("a.zip"), z.bytes());
  auto r = d.run({"a.zip"});
  // The status stays 2 although both files are recovered in the end.
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_NE(r.err.find("file #1:  bad zipfile offset (local header sig):  200\n  (attempting to re-compensate)\n"),
            std::string::npos)
      << r.err;
  // No message for the second entry shows that its offset was used without compensation from the
  // start.
  EXPECT_EQ(r.err.find("file #2"), std::string::npos) << r.err;
  EXPECT_EQ(readfile(d.dir.file("first")), "1");
  EXPECT_EQ(readfile(d.dir.file("second")), "2");
}

TEST(ExtractArchives, BackslashNamesFromMsDos) {
  InDir d;
  writefile(d.dir.file("a.zip"), archive({{"dir\\file.txt", "x", 0x20, 0x0014}, {"dir\\two.txt", "y", 0x20, 0x0014}}));
  auto r = d.run({"-q", "a.zip"});
  EXPECT_EQ(r.status, 1);
  // Two entries use backslashes, but the exact comparison allows a single warning for the archive.
  // It is printed despite -q and raises the status to 1.
  EXPECT_EQ(r.err, "warning:  a.zip appears to use backslashes as path separators\n");
  EXPECT_EQ(readfile(d.dir.file("dir/file.txt")), "x");
  EXPECT_EQ(readfile(d.dir.file("dir/two.txt")), "y");
}

TEST(ExtractArchives, ExistingDirectoryKeepsItsAttributes) {
  InDir d;
  ::mkdir(d.dir.file("d").c_str(), 0700);
  // The upper 16 bits of the attributes hold the Unix mode: 040755 and 040751 are directories with
  // modes 0755 and 0751.
  writefile(d.dir.file("a.zip"), archive({{"d/", "", 040755u << 16}, {"n/", "", 040751u << 16}}));
  auto r = d.run({"a.zip"});
  EXPECT_EQ(r.status, 0) << r.err;
  // d/ already exists and passes without a line; its mode below must stay 0700 rather than become
  // the 0755 of the entry.
  EXPECT_EQ(r.out, "Archive:  a.zip\n   creating: n/\n");
  EXPECT_EQ(lstatof(d.dir.file("d")).st_mode & 07777, 0700u);
  EXPECT_EQ(lstatof(d.dir.file("n")).st_mode & 07777, 0751u);
}

TEST(ExtractArchives, DecodingErrorsAndUnknownLocalMethods) {
  InDir d;
  testsupport::ZipBuilder z;
  // Deflated data that are not a deflate stream (reserved block type).
  z.adddeflated("broken", std::string("\x07\x00\x00", 3), "whatever");
  add(z, {"localmethod", "data"});
  std::string zip = z.finish();
  // The second entry's local header claims method 13 while the central
  // directory says stored.
  std::size_t local = zip.find("PK\x03\x04", 10);
  ASSERT_NE(local, std::string::npos);
  // The method is a two-byte field 8 bytes into the local header; its high byte is already zero
  // for a stored entry, so setting the low byte is enough.
  zip[local + 8] = 13;
  writefile(d.dir.file("a.zip"), zip);
  auto r = d.run({"-t", "a.zip"});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.out.find(progress("test", "broken") + "\n  error:  invalid compressed data to inflate\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("localmethod:  unknown compression method\n"), std::string::npos) << r.out;
  r = d.run({"-q", "a.zip", "localmethod"});
  // The central directory says stored, so the entry passes selection and its output file is
  // created before the local method is refused. The result is status 1 and an empty file.
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(exists(d.dir.file("localmethod")));
  EXPECT_EQ(readfile(d.dir.file("localmethod")), "");  // left empty
  r = d.run({"-qo", "a.zip", "broken"});
  // Under -q no progress line has named the entry, so the message ends with the name; the same
  // error under -t has none.
  EXPECT_EQ(r.err, "  error:  invalid compressed data to inflate broken\n");
}

TEST(ExtractArchives, TestingChecksCompressedExtraFieldBlocks) {
  InDir d;
  // An OS/2 extended-attribute block holding stored data under a CRC that
  // does not match them.
  std::string data;
  // The block data are the uncompressed size (4 bytes), the method (2, with 0 for stored), the CRC
  // (4) and the five data bytes, 15 in all.
  testsupport::put32(data, 5);
  testsupport::put16(data, 0);
  testsupport::put32(data, testsupport::refcrc32("other"));
  data += "attrs";
  std::string block;
  testsupport::put16(block, 0x0009);
  testsupport::put16(block, static_cast<std::uint16_t>(data.size()));
  block += data;
  std::string good = block;
  good.replace(10, 4, std::string("\0\0\0\0", 4));
  std::string crc;
  testsupport::put32(crc, testsupport::refcrc32("attrs"));
  // The CRC lies at 10: four bytes of tag and length, four of size and two of method come before
  // it.
  good.replace(10, 4, crc);
  writefile(d.dir.file("a.zip"), archive({{"ea", "x", 0100644u << 16, 0x0314, 0x5A210000, block},
                                          {"eagood", "y", 0100644u << 16, 0x0314, 0x5A210000, good}}));
  auto r = d.run({"-t", "a.zip"});
  EXPECT_NE(r.out.find(progress("test", "ea") + " bad CRC for extended attributes\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find(progress("test", "eagood") + " OK\n"), std::string::npos) << r.out;
  // A bad extra field makes the run fail although the file data of both entries are sound.
  EXPECT_NE(r.status, 0);
  // Extraction does not look at them.
  r = d.run({"-q", "a.zip"});
  EXPECT_EQ(r.status, 0) << r.err;
}

// The imploded entry of a fixture rebuilt with its compressed data padded
// (more stored than used) or cut short (more used than stored).
std::string reimploded(long change) {
  std::string z = readfile(fixture("zip2-implode.zip"));
  // The casts to unsigned char keep bytes above 0x7F from being sign-extended into the sum.
  auto le16 = [&](std::size_t at) { return static_cast<unsigned char>(z[at]) | static_cast<unsigned char>(z[at + 1]) << 8; };
  auto le32 = [&](std::size_t at) {
    return static_cast<std::uint32_t>(le16(at)) | static_cast<std::uint32_t>(le16(at + 2)) << 16;
  };
  const std::uint32_t crc = le32(14), compsize = le32(18), size = le32(22);
  // The fixed part of a local header is 30 bytes; the name and extra field, with lengths at 26 and
  // 28, follow it.
  const std::size_t start = 30 + le16(26) + le16(28);
  std::string data = z.substr(start, compsize);
  if (change > 0) data += std::string(static_cast<std::size_t>(change), '\0');
  else data.resize(data.size() - static_cast<std::size_t>(-change));
  testsupport::ZipBuilder b;
  testsupport::LocalSpec l;
  l.name = "first.txt";
  l.method = 6;
  // For imploded data these flag bits tell the decoder the dictionary size and the number of
  // trees, so they have to fit the way the data were made.
  l.flags = 6;
  l.crc = crc;
  l.compsize = static_cast<std::uint32_t>(data.size());
  l.size = size;
  testsupport::CentralSpec c;
  c.name = l.name;
  c.method = 6;
  c.flags = 6;
  c.crc = crc;
  c.compsize = l.compsize;
  c.size = size;
  b.local(l);
  b.raw(data);
  b.centrals().push_back(c);
  return b.finish();
}

TEST(ExtractArchives, ImplodedDataThatDoNotUseUpTheirSize) {
  InDir d;
  writefile(d.dir.file("ok.zip"), readfile(fixture("zip2-implode.zip")));
  auto r = d.run({"ok.zip"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Archive:  ok.zip\n" + progress("explod", "first.txt") + "\n");

  // 684 bytes are needed and three are added, so the headers declare the 687 bytes quoted in the
  // warning.
  writefile(d.dir.file("padded.zip"), reimploded(3));
  r = d.run({"-t", "padded.zip"});
  // Surplus data are a warning, status 1, and not an error.
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find("\n  warning:  684 bytes required to uncompress to 1092 bytes;\n"
                       "            supposed to require 687 bytes.\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find(" OK\n"), std::string::npos) << r.out;  // the CRC check still follows

  writefile(d.dir.file("cut.zip"), reimploded(-40));
  r = d.run({"-t", "cut.zip"});
  EXPECT_EQ(r.status, 2) << r.out;
  EXPECT_EQ(r.out.find(" OK\n"), std::string::npos) << r.out;
  // With 40 bytes gone the entry fails while decoding, so neither OK nor a CRC complaint may
  // appear.
  EXPECT_EQ(r.out.find("bad CRC"), std::string::npos) << r.out;
}

// An imploded entry whose headers declare 1 GiB over 555 bytes of data:
// the decoder stops soon after the data end, as invalid data, instead of
// writing the declared size out of invented bits.
TEST(ExtractArchives, ImplodedSizeFarBeyondTheDataFailsFast) {
  InDir d;
  std::string z = readfile(fixture("imploding-4Kdict-2trees.zip"));
  // The size pins the exact fixture, since the fields patched below are addressed by position.
  ASSERT_EQ(z.size(), 673u);
  auto put32 = [&](std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) z[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
  };
  const std::size_t central = z.find("PK\x01\x02");
  ASSERT_NE(central, std::string::npos);
  put32(22, 1u << 30);
  // The uncompressed size is at 22 in the local header and at 24 in the central one. Both are
  // changed so that the two headers still agree.
  put32(central + 24, 1u << 30);
  writefile(d.dir.file("big.zip"), z);

  const auto start = std::chrono::steady_clock::now();
  auto r = d.run({"big.zip"});
  const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(r.status, 2) << r.out << r.err;
  EXPECT_NE((r.out + r.err).find("error:  invalid compressed data to explode"), std::string::npos)
      << r.out << r.err;
  EXPECT_LT(seconds, 2.0);
  struct stat sb {};
  // The output file may be missing or partly written; if it is there, it must not exceed 64 KiB of
  // the declared 1 GiB.
  if (stat(d.dir.file("HEADER.TXT").c_str(), &sb) == 0) {
    EXPECT_LE(sb.st_size, 65536);
  }

  r = d.run({"-t", "big.zip"});
  EXPECT_EQ(r.status, 2) << r.out;
  EXPECT_NE(r.out.find("error:  invalid compressed data to explode"), std::string::npos) << r.out;
}

TEST(ExtractArchives, DataDescriptorsFromOtherTools) {
  InDir d;
  writefile(d.dir.file("dd.zip"), readfile(fixture("dd.zip")));
  // The signature before a data descriptor is optional in the zip format, so this archive checks
  // that the reader manages without it.
  writefile(d.dir.file("nosig.zip"), readfile(fixture("go-no-datadesc-sig.zip")));
  auto r = d.run({"-p", "dd.zip"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "This is a test textfile.\n");
  r = d.run({"-t", "nosig.zip"});
  EXPECT_EQ(r.status, 0) << r.out;
  r = d.run({"-q", "nosig.zip"});
  EXPECT_EQ(readfile(d.dir.file("foo.txt")), "foo\n");
  EXPECT_EQ(readfile(d.dir.file("bar.txt")), "bar\n");
}

TEST(ExtractArchives, SymbolicLinksFromCommonsCompress) {
  InDir d;
  writefile(d.dir.file("s.zip"), readfile(fixture("COMPRESS-214_unix_symlinks.zip")));
  auto r = d.run({"-q", "s.zip"});
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string base = d.dir.file("COMPRESS-214_unix_symlinks/");
  EXPECT_EQ(readlinkof(base + "g"), "./a/b/c/d/e/f/g");
  // readlink shows that the target is stored letter for letter, with its "./" and "../" parts not
  // tidied up.
  EXPECT_EQ(readlinkof(base + "link2"), "../COMPRESS-214_unix_symlinks/./a/b/c/../../../g");
  // Reading follows two links: link2 leads to g, and g to the file deep below a.
  EXPECT_EQ(readfile(base + "link2"), "Gram wuz here.\n");
  EXPECT_EQ(readlinkof(base + "link5"), "../COMPRESS-214_unix_symlinks/././a/b");
  EXPECT_EQ(readfile(base + "a/b/c/d/e/f/g"), "Gram wuz here.\n");
  EXPECT_EQ(readfile(base + "g"), "Gram wuz here.\n");  // through the link
  EXPECT_TRUE(S_ISDIR(lstatof(base + "a").st_mode));
}

TEST(ExtractArchives, PeersReadWhatWeExtractFromThem) {
  // Archives written by Python's zipfile, deflated and stored, with a
  // directory; extraction must give back every byte.
  InDir d;
  auto r = testsupport::python(
      "import zipfile,sys\n"
      "with zipfile.ZipFile(sys.argv[1],'w') as z:\n"
      "  z.writestr('s/stored.bin', bytes(range(256))*40, zipfile.ZIP_STORED)\n"
      "  z.writestr('s/deflated.txt', 'line\\r\\n'*5000, zipfile.ZIP_DEFLATED)\n"
      "  z.writestr('s/', '')\n",
      {d.dir.file("p.zip")});
  // Any failure of the script counts as a missing Python and skips the test.
  if (r.status != 0) GTEST_SKIP() << "python3 unavailable";
  r = d.run({"-q", "p.zip"});
  EXPECT_EQ(r.status, 0) << r.err;
  // 40 rounds of 256 values make 10240 bytes. They include carriage returns and 0x1A, which must
  // come through unchanged because -a is not given.
  std::string expect;
  for (int k = 0; k < 40; ++k)
    for (int i = 0; i < 256; ++i) expect += static_cast<char>(i);
  EXPECT_EQ(readfile(d.dir.file("s/stored.bin")), expect);
  std::string lines;
  for (int k = 0; k < 5000; ++k) lines += "line\r\n";
  EXPECT_EQ(readfile(d.dir.file("s/deflated.txt")), lines);
}

}  // namespace
