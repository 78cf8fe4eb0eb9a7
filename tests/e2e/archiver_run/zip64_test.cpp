// Archives that use the 64-bit extensions, as Python's zipfile writes
// them: updated, deleted from, grown, repaired and re-based by arvik, and
// still read by the peers afterwards. Python is made to use the
// extensions at small sizes, so the archives stay tiny.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "e2e/archiver_run/peers.h"
#include "support/support.h"

using namespace archivertest;
using testsupport::readfile;
using testsupport::TempDir;
using testsupport::writefile;

namespace {

using Contents = std::vector<std::pair<std::string, std::string>>;

const Contents ORIGINAL = {
    {"a.txt", std::string(300, 'a')},
    {"b.txt", "bee\n"},
    {"c.bin", std::string(500, 'c') + "tail"},
};

// Each way of writing: entries streamed with force_zip64 (Zip64 blocks in
// the local headers, 8-byte descriptors), or every size, offset and count
// above a tiny limit moved into Zip64 fields and a Zip64 end record.
struct Variant {
  const char* name;
  const char* setup;
  const char* write;
};
// bsdtar's Zip64 option (a block at the end of each local header's extra
// field, 8-byte descriptors) stands in the list as the setup "bsdtar".
const Variant VARIANTS[] = {
    {"streamed", "", "with z.open(n, 'w', force_zip64=True) as f: f.write(d)"},
    {"limits", "zipfile.ZIP64_LIMIT = 100; zipfile.ZIP_FILECOUNT_LIMIT = 1", "z.writestr(n, d)"},
    {"bsdtar", "bsdtar", ""},
};

std::string makepeer(const TempDir& dir, const Variant& v, const std::string& name) {
  if (std::string(v.setup) == "bsdtar") {
    if (!testsupport::havecommand("bsdtar")) return "";
    TempDir source;
    for (const auto& [n, d] : ORIGINAL) writefile(source.file(n), d);
    RunOptions o;
    o.cwd = source.path();
    RunResult r = testsupport::run("/usr/bin/env", {"bsdtar", "-c", "-f", dir.file(name), "--format", "zip",
                                                    "--options", "zip:zip64", "a.txt", "b.txt", "c.bin"}, o);
    EXPECT_EQ(r.status, 0) << r.err;
    return readfile(dir.file(name));
  }
  std::string script = std::string("import sys, zipfile\n") + v.setup +
                       "\nwith zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:\n"
                       "  for n, d in [('a.txt', b'a' * 300), ('b.txt', b'bee\\n'), ('c.bin', b'c' * 500 + b'tail')]:\n"
                       "    " + v.write + "\n";
  testsupport::RunResult r = testsupport::python(script, {dir.file(name)});
  EXPECT_EQ(r.status, 0) << r.err;
  return readfile(dir.file(name));
}

// What both peers other than Python say of the archive.
void othersaccept(const std::string& archive) {
  if (testsupport::havecommand("7zz")) {
    RunResult r = testsupport::run("/usr/bin/env", {"7zz", "t", archive});
    EXPECT_EQ(r.status, 0) << "7zz t " << archive << "\n" << r.out << r.err;
  }
  if (testsupport::havecommand("bsdtar")) {
    RunResult r = testsupport::run("/usr/bin/env", {"bsdtar", "-x", "-O", "-f", archive});
    EXPECT_EQ(r.status, 0) << "bsdtar " << archive << "\n" << r.err;
  }
}

Contents without(Contents c, const std::string& name) {
  std::erase_if(c, [&](const auto& p) { return p.first == name; });
  return c;
}

}  // namespace

TEST(Zip64Archives, PeersArchivesAreUpdatedDeletedAndGrown) {
  for (const Variant& v : VARIANTS) {
    SCOPED_TRACE(v.name);
    TempDir dir;
    if (makepeer(dir, v, "x.zip").empty()) continue;
    writefile(dir.file("new.txt"), "new file\n");
    writefile(dir.file("more.txt"), std::string(2000, 'm'));

    RunResult r = arvik(dir, {"-q", "x.zip", "new.txt"});
    EXPECT_EQ(r.status, 0) << r.err;
    Contents want = ORIGINAL;
    want.push_back({"new.txt", "new file\n"});
    EXPECT_EQ(pycheck(dir.file("x.zip"), want), "");

    r = arvik(dir, {"-q", "-d", "x.zip", "b.txt"});
    EXPECT_EQ(r.status, 0) << r.err;
    want = without(want, "b.txt");
    EXPECT_EQ(pycheck(dir.file("x.zip"), want), "");

    r = arvik(dir, {"-q", "-g", "x.zip", "more.txt"});
    EXPECT_EQ(r.status, 0) << r.err;
    want.push_back({"more.txt", std::string(2000, 'm')});
    EXPECT_EQ(pycheck(dir.file("x.zip"), want), "");
    othersaccept(dir.file("x.zip"));
  }
}

TEST(Zip64Archives, PeersArchivesAreRepairedAndRebased) {
  for (const Variant& v : VARIANTS) {
    SCOPED_TRACE(v.name);
    TempDir dir;
    const std::string original = makepeer(dir, v, "x.zip");
    if (original.empty()) continue;
    for (const char* level : {"-F", "-FF"}) {
      writefile(dir.file("r.zip"), original);
      RunResult r = arvik(dir, {"-q", level, "r.zip"});
      EXPECT_EQ(r.status, 0) << level << r.out << r.err;
      EXPECT_EQ(pycheck(dir.file("r.zip"), ORIGINAL), "") << level;
      othersaccept(dir.file("r.zip"));
    }
    // Bytes in front that the offsets do not count: -A corrects them.
    writefile(dir.file("p.zip"), std::string(100, '#') + original);
    RunResult r = arvik(dir, {"-A", "p.zip"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("p.zip: adjusting offsets for a preamble of 100 bytes\n"), std::string::npos) << r.out;
    EXPECT_EQ(pycheck(dir.file("p.zip"), ORIGINAL), "");
    // And a truncated directory is refused with the archive left as it was.
    std::string cut = original.substr(0, original.size() - 30);
    writefile(dir.file("cut.zip"), cut);
    writefile(dir.file("new.txt"), "new\n");
    r = arvik(dir, {"-q", "cut.zip", "new.txt"});
    EXPECT_NE(r.status, 0);
    EXPECT_EQ(readfile(dir.file("cut.zip")), cut);
  }
}
