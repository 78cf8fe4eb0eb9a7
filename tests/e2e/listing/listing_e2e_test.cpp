// The listings of the whole program: ravlin -l/-v/-T and the ostrel
// personality, on archives written by Python's zipfile, by the byte-level
// builder and by other projects (fixtures).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support/support.h"

namespace {

using testsupport::RunOptions;
using testsupport::RunResult;
using testsupport::TempDir;
using testsupport::ZipBuilder;

// Runs the built ravlin, ostrel and arvik as child processes and compares their listings with the
// expected text. Each of these runs gets the test's temporary directory as working directory, so
// archives there need no path, and TZ=UTC, so DOS times, which carry no zone, turn into the same
// file times on every machine. PythonArchive writes one four-entry archive anew for each of its
// tests and works out the numbers that depend on Python's deflate. The other tests lay out
// archives with ZipBuilder, read fixtures or run arvik. Exit status and output are checked
// together, in places also which stream a message goes to.
RunOptions utc(const TempDir& dir) {
  RunOptions o;
  o.cwd = dir.path();
  o.setenv = {{"TZ", "UTC"}};
  return o;
}

RunResult ravlin(const TempDir& dir, const std::vector<std::string>& args) {
  return testsupport::run(testsupport::ravlinpath(), args, utc(dir));
}
RunResult ostrel(const TempDir& dir, const std::vector<std::string>& args) {
  return testsupport::run(testsupport::ostrelpath(), args, utc(dir));
}

// The size as text, ready to be put into an expected header line. A file that cannot be examined
// gives "?", which makes the comparison fail instead of matching by chance.
std::string filesize(const std::string& path) {
  struct stat s {};
  if (stat(path.c_str(), &s) != 0) return "?";
  return std::to_string(s.st_size);
}

// Four entries of every kind, with fixed times; prints the deflated entry's
// compressed size.
constexpr const char* makearchive = R"(
import zipfile, sys
with zipfile.ZipFile(sys.argv[1], 'w') as z:
    def add(name, data, method, attr, comment=b''):
        zi = zipfile.ZipInfo(name, (2020, 5, 17, 13, 45, 30))
        zi.external_attr = attr << 16
        zi.compress_type = method
        zi.comment = comment
        z.writestr(zi, data)
    add('notes.txt', 'line of text\n' * 40, zipfile.ZIP_DEFLATED, 0o100644)
    add('raw.bin', bytes(range(256)), zipfile.ZIP_STORED, 0o100755)
    add('sub/', b'', zipfile.ZIP_STORED, 0o40755)
    add('link', 'notes.txt', zipfile.ZIP_STORED, 0o120777, b'a link')
    z.comment = b'archive comment'
with zipfile.ZipFile(sys.argv[1]) as z:
    print(z.getinfo('notes.txt').compress_size)
)";

// The compressed size of notes.txt may differ from one zlib to another, so the script prints it
// and the expected lines are put together from it. The other sizes are fixed: 520 + 256 + 0 + 9 =
// 785 bytes, of which 265 are stored.
class PythonArchive : public ::testing::Test {
 protected:
  void SetUp() override {
    RunResult r = testsupport::python(makearchive, {dir.file("p.zip")});
    // A skip in SetUp also keeps the test body from running, so no test sees an empty deflated or
    // size.
    if (r.status != 0) GTEST_SKIP() << "python3 zipfile not available";
    deflated = std::stoul(r.out);
    char buf[64];
    // Right-aligned in eight characters, the width of the compressed-size column in both ravlin -v
    // and the long ostrel format.
    std::snprintf(buf, sizeof buf, "%8lu", deflated);
    deflated8 = buf;
    size = filesize(dir.file("p.zip"));
  }
  // permille(785, 265 + deflated) as the listings round it.
  long totalpermille() const {
    // The share saved, in thousandths; adding 392, half of 785, before the division rounds to the
    // nearest. With deflated = 30, c is 295 and 490 bytes are saved: (490000 + 392) / 785 = 624.
    unsigned long c = 265 + deflated;
    return static_cast<long>(((785 - c) * 1000 + 392) / 785);
  }
  TempDir dir;
  unsigned long deflated = 0;
  std::string deflated8;
  std::string size;
};

