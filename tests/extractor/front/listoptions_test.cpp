// The list personality's options: format, header and totals settled from
// the letters and the names that follow, the letters shared with the
// extractor, and the usage screens.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "extractor/front/listoptions.h"
#include "extractor/front/options.h"
#include "support/support.h"

namespace {

using namespace ravlin;

// What listopts left behind, copied out because the state dies with settle(). A count of -1 means
// there is no archive to list, and archive then stays empty.
struct Settled {
  int status;
  int count;
  std::string archive;
  int format, header, totals, comment;
  testsupport::Captured output;
};

// Runs listopts on a fresh state in list mode. The comment argument presets listcomment, as if an
// earlier source of options had set it.
Settled settle(std::vector<std::string> args, int comment = 0) {
  auto st = std::make_unique<ExtractorState>();
  initstate(*st);
  st->options.listmode = 1;
  st->options.quiet = 3;
  st->options.listcomment = comment;
  // Put the program name in before taking pointers: argv points into these strings, and a later
  // insert could move them.
  args.insert(args.begin(), "ostrel");
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  int count = static_cast<int>(args.size());
  char** arguments = argv.data();
  Settled s{};
  // The lambda takes count and arguments by reference, so the values read below are the ones
  // listopts changed.
  s.output = testsupport::capturestdio([&]() { return listopts(*st, count, arguments); });
  s.status = s.output.status;
  s.count = count;
  if (count >= 0) s.archive = arguments[0];
  s.format = st->options.listformat;
  s.header = st->list.listheader;
  // In list mode the totals switch is kept in testonly.
  s.totals = st->options.testonly;
  s.comment = st->options.listcomment;
  // quiet started at 3, so 0 here shows that listopts reset it. Runs that end in a usage screen
  // are not checked for this.
  if (s.status == ES_OK && count >= 0) {
    EXPECT_EQ(st->options.quiet, 0);
  }
  return s;
}

TEST(ListOpts, FormatHeaderTotalsAndComment) {
  // The expected count leaves out the archive name: "-l a.zip p -x q" gives 3. Header and totals
  // can be asked for, negated or left to a default that depends on the format and on names
  // following. In "-m-t", m picks format 4 and the second dash negates t, so totals is 0 while the
  // header keeps its default of 1. Format 1 drops header, totals and comment even when -htz asks
  // for them.
  struct Case {
    std::vector<std::string> args;
    int comment;  // listcomment before parsing (from -z of the environment, say)
    int format, header, totals, aftercomment, count;
  } cases[] = {
      {{"a.zip"}, 0, 3, 1, 1, 0, 0},
      {{"-h", "a.zip"}, 0, 0, 1, 0, 0, 0},
      {{"-t", "a.zip"}, 0, 0, 0, 1, 0, 0},
      {{"-ht", "a.zip"}, 0, 0, 1, 1, 0, 0},
      {{"-h", "a.zip", "x"}, 0, 3, 1, 0, 0, 1},  // names follow: short format
      {{"a.zip", "x", "y"}, 0, 3, 0, 0, 0, 2},   // names switch the defaults off
      {{"-t", "a.zip", "x"}, 0, 3, 0, 1, 0, 1},
      {{"-1", "-htz", "a.zip"}, 0, 1, 0, 0, 0, 0},
      {{"-2", "-htz", "a.zip"}, 0, 2, 1, 1, 1, 0},
      {{"-2", "a.zip"}, 0, 2, 0, 0, 0, 0},
      {{"--l", "a.zip"}, 0, 3, 1, 1, 0, 0},  // negated format: the default
      {{"-v", "a.zip"}, 0, 10, 1, 0, 0, 0},
      {{"-vt", "a.zip"}, 0, 10, 1, 1, 0, 0},
      {{"-v", "--h", "a.zip"}, 0, 10, 0, 0, 0, 0},
      {{"-s", "--h", "a.zip"}, 0, 3, 0, 1, 0, 0},
      {{"-m-t", "a.zip"}, 0, 4, 1, 0, 0, 0},
      {{"-l", "a.zip", "p", "-x", "q"}, 0, 5, 0, 0, 0, 3},
      {{"-lh", "a.zip", "p"}, 0, 5, 1, 0, 0, 1},
      {{"-Zm", "a.zip"}, 0, 4, 1, 1, 0, 0},  // Z is ignored
      {{"-m", "-Z", "-l", "a.zip"}, 0, 5, 1, 1, 0, 0},
      {{"-z", "a.zip"}, 0, 3, 1, 1, 1, 0},
      {{"--z", "a.zip"}, 1, 3, 1, 1, 0, 0},
      {{"--", "-h", "a.zip"}, 0, 3, 0, 1, 0, 0},  // the negation carries over
      {{"-", "a.zip"}, 0, 3, 1, 1, 0, 0},
      {{"-1", "a.zip"}, 1, 1, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    std::string shown;
    // Joins the arguments so that a failure names the row it came from.
    for (const std::string& a : c.args) shown += a + " ";
    Settled s = settle(c.args, c.comment);
    EXPECT_EQ(s.status, ES_OK) << shown;
    EXPECT_EQ(s.archive, "a.zip") << shown;
    EXPECT_EQ(s.count, c.count) << shown;
    EXPECT_EQ(s.format, c.format) << shown;
    EXPECT_EQ(s.header, c.header) << shown;
    EXPECT_EQ(s.totals, c.totals) << shown;
    EXPECT_EQ(s.comment, c.aftercomment) << shown;
    EXPECT_EQ(s.output.out, "") << shown;
  }
}

TEST(ListOpts, OtherLetters) {
  auto st = std::make_unique<ExtractorState>();
  initstate(*st);
  // Three letters in one word, each setting a field of its own.
  std::vector<std::string> args = {"ostrel", "-TCM", "a.zip"};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  int count = 3;
  char** arguments = argv.data();
  testsupport::capturestdio([&]() { return listopts(*st, count, arguments); });
  EXPECT_EQ(st->options.stampmode, 1);
  EXPECT_EQ(st->options.nocase, 1);
  EXPECT_EQ(st->options.pager, 0);  // standard output is no terminal here
}

TEST(ListOpts, UsageScreens) {
  // No archive name: the usage as normal output, status 0, count -1.
  Settled s = settle({});
  EXPECT_EQ(s.status, ES_OK);
  EXPECT_EQ(s.count, -1);
  EXPECT_NE(s.output.out.find("usage:  ostrel [-12smlvChMtTz]"), std::string::npos);
  EXPECT_EQ(s.output.err, "");
  // Options without an archive name end the same way as no arguments at all.
  s = settle({"-h"});
  EXPECT_EQ(s.status, ES_OK);
  EXPECT_EQ(s.count, -1);
  // An unknown letter: the usage as an error.
  s = settle({"-q", "a.zip"});
  // Same screen as above, but with a failing status and on standard error, leaving standard output
  // empty.
  EXPECT_EQ(s.status, ES_USAGE);
  EXPECT_EQ(s.output.out, "");
  EXPECT_NE(s.output.err.find("usage:  ostrel"), std::string::npos);
}

}  // namespace
