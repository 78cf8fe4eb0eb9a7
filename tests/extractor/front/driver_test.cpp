/*
 * Runs the search for a zip archive's end record over archives built in memory, then checks the
 * life of the CRC table and the expansion of wildcard archive names. For the search, a Reader is
 * made over a string, find() sets the archive size and starts the search, and the results are read
 * from the driver state. The reading position left behind is part of the result, since the archive
 * comment is read from there.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "extractor/front/driver.h"
#include "extractor/reading/buffers.h"
#include "extractor/reading/readertest.h"

using namespace ravlin;
using readertest::captured;
using readertest::Reader;

namespace {

// An end record with recognisable fields.
std::string endrecord(std::uint16_t commentlen = 0) {
  // Builds the 22 fixed bytes: signature 4, four counts 8, size and offset 8, comment length 2.
  // Size 0x111 and offset 0x222 differ so that swapped fields would show. A caller passing
  // commentlen appends the comment bytes itself.
  std::string e;
  testsupport::put32(e, 0x06054B50);
  testsupport::put16(e, 0);
  testsupport::put16(e, 0);
  testsupport::put16(e, 3);
  testsupport::put16(e, 3);
  testsupport::put32(e, 0x111);
  testsupport::put32(e, 0x222);
  testsupport::put16(e, commentlen);
  return e;
}

// Takes the size and the search length apart, so a test can limit how far back from the end the
// search may go.
int find(Reader& r, std::int64_t size, std::int64_t searchlength) {
  (*r).driver.archivesize = size;
  return findendrecord(*r, searchlength);
}

}  // namespace

TEST(FindEndRecord, EveryPlaceAroundTheBlockBoundaries) {
  // Record positions chosen so that the signature straddles a block
  // boundary, the record spills into a short tail, or the tail is too
  // short to be read at all.
  const std::vector<std::size_t> positions = {0,     100,   8170,  8180,  8189,  8190,  8191,
                                              8192,  8193,  16370, 16380, 16381, 16382, 16383,
                                              16384, 16385, 20000, 24575, 30000};
  // At 8189 the four signature bytes lie at 8189 to 8192, so the last one falls beyond the
  // multiple of 8192; 16381 does the same at 16384.
  for (std::size_t pos : positions) {
    std::string file(pos, 'z');
    file += endrecord();
    Reader r(file);
    ASSERT_EQ(find(r, static_cast<std::int64_t>(file.size()), 66000), ES_OK) << pos;
    EXPECT_EQ((*r).driver.endoffset, static_cast<std::int64_t>(pos)) << pos;
    EXPECT_EQ((*r).driver.endrecord.totalentries, 3);
    EXPECT_EQ((*r).driver.endrecord.centralsize, 0x111u);
    EXPECT_EQ((*r).driver.endrecord.centraloffset, 0x222u);
    // Where the directory should end by the record's own fields: 0x222 + 0x111 = 0x333.
    EXPECT_EQ((*r).driver.expectedendoffset, 0x333);
    // A successful search leaves the reader just behind the 22 fixed bytes.
    EXPECT_EQ(archiveoffset(*r), static_cast<std::int64_t>(pos + 22)) << pos;
  }
}

TEST(FindEndRecord, LastSignatureWinsAndTheCommentFollows) {
  std::string file = std::string(9000, 'a') + endrecord() + std::string(100, 'b') + endrecord(7) +
                     "COMMENT";
  Reader r(file);
  ASSERT_EQ(find(r, static_cast<std::int64_t>(file.size()), 66000), ES_OK);
  // The second record starts at 9000 + 22 + 100 = 9122; the one at 9000 is passed over.
  EXPECT_EQ((*r).driver.endoffset, 9122);
  char comment[7];
  ASSERT_EQ(readbytes(*r, comment, 7), 7u);
  EXPECT_EQ(std::string(comment, 7), "COMMENT");
}

TEST(FindEndRecord, SearchLengthAndFailures) {
  // A maximal comment behind the record is still within reach.
  std::string file = std::string(5000, 'a') + endrecord(65535) + std::string(65535, 'c');
  {
    Reader r(file);
    // The record starts 22 + 65535 = 65557 bytes before the end, inside the 66000 searched.
    ASSERT_EQ(find(r, static_cast<std::int64_t>(file.size()), 66000), ES_OK);
    EXPECT_EQ((*r).driver.endoffset, 5000);
  }
  // Further back than the search length: not found.
  std::string far = endrecord() + std::string(100000, 'f');
  {
    Reader r(far);
    // Here the record starts 100022 bytes before the end, beyond 66000.
    EXPECT_EQ(find(r, static_cast<std::int64_t>(far.size()), 66000), ES_ERR);
    EXPECT_NE(captured().find("  End-of-central-directory signature not found.  Either this file is not\n"),
              std::string::npos);
    EXPECT_EQ(captured().find("[a.zip]"), std::string::npos);  // only when quiet
  }
  {
    Reader r(far);
    (*r).options.quiet = 1;
    // The same bytes are found once the search may cover the whole file, so the limit caused the
    // failure above. The 100000 bytes behind a record that claims no comment do not rule it out.
    EXPECT_EQ(find(r, static_cast<std::int64_t>(far.size()), static_cast<std::int64_t>(far.size())), ES_OK);
  }
  // Even 21 bytes are one short of a record.
  for (std::size_t n : {0u, 1u, 21u}) {
    Reader r(endrecord().substr(0, n));
    (*r).options.quiet = 1;
    EXPECT_EQ(find(r, static_cast<std::int64_t>(n), 66000), ES_ERR) << n;
    EXPECT_EQ(captured().rfind("[a.zip]\n", 0), 0u);
  }
  // A signature too close to the end for a whole record is not taken.
  std::string cut = std::string(50, 'x') + endrecord().substr(0, 9);
  {
    Reader r(cut);
    EXPECT_EQ(find(r, static_cast<std::int64_t>(cut.size()), 66000), ES_ERR);
  }
}

TEST(Driver, CrcTableIsBuiltOnceAndFreedWithTheBuffers) {
  ExtractorState st;
  initstate(st);
  ASSERT_EQ(allocbuffers(st), ES_OK);
  const std::uint32_t* t = crctable(st);
  ASSERT_NE(t, nullptr);
  // Two entries of the standard CRC-32 table, near its start and at its end.
  EXPECT_EQ(t[1], 0x77073096u);
  EXPECT_EQ(t[255], 0x2D02EF8Du);
  EXPECT_EQ(crctable(st), t);
  // The table goes with the buffers, so t must not be read from here on.
  freebuffers(st);
  EXPECT_EQ(st.driver.crctab, nullptr);
  EXPECT_EQ(st.input.inbuf, nullptr);
  EXPECT_EQ(st.driver.outbuf, nullptr);
}

TEST(Driver, NextArchiveExpandsOneDirectory) {
  testsupport::TempDir dir;
  for (const char* n : {"a.zip", "b.zip", ".hidden.zip", "c.txt"})
    testsupport::writefile(dir.file(n), "x");
  ::mkdir(dir.file("d.zip").c_str(), 0755);
  ExtractorState st;
  initstate(st);
  std::string spec = dir.path() + "/*.zip";
  std::vector<std::string> names;
  while (const char* n = nextarchive(st, spec.c_str())) names.push_back(n);
  // Directory order is not fixed, so sort before comparing.
  std::sort(names.begin(), names.end());
  // The directory d.zip counts as a match, as file types are not checked; .hidden.zip is left out
  // because * does not match a leading dot.
  EXPECT_EQ(names, (std::vector<std::string>{dir.file("a.zip"), dir.file("b.zip"), dir.file("d.zip")}));

  // Reading up to the null ended the first expansion, so the same state can start on another
  // pattern.
  names.clear();
  spec = dir.path() + "/.*.zip";
  while (const char* n = nextarchive(st, spec.c_str())) names.push_back(n);
  EXPECT_EQ(names, (std::vector<std::string>{dir.file(".hidden.zip")}));

  // No match, or no wildcard: the argument itself, once.
  for (std::string plain : {dir.path() + "/none*.zip", std::string("plain.zip"), std::string("x/[a")}) {
    names.clear();
    while (const char* n = nextarchive(st, plain.c_str())) names.push_back(n);
    // Exactly one name also shows that the second call returned null.
    EXPECT_EQ(names, std::vector<std::string>{plain});
  }
}
