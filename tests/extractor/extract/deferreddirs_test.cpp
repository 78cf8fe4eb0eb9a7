// Deferred directories: their attributes set through descriptors that never
// pass a link, and the order they are set in.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "extractfixture.h"
#include "extractor/extract/deferreddirs.h"
#include "extractor/status.h"
#include "support/support.h"

using namespace ravlin;
using extracttest::captured;
using extracttest::makestate;
using testsupport::TempDir;

namespace {

TEST(Restoredir, SetsAttributesButNeverThroughALink) {
  TempDir dir;
  std::string real = dir.file("real");
  ASSERT_EQ(::mkdir(real.c_str(), 0700), 0);
  auto st = makestate();
  DeferredDir d;
  std::string name = real;
  d.name = name;
  d.trusted = dir.path().size() + 1;
  d.mode = 040751;
  d.modtime = d.accesstime = 1000000000;
  EXPECT_EQ(restoredir(*st, d), 0);
  struct stat sb;
  ASSERT_EQ(::stat(real.c_str(), &sb), 0);
  EXPECT_EQ(sb.st_mode & 07777, 0751u);
  EXPECT_EQ(sb.st_mtime, 1000000000);

  // The directory was swapped for a link: every step fails, each reported,
  // and the link's target keeps its attributes.
  std::string swapped = dir.file("swapped");
  ASSERT_EQ(::symlink(real.c_str(), swapped.c_str()), 0);
  d.name = swapped;
  d.mode = 040700;
  d.haveowner = 1;
  d.modtime = d.accesstime = 2000000000;
  captured().clear();
  EXPECT_EQ(restoredir(*st, d), 1);
  ASSERT_EQ(::stat(real.c_str(), &sb), 0);
  EXPECT_EQ(sb.st_mode & 07777, 0751u);
  EXPECT_EQ(sb.st_mtime, 1000000000);
  EXPECT_NE(captured().find("warning:  cannot set UID 0 and/or GID 0 for " + swapped + "\n"), std::string::npos);
  EXPECT_NE(captured().find("warning:  cannot set modification, access times for " + swapped + "\n"),
            std::string::npos);
  EXPECT_NE(captured().find("warning:  cannot set permissions for " + swapped + "\n"), std::string::npos);
}

}  // namespace

namespace {

// A deferred directory below root: root/p/q, with the root trusted.
struct Swapped {
  TempDir root;
  TempDir victims;
  std::string name = root.file("p/q");
  DeferredDir dir;
  Swapped() {
    ::mkdir(root.file("p").c_str(), 0700);
    ::mkdir(name.c_str(), 0700);
    ::mkdir(victims.file("q").c_str(), 0700);
    dir.name = name;
    dir.trusted = root.path().size() + 1;
    dir.mode = 040777;
    dir.modtime = dir.accesstime = 1000000000;
  }
  unsigned victimmode() const {
    struct stat sb {};
    ::lstat(victims.file("q").c_str(), &sb);
    return sb.st_mode & 07777;
  }
};

TEST(Restoredir, NoDirectoryAboveMayBeALink) {
  Swapped s;
  EXPECT_EQ(restoredir(*makestate(), s.dir), 0);
  struct stat sb {};
  ::lstat(s.name.c_str(), &sb);
  EXPECT_EQ(sb.st_mode & 07777, 0777u);

  // p swapped for a link to a place holding a q of its own.
  ASSERT_EQ(::rename(s.root.file("p").c_str(), s.root.file("p.moved").c_str()), 0);
  ASSERT_EQ(::symlink(s.victims.path().c_str(), s.root.file("p").c_str()), 0);
  EXPECT_EQ(restoredir(*makestate(), s.dir), 1);
  EXPECT_EQ(s.victimmode(), 0700u);
  // With a trailing slash, as the names of directory entries have.
  std::string slashed = s.name + "/";
  s.dir.name = slashed;
  EXPECT_EQ(restoredir(*makestate(), s.dir), 1);
  EXPECT_EQ(s.victimmode(), 0700u);
  // The trusted part (the extraction directory) may be reached through a link.
  s.dir.trusted = s.root.path().size() + 3;
  EXPECT_EQ(restoredir(*makestate(), s.dir), 0);
  EXPECT_EQ(s.victimmode(), 0777u);
}

TEST(Deepestfirst, InsideBeforeOutsideAndTheLaterOfOneName) {
  DeferredDirs dirs;
  for (const char* name : {"a/", "a/b/", "b/", "a/b/c/", "ab/", "b/", "a/\xc3\xa9/"}) {
    DeferredDir d;
    d.name = name;
    d.modtime = static_cast<std::int64_t>(dirs.size());  // the order kept
    dirs.push_back(d);
  }
  deepestfirst(dirs);
  std::vector<std::string> names;
  std::vector<std::int64_t> kept;
  for (const DeferredDir& d : dirs) {
    names.push_back(d.name);
    kept.push_back(d.modtime);
  }
  // Bytes compare unsigned: a name with a byte above 0x7F comes first.
  EXPECT_EQ(names, (std::vector<std::string>{"b/", "b/", "ab/", "a/\xc3\xa9/", "a/b/c/", "a/b/", "a/"}));
  EXPECT_EQ(kept, (std::vector<std::int64_t>{5, 2, 4, 6, 3, 1, 0}));
}

}  // namespace
