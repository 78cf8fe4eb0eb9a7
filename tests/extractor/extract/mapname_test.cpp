// Stored names mapped to output paths below an extraction root, the
// path builder's limits, and outputs made while directories on the way are
// swapped for links.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "extractfixture.h"
#include "extractor/extract/mapname.h"
#include "extractor/extract/outputfile.h"
#include "extractor/extract/pathbuilder.h"
#include "extractor/status.h"
#include "support/support.h"

using namespace ravlin;
using extracttest::captured;
using extracttest::makestate;
using testsupport::TempDir;
using testsupport::writefile;

namespace {

struct Mapper {
  TempDir dir;
  std::unique_ptr<ExtractorState> st = makestate();
  explicit Mapper(bool root = true) {
    st->options.quiet = 1;
    if (root) {
      st->extract.createdirs = 1;
      EXPECT_EQ(checkdir(*st, dir.path().c_str(), CD_SETROOT), 0);
    }
  }
  ~Mapper() { checkdir(*st, nullptr, CD_END); }
  int map(const std::string& name, int typed = 0) {
    std::snprintf(st->headers.filename, sizeof st->headers.filename, "%s", name.c_str());
    return mapname(*st, typed);
  }
  std::string path() const { return st->headers.filename; }
};

TEST(Mapname, NamesBecomePathsBelowTheRoot) {
  struct Case {
    const char* stored;
    const char* expected;  // relative to the root
    int keepversions;
  } cases[] = {
      {"a/b/c.txt", "a/b/c.txt", 0},
      {"../evil", "evil", 0},
      {"a/../../b", "a/b", 0},
      {"/abs/x", "/abs/x", 0},  // the empty first component stays inside
      {"..\x16/evil", "evil", 0},  // a quoted slash still separates
      {"x;12", "x", 0},
      {"x;", "x", 0},
      {"x;12", "x;12", 1},
      {"x;1a", "x;1a", 0},
      {"ctl\x01name", "ctlname", 0},
      {"ctl\x16\x01name", "ctl\x01name", 0},
  };
  for (const auto& c : cases) {
    Mapper m;
    m.st->options.keepversions = c.keepversions;
    EXPECT_EQ(m.map(c.stored), 0) << c.stored;
    std::string expected = m.dir.path() + "/" + c.expected;
    if (c.expected[0] == '/') expected = m.dir.path() + "/" + (c.expected + 1);
    EXPECT_EQ(m.path(), expected) << c.stored;
  }
}

TEST(Mapname, DirectoriesAreCreatedAndReported) {
  Mapper m;
  m.st->headers.current->mode = 040750;
  EXPECT_EQ(m.map("d/e/"), MN_CREATEDDIR);
  struct stat sb;
  ASSERT_EQ(::lstat(m.dir.file("d/e").c_str(), &sb), 0);
  EXPECT_TRUE(S_ISDIR(sb.st_mode));
  EXPECT_EQ(sb.st_mode & 0777, 0750u);  // owner's rwx added while the archive is processed
  // Existing: skipped silently.
  EXPECT_EQ(m.map("d/e/"), 2);
  // Junked paths make no directories.
  m.st->options.junkpaths = 1;
  EXPECT_EQ(m.map("p/q/r.txt"), 0);
  EXPECT_EQ(m.path(), m.dir.file("r.txt"));
  EXPECT_FALSE(testsupport::exists(m.dir.file("p")));
  EXPECT_EQ(m.map("p/q/"), 2);
}

TEST(Mapname, FreshenCreatesNoDirectories) {
  Mapper m;
  m.st->options.freshen = 1;
  EXPECT_EQ(m.map("new/x.txt"), 2);
  EXPECT_FALSE(testsupport::exists(m.dir.file("new")));
  EXPECT_EQ(m.map("new/x.txt", 1), 0);  // a typed name may create them
  EXPECT_TRUE(testsupport::exists(m.dir.file("new")));
}

TEST(Mapname, LinkInThePathIsNotFollowed) {
  TempDir elsewhere;
  Mapper m;
  ASSERT_EQ(::symlink(elsewhere.path().c_str(), m.dir.file("a").c_str()), 0);
  EXPECT_EQ(m.map("a/x"), 3);
  EXPECT_NE(captured().find("checkdir error:  " + m.dir.file("a") +
                            " exists but is not directory\n                 unable to process a/x.\n"),
            std::string::npos);
  EXPECT_EQ(m.map("a/sub/"), 3);
  EXPECT_FALSE(testsupport::exists(elsewhere.file("sub")));
}

TEST(Mapname, RootMayBeALink) {
  TempDir real;
  TempDir holder;
  std::string link = holder.file("root");
  ASSERT_EQ(::symlink(real.path().c_str(), link.c_str()), 0);
  auto st = makestate();
  st->extract.createdirs = 1;
  ASSERT_EQ(checkdir(*st, (link + "/").c_str(), CD_SETROOT), 0);
  std::snprintf(st->headers.filename, sizeof st->headers.filename, "d/x");
  EXPECT_EQ(mapname(*st, 0), 0);
  EXPECT_EQ(std::string(st->headers.filename), link + "/d/x");
  EXPECT_TRUE(testsupport::exists(real.file("d")));
  checkdir(*st, nullptr, CD_END);
}

TEST(Mapname, AbsoluteNamesWithoutRootAndTypedAbsoluteNames) {
  Mapper m(false);
  m.st->extract.createdirs = 1;
  // Stored absolute name, no extraction directory: refused.
  EXPECT_EQ(m.map("/etc/passwd-ravlin-test"), 3);
  EXPECT_NE(captured().find("checkdir error:  cannot create "), std::string::npos);
  // A name the user typed from the root is taken from the root.
  TempDir target;
  std::string typed = target.file("sub/file");
  EXPECT_EQ(m.map(typed, 1), 0);
  EXPECT_EQ(m.path(), typed);
  EXPECT_TRUE(testsupport::exists(target.file("sub")));
}

TEST(Mapname, VolumeLabelsAndEmptyNames) {
  Mapper m;
  m.st->headers.current->flags = EI_VOLUME;
  EXPECT_EQ(m.map("LABEL"), MN_VOLUMELABEL);
  m.st->headers.current->flags = 0;
  EXPECT_EQ(m.map("a/\x01"), 3);
  EXPECT_NE(captured().find("mapname:  conversion of "), std::string::npos);
}

TEST(Mapname, ALastComponentOfDotDotNamesNoFile) {
  // Left in place it would name the directory above the root; the bytes
  // dropped from a name (controls, 0xFF) or a version suffix must not
  // bring it back either.
  for (const char* stored : {"..", "a/..", "..\x07", "\xff.\xff.", "..;1"}) {
    Mapper m;
    captured().clear();
    EXPECT_EQ(m.map(stored), 3) << stored;
    EXPECT_NE(captured().find("mapname:  conversion of "), std::string::npos) << stored;
  }
  // A ".." inside a name is still only a part of it.
  Mapper m;
  EXPECT_EQ(m.map("..."), 0);
  EXPECT_EQ(m.path(), m.dir.file("..."));
  EXPECT_EQ(m.map("x.."), 0);
}

TEST(Checkdir, TooLongPathsAreCutOrRefused) {
  Mapper m;
  std::string longname(5000, 'n');
  EXPECT_EQ(m.map(longname), 1);
  EXPECT_EQ(m.path().size(), 4094u);
  EXPECT_NE(captured().find("checkdir warning:  path too long; truncating\n"), std::string::npos);
  captured().clear();
  std::string deep;
  while (deep.size() < 4040) deep += std::string(100, 'd') + "/";
  deep += std::string(40, 'e') + "/";  // the root's length takes it past the limit
  EXPECT_EQ(m.map(deep + "f"), 4);
  EXPECT_NE(captured().find("checkdir error:  path too long: "), std::string::npos);
  EXPECT_EQ(checkdir(*m.st, nullptr, 42), 99);
}

TEST(Checkdir, RootIsCreatedOnlyWhenAllowed) {
  TempDir dir;
  auto st = makestate();
  std::string root = dir.file("newroot");
  st->extract.createdirs = 0;
  EXPECT_EQ(checkdir(*st, root.c_str(), CD_SETROOT), 2);
  // Kept all the same: paths stay below the missing directory.
  EXPECT_EQ(std::string(st->extract.rootpath), root + "/");
  EXPECT_FALSE(testsupport::exists(root));
  st->extract.createdirs = 1;
  EXPECT_EQ(checkdir(*st, root.c_str(), CD_SETROOT), 0);
  EXPECT_EQ(std::string(st->extract.rootpath), root + "/");
  EXPECT_EQ(checkdir(*st, dir.file("no/such/level").c_str(), CD_SETROOT), 3);
  EXPECT_NE(captured().find("checkdir:  cannot create extraction directory: "), std::string::npos);
  EXPECT_EQ(st->extract.rootpath, nullptr);
  checkdir(*st, nullptr, CD_END);
}

}  // namespace

