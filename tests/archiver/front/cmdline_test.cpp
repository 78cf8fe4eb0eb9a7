// Effects of the walk and of the checks after it that only show in the
// state the run starts from.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archiver/collect/names.h"
#include "archiver/front/cmdline.h"
#include "archiver/front/errors.h"
#include "archiver/state.h"
#include "support/support.h"

using namespace testsupport;
using namespace arvik;

namespace {

// Walks words as a command line (no archive is read: names do not exist)
// and runs the checks.
struct Walked {
  // Owns the text that argv points into, so it has to stay unchanged and alive while st.run.argv
  // is in use.
  std::vector<std::string> words;
  std::vector<char*> argv;
};

// The program name goes in before the pointers are taken, because inserting it later would move
// the strings and leave argv dangling. The closing null is not counted in argc.
void walk(ArchiverState& st, Walked& w, std::vector<std::string> words) {
  w.words = std::move(words);
  w.words.insert(w.words.begin(), "arvik");
  for (auto& s : w.words) w.argv.push_back(s.data());
  w.argv.push_back(nullptr);
  st.run.messagestream = stdout;
  st.run.argc = static_cast<int>(w.words.size());
  st.run.argv = w.argv.data();
  // Patterns are gathered from the whole command line first, so one that stands behind the archive
  // name, like -x "*.o" in the update test below, counts too.
  buildpatterns(st, st.run.argc, st.run.argv);
  walkarguments(st);
  checkarguments(st);
}

}  // namespace

// Only a dot in the last path component counts: "dir.d/foo" still gets ".zip", while the trailing
// dot of "dir/foo." is enough to leave that name alone.
TEST(DefaultSuffix, Table) {
  struct Case {
    const char* in;
    bool adjust;
    const char* out;
  } cases[] = {
      {"foo", false, "foo.zip"},      {"foo.x", false, "foo.x"},
      {"foo", true, "foo"},           {"dir.d/foo", false, "dir.d/foo.zip"},
      {"dir/foo.", false, "dir/foo."}, {"", false, ".zip"},
  };
  for (const Case& c : cases) {
    ArchiverState st;
    st.options.adjustoffsets = c.adjust;
    EXPECT_EQ(defaultsuffix(st, c.in).value_or("none"), c.out) << c.in;
  }
}

// The directory is the archive name up to its last slash, so "/x.zip" gives an empty string. That
// differs from nullopt, which a name without a slash leaves. A directory given with -b wins.
TEST(CheckArguments, TemporaryDirectoryFollowsTheArchive) {
  TempDir dir;
  struct Case {
    std::vector<std::string> words;
    std::optional<std::string> tempdirectory;
  } cases[] = {
      {{"-d", dir.file("x.zip"), "nosuch"}, dir.path()},
      {{"-d", "/x.zip", "nosuch"}, std::string()},
      {{"-d", "x.zip", "nosuch"}, std::nullopt},
      {{"-b", "/elsewhere", "-d", dir.file("x.zip"), "nosuch"}, std::string("/elsewhere")},
  };
  for (const Case& c : cases) {
    ArchiverState st;
    Walked w;
    testing::internal::CaptureStderr();
    walk(st, w, c.words);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(st.options.tempdirectory, c.tempdirectory) << c.words[1];
  }
}

