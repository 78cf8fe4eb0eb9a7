// The Debian package made by CPack from the build tree: the programs, the
// ostrel link and the manual pages under /usr, and a control file that
// names the package and what it needs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/support.h"

using testsupport::RunOptions;
using testsupport::RunResult;
using testsupport::TempDir;

namespace {

// The single .deb file cpack left in dir, or "".
std::string packagein(const TempDir& dir) {
  RunResult r = testsupport::run("/bin/sh", {"-c", "ls " + dir.path() + "/*.deb"});
  if (r.status != 0) return {};
  std::string name = r.out.substr(0, r.out.find('\n'));
  return name;
}

// dpkg-deb with arguments.
RunResult dpkgdeb(const std::vector<std::string>& args) {
  std::vector<std::string> all{"-c", "exec dpkg-deb \"$@\"", "dpkg-deb"};
  all.insert(all.end(), args.begin(), args.end());
  return testsupport::run("/bin/sh", all);
}

TEST(Package, DebianPackageHoldsProgramsLinkAndPages) {
  if (!testsupport::havecommand("dpkg-deb")) GTEST_SKIP() << "dpkg-deb not installed";
  TempDir dir;
  RunOptions slow;
  slow.timeoutseconds = 300;
  RunResult r = testsupport::run(
      CPACK_COMMAND_PATH, {"-G", "DEB", "--config", std::string(BUILD_DIR) + "/CPackConfig.cmake", "-B", dir.path()},
      slow);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const std::string deb = packagein(dir);
  ASSERT_NE(deb, "") << r.out;
  EXPECT_NE(deb.find("ziptools_"), std::string::npos) << deb;

  r = dpkgdeb({"--contents", deb});
  ASSERT_EQ(r.status, 0) << r.err;
  for (const char* item : {"./usr/bin/ravlin\n", "./usr/bin/arvik\n", "./usr/bin/ostrel -> ravlin\n",
                           "./usr/share/man/man1/ravlin.1.gz\n", "./usr/share/man/man1/ostrel.1.gz\n",
                           "./usr/share/man/man1/arvik.1.gz\n", "./usr/share/doc/ziptools/copyright\n",
                           "./usr/share/doc/ziptools/changelog.gz\n"})
    EXPECT_NE(r.out.find(item), std::string::npos) << item << r.out;
  // Nothing outside /usr, and the programs are executable.
  EXPECT_EQ(r.out.find(" ./etc"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find(" ./usr/local"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("-rwxr-xr-x root/root"), std::string::npos) << r.out;

  r = dpkgdeb({"--info", deb});
  ASSERT_EQ(r.status, 0) << r.err;
  for (const char* field : {" Package: ziptools\n", " Version: 1.0.0\n", " Section: utils\n", " Maintainer: ",
                            " Description: ", " Architecture: ", " Depends: ", "libc6"})
    EXPECT_NE(r.out.find(field), std::string::npos) << field << r.out;

  // lintian, where it is installed, finds no error and no warning.
  if (testsupport::havecommand("lintian")) {
    r = testsupport::run("/bin/sh", {"-c", "lintian --fail-on error,warning \"$1\" 2>&1", "lintian", deb}, slow);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out.find("\nE: "), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("\nW: "), std::string::npos) << r.out;
  }

  // The package unpacks into a tree whose programs run.
  r = dpkgdeb({"-x", deb, dir.file("root")});
  ASSERT_EQ(r.status, 0) << r.err;
  r = testsupport::run(dir.file("root/usr/bin/ostrel"), {});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("usage:  ostrel"), std::string::npos) << r.out;
}

// The licence file is the text arvik -L prints, and the package's
// copyright file carries it line for line.
TEST(Package, LicenceFileIsTheProgramsLicence) {
  const std::string licence = testsupport::readfile(std::string(SOURCE_DIR) + "/LICENSE");
  ASSERT_NE(licence, "");
  RunResult r = testsupport::run(testsupport::arvikpath(), {"-L"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, licence);
  const std::string copyright = testsupport::readfile(std::string(BUILD_DIR) + "/doc/copyright");
  ASSERT_NE(copyright, "");
  EXPECT_EQ(copyright.rfind("Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n", 0), 0u);
  std::string indented;
  std::size_t from = 0;
  while (from < licence.size()) {
    const std::size_t end = licence.find('\n', from);
    const std::string line = licence.substr(from, end - from);
    indented += line.empty() ? " .\n" : " " + line + "\n";
    from = end + 1;
  }
  EXPECT_NE(copyright.find("\nLicense: ziptools\n" + indented), std::string::npos) << copyright;
}

// A distribution's build: its own flags (with -Wdate-time and fortified
// calls), build type None, no tests or benchmarks, and no -Werror of ours;
// the version screens then carry the date of SOURCE_DATE_EPOCH.
TEST(Package, DistributionFlagsBuildReproducibly) {
  if (!testsupport::havecommand("dpkg-buildflags")) GTEST_SKIP() << "dpkg-buildflags not installed";
  TempDir dir;
  RunOptions slow;
  slow.timeoutseconds = 600;
  slow.setenv.emplace_back("SOURCE_DATE_EPOCH", "86400");
  const std::string script =
      "CXXFLAGS=\"$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)\" "
      "LDFLAGS=\"$(dpkg-buildflags --get LDFLAGS)\" "
      "\"$1\" -S \"$2\" -B \"$3\" -G Ninja -DCMAKE_BUILD_TYPE=None -DZIPTOOLS_TESTS=OFF -DZIPTOOLS_BENCH=OFF "
      "&& \"$1\" --build \"$3\" 2>&1";
  RunResult r = testsupport::run("/bin/sh", {"-c", script, "build", CMAKE_COMMAND_PATH, SOURCE_DIR, dir.file("b")}, slow);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out.find("warning:"), std::string::npos) << r.out;
  for (const std::string program : {"ravlin", "arvik"}) {
    r = testsupport::run(dir.file("b/" + program), {"--version"});
    EXPECT_EQ(r.status, 0) << program;
    EXPECT_NE(r.out.find(" on Jan  2 1970.\n"), std::string::npos) << program << "\n" << r.out;
  }
}

}  // namespace
