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
                           "./usr/share/man/man1/ravlin.1\n", "./usr/share/man/man1/ostrel.1\n",
                           "./usr/share/man/man1/arvik.1\n"})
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

  // The package unpacks into a tree whose programs run.
  r = dpkgdeb({"-x", deb, dir.file("root")});
  ASSERT_EQ(r.status, 0) << r.err;
  r = testsupport::run(dir.file("root/usr/bin/ostrel"), {});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("usage:  ostrel"), std::string::npos) << r.out;
}

}  // namespace