namespace {

TEST(Mapname, NewDirectoryModeNeverGoesThroughALink) {
  Mapper m;
  TempDir victims;
  // The first entry reaches a/ and keeps it; a/ is then swapped for a link
  // before the next entry, which names a new directory inside it.
  EXPECT_EQ(m.map("a/file"), 0);
  ASSERT_EQ(::rename(m.dir.file("a").c_str(), m.dir.file("a.moved").c_str()), 0);
  ASSERT_EQ(::symlink(victims.path().c_str(), m.dir.file("a").c_str()), 0);
  m.st->headers.current->mode = 040777;
  mode_t old = ::umask(077);
  m.map("a/made/");
  ::umask(old);
  // Made in the directory the first entry reached, never in the link's
  // target, and given its mode there.
  EXPECT_FALSE(testsupport::exists(victims.file("made")));
  struct stat sb {};
  ASSERT_EQ(::lstat(m.dir.file("a.moved/made").c_str(), &sb), 0);
  EXPECT_EQ(sb.st_mode & 07777, 0777u);
  EXPECT_EQ(captured().find("chmod (directory attributes) error: "), std::string::npos) << captured();
}

}  // namespace

namespace {

// Extraction below a root whose directories are swapped for links between
// entries: root/a (the directory the last entry was made in) and root/b/c
// (reached by an earlier entry) become links to victims/a and victims/c.
struct SwappedBetweenEntries {
  TempDir victims;
  Mapper m;
  std::string before;

