// Old archives made to mislead the archiver: entries the file does not
// hold, entries sharing their data, and names that talk to the terminal.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/archiver_run/peers.h"
#include "support/support.h"

using namespace archivertest;
using testsupport::CentralSpec;
using testsupport::TempDir;
using testsupport::ZipBuilder;
using testsupport::exists;
using testsupport::readfile;
using testsupport::writefile;

namespace {

void set16at(std::string& bytes, std::size_t at, std::uint16_t v) {
  bytes[at] = static_cast<char>(v & 0xFF);
  bytes[at + 1] = static_cast<char>(v >> 8);
}

std::string bytes256() {
  std::string s;
  for (int i = 0; i < 512; ++i) s += static_cast<char>(i & 0xFF);
  return s;
}

// Sizes of a Zip64 block (uncompressed, then compressed), as local and
// central headers carry them.
std::string zip64sizes(std::uint64_t size, std::uint64_t compsize) {
  std::string block;
  testsupport::put16(block, 1);
  testsupport::put16(block, 16);
  for (std::uint64_t v : {size, compsize}) {
    testsupport::put32(block, static_cast<std::uint32_t>(v));
    testsupport::put32(block, static_cast<std::uint32_t>(v >> 32));
  }
  return block;
}

// An archive of "keep" and then "huge", whose Zip64 compressed size (in
// both headers alike) is compsize while its data are six bytes.
std::string hugeentry(std::uint64_t compsize) {
  ZipBuilder z;
  z.addstored("keep", "kept\n");
  testsupport::LocalSpec l;
  l.needed = 45;
  l.crc = testsupport::refcrc32("hello\n");
  l.compsize = l.size = 0xFFFFFFFF;
  l.name = "huge";
  l.extra = zip64sizes(6, compsize);
  CentralSpec c;
  c.needed = 45;
  c.crc = l.crc;
  c.compsize = c.size = 0xFFFFFFFF;
  c.name = l.name;
  c.extra = l.extra;
  c.offset = static_cast<std::uint32_t>(z.offset());
  z.local(l).raw("hello\n");
  z.centrals().push_back(c);
  return z.finish();
}

}  // namespace

// A local extra length that runs past the end of the file: the copy would
// come up short. The run fails before the old archive is replaced, and -m
// deletes nothing.
TEST(ArchiverHostile, EntryCutShortIsNeverCopied) {
  TempDir dir;
  ZipBuilder z;
  z.addstored("a", bytes256());
  std::string old = z.finish();
  set16at(old, 28, 300);
  writefile(dir.file("x.zip"), old);
  writefile(dir.file("precious.txt"), "data\n");
  RunResult r = arvik(dir, {"-m", "x.zip", "precious.txt"});
  EXPECT_EQ(r.status, 2) << r.out << r.err;
  EXPECT_NE(r.err.find("entry runs past the end of the zip file: a"), std::string::npos) << r.err;
  EXPECT_EQ(readfile(dir.file("x.zip")), old);
  EXPECT_EQ(readfile(dir.file("precious.txt")), "data\n");
}

// A compressed size near 2^64 makes the entry's offset plus its length wrap
// round to a small number: the entry still runs past the end of the file,
// and no command copies it or writes over it.
TEST(ArchiverHostile, SizesThatWrapRunPastTheEnd) {
  // The header and name of "huge" take 34 bytes, its Zip64 block 20, and
  // "keep" 39 before it.
  constexpr std::uint64_t headerlength = 30 + 4 + 20;
  constexpr std::uint64_t keeplength = 30 + 4 + 5;
  for (std::uint64_t compsize : {0 - headerlength - keeplength + 10, 0 - headerlength - keeplength,
                                 ~std::uint64_t{0}, ~std::uint64_t{0} - headerlength + 1}) {
    for (const std::vector<std::string>& args : {std::vector<std::string>{"x.zip", "new.txt"},
                                                 {"-d", "x.zip", "keep"}, {"-u", "x.zip", "new.txt"}}) {
      SCOPED_TRACE(args[0] + " with compressed size " + std::to_string(compsize));
      TempDir dir;
      const std::string old = hugeentry(compsize);
      writefile(dir.file("x.zip"), old);
      writefile(dir.file("new.txt"), "new\n");
      RunResult r = arvik(dir, args);
      EXPECT_EQ(r.status, 2) << r.out << r.err;
      EXPECT_NE(r.err.find("entry runs past the end of the zip file: huge"), std::string::npos) << r.err;
      EXPECT_EQ(readfile(dir.file("x.zip")), old);
    }
    // The repair scan trusts the size to skip the data; wrapped, it would
    // lead back to a header already read, and round again.
    TempDir dir;
    const std::string old = hugeentry(compsize);
    writefile(dir.file("x.zip"), old);
    testsupport::RunOptions opts;
    opts.timeoutseconds = 20;
    RunResult r = arvik(dir, {"-F", "x.zip"}, opts);
    EXPECT_FALSE(r.timedout);
    EXPECT_EQ(r.status, 3) << r.out << r.err;
    EXPECT_NE((r.out + r.err).find("x.zip would be truncated"), std::string::npos) << r.out << r.err;
    EXPECT_EQ(readfile(dir.file("x.zip")), old);
  }
}

