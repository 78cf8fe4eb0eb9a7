// tools/install-deps against stand-ins for dpkg-query, apt-get, id and sudo:
// it installs exactly the packages reported missing, through sudo only when
// not root, and nothing when all are there.
#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "support/support.h"

using testsupport::RunOptions;
using testsupport::RunResult;
using testsupport::TempDir;
using testsupport::readfile;
using testsupport::writefile;

namespace {

const std::string script = std::string(SOURCE_DIR) + "/tools/install-deps";

void executable(const std::string& path, const std::string& text) {
  writefile(path, text);
  chmod(path.c_str(), 0755);
}

// Stand-ins that log to $LOG. dpkg-query reports every package installed
// except those named in $MISSING. PATH holds nothing else but bash and env,
// so no real package tool can be reached.
class InstallDeps : public ::testing::Test {
 protected:
  void SetUp() override {
    bin_ = dir_.file("bin");
    mkdir(bin_.c_str(), 0755);
    // The empty loop leaves the last argument in $last, taken as the package name. Spaces around
    // both strings make the match a whole word: with MISSING "mandoc pigz", asking for pigz
    // searches " mandoc pigz " for " pigz " and exits 1.
    executable(bin_ + "/dpkg-query",
               "#!/bin/sh\nfor last; do :; done\n"
               "case \" $MISSING \" in *\" $last \"*) exit 1;; esac\n"
               "printf 'install ok installed'\n");
    executable(bin_ + "/apt-get", "#!/bin/sh\necho \"apt-get $*\" >> \"$LOG\"\n");
    executable(bin_ + "/id", "#!/bin/sh\necho \"$FAKE_UID\"\n");
    for (const char* tool : {"bash", "env"}) {
      // The lookup runs with the test's own PATH, since the child's PATH will be bin_ alone. The
      // newline printed after the path is cut off, or the link would point to a wrong name.
      RunResult where = testsupport::run("/bin/sh", {"-c", std::string("command -v ") + tool});
      std::string target = where.out.substr(0, where.out.find('\n'));
      EXPECT_EQ(symlink(target.c_str(), (bin_ + "/" + tool).c_str()), 0);
    }
  }
  void withsudo() { executable(bin_ + "/sudo", "#!/bin/sh\necho \"sudo $*\" >> \"$LOG\"\nexec \"$@\"\n"); }

  RunResult installdeps(const std::string& missing, const std::string& uid,
                        const std::vector<std::string>& args = {}) {
    RunOptions opts;
    opts.setenv = {{"PATH", bin_}, {"LOG", dir_.file("log")}, {"MISSING", missing}, {"FAKE_UID", uid}};
    return testsupport::run(script, args, opts);
  }
  // The log file is created by the first apt-get or sudo call, so an empty result means neither
  // ran.
  std::string log() { return readfile(dir_.file("log")); }

  TempDir dir_;
  std::string bin_;
};

TEST_F(InstallDeps, NothingMissingInstallsNothing) {
  RunResult r = installdeps("", "0");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("packages are installed"), std::string::npos) << r.out;
  EXPECT_EQ(log(), "");
}

TEST_F(InstallDeps, RootInstallsOnlyWhatIsMissing) {
  RunResult r = installdeps("mandoc pigz", "0");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(log(),
            "apt-get update -qq\n"
            "apt-get install -y -qq --no-install-recommends mandoc pigz\n");
  // --dry-run names them and installs nothing.
  std::remove(dir_.file("log").c_str());
  r = installdeps("mandoc pigz", "0", {"--dry-run"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("mandoc pigz"), std::string::npos) << r.out;
  EXPECT_EQ(log(), "");
}

TEST_F(InstallDeps, UserGoesThroughSudo) {
  // Without a sudo on PATH the run must fail before trying apt-get directly.
  RunResult r = installdeps("7zip", "1000");
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.err.find("no sudo"), std::string::npos) << r.err;
  EXPECT_EQ(log(), "");
  withsudo();
  r = installdeps("7zip", "1000");
  EXPECT_EQ(r.status, 0) << r.err;
  // Each step gives two lines: sudo logs first, then env sets the variable and starts apt-get,
  // whose line therefore lacks the assignment.
  EXPECT_EQ(log(),
            "sudo env DEBIAN_FRONTEND=noninteractive apt-get update -qq\n"
            "apt-get update -qq\n"
            "sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends 7zip\n"
            "apt-get install -y -qq --no-install-recommends 7zip\n");
}

TEST_F(InstallDeps, EveryPackageIsAsked) {
  // With every package reported missing, the one install line names each.
  const std::vector<std::string> all = {"g++", "cmake", "ninja-build", "libgtest-dev", "libbenchmark-dev",
                                        "zlib1g-dev", "libdeflate-dev", "libbz2-dev", "liblzma-dev",
                                        "libzstd-dev", "libssl-dev", "clang", "libclang-rt-dev",
                                        "mandoc", "dpkg-dev", "lintian", "7zip", "libarchive-tools", "python3",
                                        "gzip", "pigz", "bzip2", "xz-utils", "zstd"};
  std::string missing;
  for (const std::string& p : all) missing += p + " ";
  RunResult r = installdeps(missing, "0");
  EXPECT_EQ(r.status, 0) << r.err;
  // The expected line is built in the order of the list above, so that list must follow the order
  // in which the script names its packages.
  std::string expect = "apt-get update -qq\napt-get install -y -qq --no-install-recommends";
  for (const std::string& p : all) expect += " " + p;
  EXPECT_EQ(log(), expect + "\n");
}

}  // namespace