// nullopt means no suffix list, while an empty string is a list that hassuffix matches with every
// name, so the two must stay distinct. Level 9 drops the default list; -0 keeps it.
TEST(CheckArguments, SuffixListAndLevels) {
  struct Case {
    std::vector<std::string> words;
    std::optional<std::string> suffixes;
    int level;
    int method;
  } cases[] = {
      {{"x.zip", "nosuch"}, std::string(".Z:.zip:.zoo:.arc:.lzh:.arj"), 6, -1},
      {{"-9", "x.zip", "nosuch"}, std::nullopt, 9, -1},
      {{"-n", ":", "x.zip", "nosuch"}, std::nullopt, 6, -1},
      {{"-n", ";", "x.zip", "nosuch"}, std::nullopt, 6, -1},
      {{"-n", ".gz:.bz2", "-3", "x.zip", "nosuch"}, std::string(".gz:.bz2"), 3, -1},
      {{"x.zip", "-n", "", "nosuch"}, std::string(), 6, -1},
      {{"-0", "x.zip", "nosuch"}, std::string(".Z:.zip:.zoo:.arc:.lzh:.arj"), 0, 0},
  };
  for (const Case& c : cases) {
    ArchiverState st;
    Walked w;
    testing::internal::CaptureStderr();
    walk(st, w, c.words);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(st.options.nocompresssuffixes, c.suffixes) << c.words[0];
    EXPECT_EQ(st.options.deflatelevel, c.level) << c.words[0];
    EXPECT_EQ(st.options.methodchoice, c.method) << c.words[0];
  }
}

// The -r behind the names is reset too, so the reset has to wait until the last word has been
// walked.
TEST(CheckArguments, DeleteResetsWhatItCannotUse) {
  ArchiverState st;
  Walked w;
  testing::internal::CaptureStderr();
  walk(st, w, {"-d0mcz", "-P", "pw", "x.zip", "nosuch", "-r"});
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("invalid option(s) used with -d; ignored."), std::string::npos) << err;
  EXPECT_EQ(st.options.runaction, RA_DELETE);
  EXPECT_EQ(st.options.methodchoice, -1);
  EXPECT_FALSE(st.options.movefiles);
  EXPECT_FALSE(st.options.password.has_value());
  EXPECT_FALSE(st.options.editentrycomments);
  EXPECT_FALSE(st.options.editarchivecomment);
  EXPECT_EQ(st.options.recursemode, RECURSE_NONE);
}

TEST(Walk, DatesVerbosityAndTheFirstName) {
  TempDir dir;
  ASSERT_TRUE(writefile(dir.file("a"), "a"));
  ArchiverState st;
  Walked w;
  walk(st, w, {"-t", "2000-01-01", "-qv", "x.zip", "-tt", "01022000", dir.file("a"), "-j"});
  // A DOS date in the high half: years since 1980 shifted by 25, month by 21, day by 16. For 20, 1
  // and 1 that is 0x28000000 + 0x200000 + 0x10000.
  EXPECT_EQ(st.options.datefrom, 0x28210000u);
  EXPECT_EQ(st.options.datebefore, 0x28220000u);
  EXPECT_EQ(st.options.verbosity, 1);
  EXPECT_TRUE(st.options.showprogress);
  EXPECT_FALSE(st.options.keeppaths);  // options after names are still read
  // Counted with the program name as 0. The archive name at 4 and the -tt date at 6 are not file
  // names.
  EXPECT_EQ(st.run.firstnameindex, 7);
  EXPECT_EQ(st.run.argstate, AS_NAME);
  EXPECT_EQ(st.options.archivename, "x.zip");
  ASSERT_EQ(st.collect.candidatecount, 1u);
  EXPECT_EQ(st.collect.candidatelist->diskname, dir.file("a"));
}

TEST(Walk, UpdateWithoutNamesMarksEveryEntryThePatternsAllow) {
  TempDir dir;
  ZipBuilder z;
  z.addstored("keep.c", "1");
  z.addstored("skip.o", "2");
  z.finish();
  ASSERT_TRUE(z.save(dir.file("x.zip")));
  ArchiverState st;
  Walked w;
  walk(st, w, {"-u", dir.file("x.zip"), "-x", "*.o"});
  // The excluded entry stays in the list and differs only in its mark. The assertion also guards
  // the next pointer used below.
  ASSERT_EQ(st.directory.entrycount, 2u);
  EXPECT_EQ(st.directory.entrylist->mark, 1);
  EXPECT_EQ(st.directory.entrylist->next->mark, 0);
  EXPECT_EQ(st.directory.sortedentries, nullptr);  // released after the checks
}