// Many central records sharing one local entry would be copied once each:
// the rewrite is refused, naming them; -F rebuilds from the local entries.
TEST(ArchiverHostile, OverlappingEntriesAreNotRewritten) {
  TempDir dir;
  ZipBuilder z;
  z.addstored("keep", "kept\n");
  z.addstored("bomb", std::string(20000, 'z'));
  for (int i = 0; i < 50; ++i) z.centrals().push_back(z.centrals()[1]);
  std::string old = z.finish();
  writefile(dir.file("x.zip"), old);
  writefile(dir.file("new.txt"), "new\n");
  for (const std::vector<std::string>& args : {std::vector<std::string>{"x.zip", "new.txt"},
                                               {"-g", "x.zip", "new.txt"}, {"-d", "x.zip", "keep"}}) {
    RunResult r = arvik(dir, args);
    EXPECT_EQ(r.status, 3) << args[0] << r.err;
    EXPECT_NE(r.err.find("arvik warning: local data of bomb overlaps that of bomb"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("40 more overlapping entries"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("-F or -FF"), std::string::npos) << r.err;
    EXPECT_EQ(readfile(dir.file("x.zip")), old);
  }
  RunResult r = arvik(dir, {"-F", "x.zip", "new.txt"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(pycheck(dir.file("x.zip"), {{"keep", "kept\n"}, {"bomb", std::string(20000, 'z')}, {"new.txt", "new\n"}}), "");
  EXPECT_LT(readfile(dir.file("x.zip")).size(), 2 * old.size());
}

// Names and the archive comment from an archive reach the terminal only in
// caret form: "deleting:", the -F scan's "reading", the -v findings and the
// comment shown by -z.
TEST(ArchiverHostile, NamesAndCommentsAreShownInCaretForm) {
  const std::string evil = "\x1b]0;owned\x07\x9b" "2J";
  const std::string shown = "^[]0;owned^GM-^[2J";
  TempDir dir;
  auto build = [&] {
    ZipBuilder z;
    z.addstored("plain", "p\n");
    CentralSpec& odd = z.addstored(evil, "e\n");
    odd.madeby = 0x1414;  // an unknown system: a -v finding
    writefile(dir.file("x.zip"), z.finish("line one\r\n\x1b[31mred\x7f\r\n"));
  };
  writefile(dir.file("f"), "f\n");

  build();
  RunResult r = arvik(dir, {"-d", "x.zip", "*2J"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("deleting: " + shown + "\n"), std::string::npos) << r.out;

  build();
  r = arvik(dir, {"-F", "x.zip"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("arvik: reading " + shown + "\n"), std::string::npos) << r.out;

  build();
  r = arvik(dir, {"-v", "x.zip", "f"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("on system type 20: " + shown + "\n"), std::string::npos) << r.err;

  build();
  RunOptions typed;
  typed.input = "calm\n.\n";
  r = arvik(dir, {"-z", "x.zip"}, typed);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("current zip file comment is:\nline one\r\n^[[31mred^?\r\n"), std::string::npos) << r.out;

  for (const std::string& text : {r.out, r.err}) EXPECT_EQ(text.find('\x1b'), std::string::npos);
}