  SwappedBetweenEntries() {
    ::mkdir(victims.file("a").c_str(), 0700);
    ::mkdir(victims.file("c").c_str(), 0700);
    writefile(victims.file("a/old"), "victim");
    writefile(victims.file("c/seed"), "victim");
    before = testsupport::treelisting(victims.path());
    EXPECT_EQ(extract("b/c/seed", "seed"), 0);
    EXPECT_EQ(extract("a/old", "first"), 0);
    swap("a", "a");
    swap("b/c", "c");
  }
  void swap(const std::string& name, const std::string& victim) {
    EXPECT_EQ(::rename(m.dir.file(name).c_str(), m.dir.file(name + ".moved").c_str()), 0);
    EXPECT_EQ(::symlink(victims.file(victim).c_str(), m.dir.file(name).c_str()), 0);
  }
  // An entry as the extraction takes it: a directory, a file holding data,
  // or a link to data. mapname's result, or 1 when the output could not be
  // made.
  int extract(const std::string& name, const std::string& data, bool link = false) {
    m.st->headers.current->mode = name.back() == '/' ? 040755 : link ? 0120777 : 0100644;
    const int r = m.map(name);
    if (r != 0) return r;
    if (createoutput(*m.st) != 0) return 1;
    if (::write(m.st->extract.outfd, data.data(), data.size()) != static_cast<ssize_t>(data.size()))
      return 1;
    m.st->extract.makelink = link;
    m.st->headers.localheader.size = data.size();
    return finishoutput(*m.st, true) == ES_OK ? 0 : 1;
  }
};

TEST(Mapname, EntriesAfterADirectoryIsSwappedForALinkStayBelowTheRoot) {
  struct Case {
    const char* name;
    bool link;
    int result;
    const char* landed;  // what the root holds for the entry afterwards
  } cases[] = {
      // The last entry's directory is kept: new names go into it wherever
      // it was moved (still below the root), never into the link's target.
      {"a/new", false, 0, "a.moved/new = data"},
      {"a/old", false, 0, "a.moved/old = data"},  // replaced, as with -o
      {"a/d/", false, MN_CREATEDDIR, "a.moved/d/"},
      {"a/e/f", false, 0, "a.moved/e/f = data"},
      {"a/l", true, 0, "a.moved/l -> data"},
      // A directory reached anew from the root is refused as a link.
      {"b/c/new", false, 3, nullptr},
      {"b/c/seed", false, 3, nullptr},
      {"b/c/d/", false, 3, nullptr},
      {"b/c/e/f", false, 3, nullptr},
      {"b/c/l", true, 3, nullptr},
  };
  for (const auto& c : cases) {
    SwappedBetweenEntries s;
    captured().clear();
    EXPECT_EQ(s.extract(c.name, "data", c.link), c.result) << c.name;
    EXPECT_EQ(testsupport::treelisting(s.victims.path()), s.before) << c.name;
    const std::string left = testsupport::treelisting(s.m.dir.path());
    if (c.landed != nullptr) {
      EXPECT_NE(left.find(std::string(c.landed) + "\n"), std::string::npos) << c.name << "\n" << left;
    } else {
      EXPECT_NE(captured().find("checkdir error:  " + s.m.dir.file("b/c") +
                                " exists but is not directory\n                 unable to process " +
                                c.name + ".\n"),
                std::string::npos)
          << c.name << "\n" << captured();
      EXPECT_EQ(left, "a -> " + s.victims.file("a") + "\na.moved/\na.moved/old = first\nb/\n" +
                          "b/c -> " + s.victims.file("c") + "\nb/c.moved/\nb/c.moved/seed = seed\n")
          << c.name;
    }
  }
}

}  // namespace