TEST_F(PythonArchive, ShortAndVerboseListing) {
  RunResult r = ravlin(dir, {"-l", "p.zip"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  // The whole output is compared, so spacing counts too. The entry comment of link comes on a line
  // of its own below the entry, and the archive comment above the headings.
  EXPECT_EQ(r.out,
            "Archive:  p.zip\n"
            "archive comment\n"
            "  Length     Date   Time    Name\n"
            " --------    ----   ----    ----\n"
            "      520  05-17-20 13:45   notes.txt\n"
            "      256  05-17-20 13:45   raw.bin\n"
            "        0  05-17-20 13:45   sub/\n"
            "        9  05-17-20 13:45   link\n"
            "a link\n"
            " --------                   -------\n"
            "      785                   4 files\n");

  r = ravlin(dir, {"-v", "p.zip"});
  EXPECT_EQ(r.status, 0);
  // Rounded twice, first to thousandths and then to percent, which can differ from rounding once:
  // 94.46% becomes 945 thousandths and then 95%. With deflated = 30 it is (490000 + 260) / 520 =
  // 942, printed as 94%.
  long notes = static_cast<long>(((520 - deflated) * 1000 + 260) / 520);
  char line[128], totals[256];
  std::snprintf(line, sizeof line, "     520  Defl:N %s %3ld%%  05-17-20 13:45  c15238e1  notes.txt\n",
                deflated8.c_str(), (notes + 5) / 10);
  std::snprintf(totals, sizeof totals,
                "--------          -------  ---                            -------\n"
                "     785         %8lu %3ld%%                            4 files\n",
                265 + deflated, (totalpermille() + 5) / 10);
  EXPECT_EQ(r.out, std::string("Archive:  p.zip\n"
                               "archive comment\n"
                               " Length   Method    Size  Ratio   Date   Time   CRC-32    Name\n"
                               "--------  ------  ------- -----   ----   ----   ------    ----\n") +
                       line +
                       "     256  Stored      256   0%  05-17-20 13:45  29058c73  raw.bin\n"
                       "       0  Stored        0   0%  05-17-20 13:45  00000000  sub/\n"
                       "       9  Stored        9   0%  05-17-20 13:45  2694521b  link\n"
                       "a link\n" +
                       totals);

  // -qq: the entry lines alone; a pattern that matches nothing: status 11.
  r = ravlin(dir, {"-lqq", "p.zip", "*.bin"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "      256  05-17-20 13:45   raw.bin\n");
  // With no match the totals line is still printed, with zeros; the status alone tells a script
  // that nothing was found.
  r = ravlin(dir, {"-l", "p.zip", "nothing*"});
  EXPECT_EQ(r.status, 11);
  EXPECT_NE(r.out.find("        0                   0 files\n"), std::string::npos) << r.out;
  r = ravlin(dir, {"-lq", "p.zip", "-x", "raw.bin"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.find("raw.bin"), std::string::npos);
  EXPECT_NE(r.out.find("       9  05-17-20 13:45   link\n"), std::string::npos);
  EXPECT_EQ(r.out.find("a link"), std::string::npos);  // -q drops entry comments
}

TEST_F(PythonArchive, OstrelFormats) {
  char totals[160];
  long t = totalpermille();
  // Here the thousandths are printed with one decimal and not rounded again: 624 gives 62.4%.
  std::snprintf(totals, sizeof totals,
                "4 files, 785 bytes uncompressed, %lu bytes compressed:  %ld.%ld%%\n",
                265 + deflated, t / 10, t % 10);
  const std::string header = "Archive:  p.zip   " + size + " bytes   4 files\n";

  RunResult r = ostrel(dir, {"p.zip"});
  EXPECT_EQ(r.status, 0);
  // The permissions and the type letter come from the mode that the script stores in the upper 16
  // bits of external_attr: 0o40755 gives drwxr-xr-x, 0o120777 gives lrwxrwxrwx.
  EXPECT_EQ(r.out, header +
                       "-rw-r--r--  2.0 unx      520 b- defN 17-May-20 13:45 notes.txt\n"
                       "-rwxr-xr-x  2.0 unx      256 b- stor 17-May-20 13:45 raw.bin\n"
                       "drwxr-xr-x  2.0 unx        0 b- stor 17-May-20 13:45 sub/\n"
                       "lrwxrwxrwx  2.0 unx        9 b- stor 17-May-20 13:45 link\n" +
                       totals);

  long notes = static_cast<long>(((520 - deflated) * 1000 + 260) / 520);
  char medium[128];
  std::snprintf(medium, sizeof medium,
                "-rw-r--r--  2.0 unx      520 b-%3ld%% defN 17-May-20 13:45 notes.txt\n",
                (notes + 5) / 10);
  r = ostrel(dir, {"-m", "p.zip"});
  EXPECT_EQ(r.out, header + medium +
                       "-rwxr-xr-x  2.0 unx      256 b-  0% stor 17-May-20 13:45 raw.bin\n"
                       "drwxr-xr-x  2.0 unx        0 b-  0% stor 17-May-20 13:45 sub/\n"
                       "lrwxrwxrwx  2.0 unx        9 b-  0% stor 17-May-20 13:45 link\n" +
                       totals);

  // The long format through ravlin -Z, with decimal times and without the
  // header; -T only changes the time form here, it does not stamp.
  struct stat before {};
  // Taken before ravlin runs. The archive has just been written, so stamping it would pull its
  // time back to May 2020 and show up in the comparison below.
  ASSERT_EQ(stat(dir.file("p.zip").c_str(), &before), 0);
  r = ravlin(dir, {"-Z", "-lT", "--h", "p.zip"});
  EXPECT_EQ(r.status, 0);
  struct stat after {};
  ASSERT_EQ(stat(dir.file("p.zip").c_str(), &after), 0);
  EXPECT_EQ(after.st_mtime, before.st_mtime);
  EXPECT_EQ(r.out, "-rw-r--r--  2.0 unx      520 b- " + deflated8 +
                       " defN 20200517.134530 notes.txt\n"
                       "-rwxr-xr-x  2.0 unx      256 b-      256 stor 20200517.134530 raw.bin\n"
                       "drwxr-xr-x  2.0 unx        0 b-        0 stor 20200517.134530 sub/\n"
                       "lrwxrwxrwx  2.0 unx        9 b-        9 stor 20200517.134530 link\n" +
                       totals);

  // -1 prints bare names and overrides the other letters: no header, totals or archive comment,
  // although all three are asked for. -2, in the next run, lets z through.
  r = ostrel(dir, {"-1", "-htz", "p.zip"});
  EXPECT_EQ(r.out, "notes.txt\nraw.bin\nsub/\nlink\n");
  r = ostrel(dir, {"-2z", "p.zip"});
  EXPECT_EQ(r.out, "archive comment\nnotes.txt\nraw.bin\nsub/\nlink\n");
  r = ostrel(dir, {"-h", "p.zip"});
  EXPECT_EQ(r.out, header);
  r = ostrel(dir, {"-t", "p.zip"});
  EXPECT_EQ(r.out, totals);
  // The header describes the whole archive, so it still says 4 files when the pattern picks one.
  r = ostrel(dir, {"-h", "p.zip", "*.bin"});
  EXPECT_EQ(r.out, header + "-rwxr-xr-x  2.0 unx      256 b- stor 17-May-20 13:45 raw.bin\n");
  // Naming entries drops the header and totals that the plain call prints. One pattern matches,
  // which is enough for status 0; the two that match nothing bring cautions on standard error,
  // worded differently for a name and an exclusion.
  r = ostrel(dir, {"p.zip", "n*", "absent", "-x", "gone"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "-rw-r--r--  2.0 unx      520 b- defN 17-May-20 13:45 notes.txt\n");
  EXPECT_EQ(r.err,
            "caution: filename not matched:  absent\n"
            "caution: excluded filename not matched:  gone\n");
}

TEST_F(PythonArchive, OstrelVerbose) {
  RunResult r = ostrel(dir, {"-v", "p.zip"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(r.out.starts_with("Archive:  p.zip   " + size + " bytes   4 files\n"
                                "\nEnd-of-central-directory record:\n"))
      << r.out;
  EXPECT_NE(r.out.find("  The zipfile comment is 15 bytes long and contains the following text:\n\n"
                       "======================== zipfile comment begins ==========================\n"
                       "archive comment\n"
                       "========================= zipfile comment ends ===========================\n"),
            std::string::npos);
  // Entries are numbered from 1 in directory order, and the row of dashes is as long as its
  // heading, 27 characters for a one-digit number.
  EXPECT_NE(r.out.find("\nCentral directory entry #4:\n---------------------------\n\n  link\n"),
            std::string::npos);
  EXPECT_NE(r.out.find("  Unix file attributes (040755 octal):              drwxr-xr-x\n"),
            std::string::npos);
  // DOS times count seconds in steps of two, so the script's even 30 comes back unchanged.
  EXPECT_NE(r.out.find("  file last modified on (DOS date/time):            2020 May 17 13:45:30\n"),
            std::string::npos);
  EXPECT_NE(r.out.find("------------------------- file comment begins ----------------------------\n"
                       "a link\n"
                       "-------------------------- file comment ends -----------------------------\n"),
            std::string::npos);
  // Python writes entries back to back: no gap is reported.
  EXPECT_EQ(r.out.find("There are an extra"), std::string::npos);
  // No totals in the verbose format unless asked for.
  EXPECT_EQ(r.out.find("bytes uncompressed"), std::string::npos);
  // link is the last entry and has a comment, so the end of that comment is the end of the report.
  EXPECT_TRUE(r.out.ends_with("-------------------------- file comment ends -----------------------------\n\n"));
  r = ostrel(dir, {"-vt", "p.zip"});
  EXPECT_NE(r.out.find("4 files, 785 bytes uncompressed"), std::string::npos);
}

TEST(ListingE2e, StampsArchiveWithNewestEntry) {
  TempDir dir;
  ZipBuilder z;
  z.addstored("a", "1");
  // A DOS date and time in one number: years since 1980 from bit 25, month from bit 21, day from
  // bit 16, hour from bit 11. This one is 15 June 1999, 12:00. back() is the entry just added, so
  // each time must be set before the next add, and all of them before finish() writes the
  // directory.
  z.centrals().back().dostime = (1999u - 1980) << 25 | 6u << 21 | 15u << 16 | 12u << 11;
  z.addstored("b", "2");
  // Older than a but later in the directory, so taking the last entry's time instead of the newest
  // would give the wrong stamp.
  z.centrals().back().dostime = (1998u - 1980) << 25 | 1u << 21 | 1u << 16;
  z.adddir("d/");
  // The newest of the three, but a directory: the stamp expected below shows that directories do
  // not count.
  z.centrals().back().dostime = (2030u - 1980) << 25 | 1u << 21 | 1u << 16;
  ASSERT_TRUE(testsupport::writefile(dir.file("t.zip"), z.finish()));
  RunResult r = ravlin(dir, {"-T", "t.zip"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  struct stat s {};
  ASSERT_EQ(stat(dir.file("t.zip").c_str(), &s), 0);
  // The expected second holds for UTC; in another zone the same DOS time would give another file
  // time.
  EXPECT_EQ(s.st_mtime, 929448000);  // 1999-06-15 12:00:00 UTC
  EXPECT_EQ(s.st_atime, 929448000);

  // Only a directory: the archive keeps its time, status 11.
  ZipBuilder d;
  d.adddir("only/");
  ASSERT_TRUE(testsupport::writefile(dir.file("d.zip"), d.finish()));
  struct stat before {};
  ASSERT_EQ(stat(dir.file("d.zip").c_str(), &before), 0);
  r = ravlin(dir, {"-T", "d.zip"});
  EXPECT_EQ(r.status, 11);
  struct stat after {};
  ASSERT_EQ(stat(dir.file("d.zip").c_str(), &after), 0);
  EXPECT_EQ(after.st_mtime, before.st_mtime);
}

TEST(ListingE2e, EmptyAndMultiDiskArchives) {
  TempDir dir;
  ZipBuilder e;
  // With no entries finish() leaves just the end record, 22 bytes long, which is the size in the
  // header below.
  ASSERT_TRUE(testsupport::writefile(dir.file("empty.zip"), e.finish()));
  RunResult r = ostrel(dir, {"empty.zip"});
  EXPECT_EQ(r.out, "Archive:  empty.zip   22 bytes   0 files\nEmpty zipfile.\n");
  // An empty archive is reported as a warning, status 1, and not as the 11 of a pattern that finds
  // nothing.
  EXPECT_EQ(r.status, 1);
  r = ostrel(dir, {"-1", "empty.zip"});
  EXPECT_EQ(r.out, "Empty zipfile.\n");
  r = ostrel(dir, {"-v", "empty.zip"});
  EXPECT_TRUE(r.out.ends_with("  There is no zipfile comment.\n\n  Empty zipfile.\n")) << r.out;

  // This disk is not the one on which the central directory begins.
  ZipBuilder m;
  m.addstored("one", "1");
  // The directory is written by hand here because the end record needs disk numbers of its own.
  // start has to be read before the entries are written: it is both the directory's offset and the
  // base for its size.
  std::size_t start = m.offset();
  for (const auto& c : m.centrals()) m.central(c);
  testsupport::EndSpec end;
  // The two disk numbers differ, which is the condition under test; the counts, size and offset
  // stay correct, so nothing else can cause the error.
  end.thisdisk = 2;
  end.centraldisk = 0;
  end.diskentries = end.totalentries = 1;
  end.centralsize = static_cast<std::uint32_t>(m.offset() - start);
  end.centraloffset = static_cast<std::uint32_t>(start);
  m.end(end);
  ASSERT_TRUE(testsupport::writefile(dir.file("disk.zip"), m.bytes()));
  r = ostrel(dir, {"disk.zip"});
  EXPECT_EQ(r.status, 11);
  // With totals on (the default here), error messages go to standard output.
  EXPECT_NE(r.out.find("Zipfile is disk 2 of a multi-disk archive, and this is not the disk on\n"
                       "     which the central zipfile directory begins (disk 0).\n"),
            std::string::npos)
      << r.out;
  // The error ends the run: no entry is listed, although the directory is there and readable.
  EXPECT_EQ(r.out.find("-rw-r--r--"), std::string::npos);
}

// Two entries of 3,000,000,000 bytes (the headers only: listings never
// read the data) add up beyond 32 bits.
TEST(ListingE2e, TotalsBeyondThirtyTwoBits) {
  TempDir dir;
  ZipBuilder z;
  for (const char* name : {"a", "b"}) {
    testsupport::LocalSpec l;
    l.name = name;
    l.compsize = 1000000000;
    // Each size fits 32 bits unsigned but not signed. The sum of two does not fit at all: in 32
    // bits, 6000000000 would wrap to 1705032704.
    l.size = 3000000000u;
    testsupport::CentralSpec c;
    c.name = name;
    c.compsize = l.compsize;
    c.size = l.size;
    // Has to be read before z.local(l) moves the offset past this entry's header.
    c.offset = static_cast<std::uint32_t>(z.offset());
    z.local(l);
    z.centrals().push_back(c);
  }
  ASSERT_TRUE(testsupport::writefile(dir.file("t.zip"), z.finish()));

  struct Case {
    bool ostrelmode;
    std::vector<std::string> args;
    const char* totals;
  } cases[] = {
      {false, {"-l", "t.zip"}, "\n6000000000                   2 files\n"},
      {false, {"-v", "t.zip"},
       "\n6000000000         2000000000  67%                            2 files\n"},
      {true, {"-t", "t.zip"},
       "2 files, 6000000000 bytes uncompressed, 2000000000 bytes compressed:  66.7%\n"},
  };
  // Both programs must agree on the ratio: 4000000000 of 6000000000 bytes are saved, 667
  // thousandths, which ravlin shows as 67% and ostrel as 66.7%.
  for (const auto& c : cases) {
    RunResult r = c.ostrelmode ? ostrel(dir, c.args) : ravlin(dir, c.args);
    EXPECT_EQ(r.status, 0) << c.args[0] << r.err;
    EXPECT_NE(r.out.find(c.totals), std::string::npos) << c.args[0] << "\n" << r.out;
  }
}

TEST(ListingE2e, SeventyThousandEntries) {
  TempDir dir;
  ZipBuilder z;
  char name[16];
  // More entries than a 16-bit count can hold. They are empty, so the archive stays small and the
  // totals are zero.
  for (int i = 0; i < 70000; ++i) {
    std::snprintf(name, sizeof name, "f%05d", i);
    z.addstored(name, "");
  }
  // The end record's 16-bit count wraps to 70000 - 65536.
  ASSERT_TRUE(testsupport::writefile(dir.file("big.zip"), z.finish()));

  RunResult r = ravlin(dir, {"-l", "big.zip"});
  EXPECT_EQ(r.status, 0) << r.err;
  // A failure prints the last 200 characters instead of 70000 lines; the size check keeps the
  // subtraction from going below zero when the output is short.
  EXPECT_TRUE(r.out.ends_with("        0                   70000 files\n"))
      << r.out.substr(r.out.size() > 200 ? r.out.size() - 200 : 0);
  // The last entry has to be listed too: stopping at the wrapped count would end the listing after
  // 4464 entries.
  EXPECT_NE(r.out.find("        0  01-01-25 00:00   f69999\n"), std::string::npos);

  r = ostrel(dir, {"-t", "big.zip"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "70000 files, 0 bytes uncompressed, 0 bytes compressed:  0.0%\n");
  r = ostrel(dir, {"-1", "big.zip"});
  std::size_t lines = 0;
  // Each comparison adds 1 for a newline and 0 for another character, and there is one line per
  // name.
  for (char c : r.out) lines += c == '\n';
  EXPECT_EQ(lines, 70000u);

  // A count that merely falls short is still a wrong directory, not a wrap.
  ZipBuilder s;
  s.addstored("x", "");
  s.addstored("y", "");
  std::string small = s.finish();
  // The end record is the last 22 bytes, as there is no comment, and the total count stands at its
  // byte 10: 22 - 10 = 12 from the end. Changing the low byte is enough for a count of 2. Here 1
  // and 2 differ by less than 65536, so no wrap explains it.
  small[small.size() - 12] = 1;  // total entries: 1 of 2
  ASSERT_TRUE(testsupport::writefile(dir.file("short.zip"), small));
  r = ravlin(dir, {"-l", "short.zip"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("didn't find end-of-central-dir signature"), std::string::npos) << r.err;
}

TEST(ListingE2e, FixturesVerboseReport) {
  TempDir dir;
  // The pattern needs a slash before link1, so it picks an entry inside a directory and keeps the
  // report short.
  RunResult r = ostrel(dir, {"-v", testsupport::fixture("COMPRESS-214_unix_symlinks.zip"),
                             "*/link1"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("  Unix file attributes (120777 octal):              lrwxrwxrwx\n"),
            std::string::npos);
  EXPECT_NE(r.out.find("\n  - A subfield with ID 0x5455 (universal time) and 5 data bytes"),
            std::string::npos);
  // ostrel prints unknown subfields as hex. These 11 bytes are shown whole, while of the 32 bytes
  // in the fixture after this one just the first 20 appear.
  EXPECT_NE(r.out.find("\n  - A subfield with ID 0x7875 (unknown) and 11 data bytes:\n"
                       "    01 04 e8 03 00 00 04 e8 03 00 00.\n"),
            std::string::npos)
      << r.out;

  r = ostrel(dir, {"-v", testsupport::fixture("Zip.EntryComment.zip")});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("------------------------- file comment begins ----------------------------\n"
                       "This is a comment on test.txt\n"
                       "-------------------------- file comment ends -----------------------------\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("\n  - A subfield with ID 0x000a (PKWARE Win32) and 32 data bytes.  The first\n"
                       "    20 are: "),
            std::string::npos);

  // No password is passed: a listing does not need the entry's data. The type column shows a
  // capital B where the entries of the Python archive show b.
  r = ostrel(dir, {"-s", testsupport::fixture("zipcrypto.zip")});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find(" Bx stor "), std::string::npos) << r.out;

  // 20 bytes of something else in front of the archive.
  r = ostrel(dir, {testsupport::fixture("readme.trailingzip")});
  // Extra bytes in front bring a warning, status 1, but the entries are still found and listed.
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("20 extra bytes at beginning or within zipfile"), std::string::npos);
  EXPECT_NE(r.out.find(" README\n"), std::string::npos);

  r = ostrel(dir, {"-2z", testsupport::fixture("test.zip")});
  EXPECT_EQ(r.status, 0);
  // -2 with z prints the archive comment first and then the bare names, in directory order.
  EXPECT_TRUE(r.out.starts_with("This is a zipfile comment.\n")) << r.out;
  EXPECT_TRUE(r.out.ends_with("test.txt\ngophercolor16x16.png\n")) << r.out;

  r = ravlin(dir, {"-v", testsupport::fixture("bla.zip")});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("Defl:N      318  48%  11-14-07 10:19  0f54eacb  test1.xml\n"),
            std::string::npos)
      << r.out;
}

TEST(ListingE2e, DeflateLevelsOfOurArchiver) {
  TempDir dir;
  std::string text;
  // Repetitive text, so that arvik gains by deflating it; data that does not shrink could end up
  // stored, with no level to show.
  for (int i = 0; i < 200; ++i) text += "some text that compresses " + std::to_string(i) + "\n";
  ASSERT_TRUE(testsupport::writefile(dir.file("t.txt"), text));
  struct Case {
    const char* level;
    const char* verbose;
    const char* method;
  } cases[] = {{"-9", "Defl:X", "defX"}, {"-1", "Defl:F", "defF"}, {"-6", "Defl:N", "defN"}};
  for (const Case& c : cases) {
    // Skipping the dash turns "-9" into l9.zip, so each level gets its own archive.
    std::string name = std::string("l") + (c.level + 1) + ".zip";
    RunResult a = testsupport::run(testsupport::arvikpath(), {"-q", c.level, name, "t.txt"},
                                   utc(dir));
    ASSERT_EQ(a.status, 0) << a.err;
    RunResult r = ravlin(dir, {"-v", name});
    EXPECT_EQ(r.status, 0);
    // The spaces on both sides make the match cover the whole method column. The same level must
    // show in both programs, as the X of Defl:X here and of defX in ostrel's short format below.
    EXPECT_NE(r.out.find(std::string("  ") + c.verbose + " "), std::string::npos) << r.out;
    r = ostrel(dir, {"-s", name});
    EXPECT_NE(r.out.find(std::string(" tx ") + c.method + " "), std::string::npos) << r.out;
  }
}

TEST(ListingE2e, EnvironmentAndPersonality) {
  TempDir dir;
  ZipBuilder z;
  z.addstored("one", "1");
  z.addstored("two", "2");
  ASSERT_TRUE(testsupport::writefile(dir.file("a.zip"), z.finish()));
  RunOptions o = utc(dir);
  // Options from this variable act as if they stood before those on the command line: the first
  // run prints bare names without being given -1.
  o.setenv.push_back({"OSTREL", "-1"});
  RunResult r = testsupport::run(testsupport::ostrelpath(), {"a.zip"}, o);
  EXPECT_EQ(r.out, "one\ntwo\n");
  // The command line comes after the environment's options.
  r = testsupport::run(testsupport::ostrelpath(), {"-2t", "a.zip"}, o);
  EXPECT_EQ(r.out, "one\ntwo\n2 files, 2 bytes uncompressed, 2 bytes compressed:  0.0%\n");
  // The ravlin program started under this name behaves as ostrel, with no -Z needed.
  r = testsupport::runas(testsupport::ravlinpath(), "qxlist", {"-1", "a.zip"}, utc(dir));
  EXPECT_EQ(r.out, "one\ntwo\n");
  // -Z with nothing after it is a request for help: usage on standard output, status 0. An option
  // that ostrel does not know, in the next run, gives the usage on standard error and status 10.
  r = ravlin(dir, {"-Z"});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("usage:  ostrel [-12smlvChMtTz]"), std::string::npos);
  r = ravlin(dir, {"-Z", "-y", "a.zip"});
  EXPECT_EQ(r.status, 10);
  EXPECT_NE(r.err.find("usage:  ostrel"), std::string::npos);
}

TEST(ListingE2e, PagerOnTerminal) {
  TempDir dir;
  ZipBuilder z;
  char name[16];
  for (int i = 0; i < 100; ++i) {
    std::snprintf(name, sizeof name, "n%03d", i);
    z.addstored(name, "");
  }
  ASSERT_TRUE(testsupport::writefile(dir.file("a.zip"), z.finish()));
  // The pager needs a terminal, so ostrel runs on a pseudo-terminal of 24 rows and 80 columns. It
  // pauses after 22 lines, two fewer than the rows.
  testsupport::PtySession s(testsupport::ostrelpath(), {"-1M", "a.zip"}, utc(dir), 24, 80);
  ASSERT_TRUE(s.expect("--More--(22)"));
  // The names start at n000, so the 22 lines of the first page end with n021; n022 must not appear
  // until a key is sent.
  EXPECT_NE(s.output().find("n021"), std::string::npos);
  EXPECT_EQ(s.output().find("n022"), std::string::npos);
  s.send(" ");
  // The number in the prompt counts all lines so far, 22 + 22, and not those of the page.
  ASSERT_TRUE(s.expect("--More--(44)"));
  // Quitting at the prompt is a normal end: status 0, and the remaining names, up to n099, are
  // never printed.
  s.send("q");
  EXPECT_EQ(s.wait(), 0);
  EXPECT_EQ(s.output().find("n099"), std::string::npos);
}

}  // namespace
