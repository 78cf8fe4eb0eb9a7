// "--help" and "--version" as whole words: each personality shows the
// screen its own options show for them (-h, and -v alone) and exits 0.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/support.h"

using testsupport::RunResult;

namespace {

struct WordCase {
  const char* label;
  std::string program;
  std::vector<std::string> word;  // the run with the whole word
  std::vector<std::string> same;  // the run whose screen it must equal
};

TEST(WholeWords, HelpAndVersionShowTheScreensAndSucceed) {
  const std::string ravlin = testsupport::ravlinpath();
  const std::string ostrel = testsupport::ostrelpath();
  const std::vector<WordCase> cases = {
      {"ravlin --help", ravlin, {"--help"}, {"-h"}},
      {"ravlin --version", ravlin, {"--version"}, {"-v"}},
      {"ostrel --help", ostrel, {"--help"}, {"-h"}},
      {"ostrel --version", ostrel, {"--version"}, {}},
      {"ravlin -Z --help", ravlin, {"-Z", "--help"}, {"-Z", "-h"}},
  };
  for (const WordCase& c : cases) {
    RunResult word = testsupport::run(c.program, c.word);
    EXPECT_EQ(word.status, 0) << c.label << "\n" << word.err;
    EXPECT_EQ(word.err, "") << c.label;
    if (c.same.empty()) {
      // ostrel has no option of its own for the version screen.
      EXPECT_NE(word.out.find("Compiled with "), std::string::npos) << c.label << "\n" << word.out;
      continue;
    }
    RunResult same = testsupport::run(c.program, c.same);
    EXPECT_EQ(word.out, same.out) << c.label;
  }
}

TEST(WholeWords, ArchiverHelpAndVersion) {
  RunResult help = testsupport::run(testsupport::arvikpath(), {"--help"});
  EXPECT_EQ(help.status, 0) << help.err;
  EXPECT_EQ(help.out, testsupport::run(testsupport::arvikpath(), {"-h"}).out);
  RunResult version = testsupport::run(testsupport::arvikpath(), {"--version"});
  EXPECT_EQ(version.status, 0) << version.err;
  EXPECT_NE(version.out.find("This is Arvik "), std::string::npos) << version.out;
  EXPECT_NE(version.out.find("Compiled with "), std::string::npos) << version.out;
  EXPECT_EQ(version.err, "");
}

TEST(WholeWords, OnlyTheWholeWordsAreTaken) {
  // Anything else keeps its old meaning: a word among other arguments, or a
  // longer word, is still read as letters.
  RunResult r = testsupport::run(testsupport::arvikpath(), {"--helpful"});
  EXPECT_NE(r.status, 0);
  r = testsupport::run(testsupport::ravlinpath(), {"--version", "x.zip"});
  EXPECT_NE((r.out + r.err).find("both -n and -o specified"), std::string::npos) << r.out << r.err;
}

}  // namespace
