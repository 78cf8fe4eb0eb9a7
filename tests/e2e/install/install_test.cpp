// cmake --install from the build tree: exactly the programs, the ostrel link
// and the manual pages below the prefix (and DESTDIR), and the installed
// programs work from there.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "support/support.h"

using testsupport::RunOptions;
using testsupport::RunResult;
using testsupport::TempDir;
using testsupport::writefile;

namespace {

namespace fs = std::filesystem;

// Every file, link and directory below root, as relative paths; links are
// shown as "name -> target" and directories end in "/".
std::set<std::string> treeof(const std::string& root) {
  std::set<std::string> found;
  std::error_code ec;
  for (const auto& item : fs::recursive_directory_iterator(root, ec)) {
    std::string rel = item.path().lexically_relative(root).string();
    if (item.is_symlink())
      rel += " -> " + fs::read_symlink(item.path()).string();
    else if (item.is_directory())
      rel += "/";
    found.insert(rel);
  }
  return found;
}

const std::set<std::string> installedtree = {
    "bin/",
    "bin/arvik",
    "bin/ravlin",
    "bin/ostrel -> ravlin",
    "share/",
    "share/doc/",
    "share/doc/ziptools/",
    "share/doc/ziptools/changelog.gz",
    "share/doc/ziptools/copyright",
    "share/man/",
    "share/man/man1/",
    "share/man/man1/arvik.1.gz",
    "share/man/man1/ostrel.1.gz",
    "share/man/man1/ravlin.1.gz",
};

RunResult install(const std::string& prefix, const std::string& destdir = {}) {
  RunOptions opts;
  if (destdir.empty())
    opts.unsetenv.push_back("DESTDIR");
  else
    opts.setenv.emplace_back("DESTDIR", destdir);
  return testsupport::run(CMAKE_COMMAND_PATH, {"--install", BUILD_DIR, "--prefix", prefix}, opts);
}

// The installed arvik makes and tests an archive (finding the ravlin
// installed beside it, PATH naming none), ravlin tests it and ostrel lists it.
void usetheprograms(const std::string& bindir, const TempDir& work) {
  RunOptions opts;
  opts.cwd = work.path();
  opts.setenv.emplace_back("PATH", work.path());
  ASSERT_TRUE(writefile(work.file("note.txt"), "installed and working\n"));
  RunResult r = testsupport::run(bindir + "/arvik", {"-T", "x.zip", "note.txt"}, opts);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("test of x.zip OK"), std::string::npos) << r.out;
  r = testsupport::run(bindir + "/ravlin", {"-t", "x.zip"}, opts);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("No errors detected"), std::string::npos) << r.out;
  r = testsupport::run(bindir + "/ostrel", {"-1", "x.zip"}, opts);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "note.txt\n");
}

TEST(Install, UnderThePrefixOnly) {
  TempDir dir;
  const std::string prefix = dir.file("prefix");
  RunResult r = install(prefix);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(treeof(prefix), installedtree);
  TempDir work;
  usetheprograms(prefix + "/bin", work);
  // Installing again over the first installation changes nothing.
  r = install(prefix);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(treeof(prefix), installedtree);
}

TEST(Install, BelowDestdir) {
  TempDir dir;
  const std::string prefix = dir.file("usr");
  const std::string destdir = dir.file("stage");
  RunResult r = install(prefix, destdir);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_FALSE(testsupport::exists(prefix)) << "written outside DESTDIR";
  EXPECT_EQ(treeof(destdir + prefix), installedtree);
  // Nothing in DESTDIR but the prefix's own directories and what is in it.
  for (const std::string& item : treeof(destdir)) {
    std::string installedas = "/" + item;
    bool inside = installedas.rfind(prefix + "/", 0) == 0;
    bool above = (prefix + "/").rfind(installedas, 0) == 0;
    EXPECT_TRUE(inside || above) << item;
  }
  TempDir work;
  usetheprograms(destdir + prefix + "/bin", work);
}

}  // namespace
