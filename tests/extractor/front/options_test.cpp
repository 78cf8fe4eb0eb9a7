/*
 * Feeds command lines to parseoptions, which turns option letters into fields of the state and
 * moves the arguments on to the archive name, and to splitarguments, which sorts the words behind
 * that name into includes, excludes and a directory. Messages go through a hook into one shared
 * string. parse() clears that string at each call, so captured() holds the messages of the latest
 * parse alone and has to be checked before the next one.
 */
#include <gtest/gtest.h>
#include <cstring>

#include <memory>
#include <string>
#include <vector>

#include "extractor/front/console.h"
#include "extractor/front/options.h"
#include "support/support.h"

using namespace ravlin;

namespace {

// A static inside a function, because the hook below is a plain function and has no object of its
// own to write to.
std::string& captured() {
  static std::string text;
  return text;
}
// Stands in for the console's writer; takes the text by its length and reports success with 0.
int capture(ConsoleState&, const char* text, std::size_t length, unsigned) {
  captured().append(text, length);
  return 0;
}

// A command line as a mutable argument vector.
struct Args {
  // ptrs points into these strings, so words must not change once the constructor has run, and a
  // copied Args would still point into the original.
  std::vector<std::string> words;
  std::vector<char*> ptrs;
  explicit Args(std::vector<std::string> w) : words(std::move(w)) {
    for (std::string& s : words) ptrs.push_back(s.data());
    // Closes the vector with a null, as a real argv has.
    ptrs.push_back(nullptr);
  }
};

struct Parsed {
  std::unique_ptr<ExtractorState> st = std::make_unique<ExtractorState>();
  int result = 0;
  int count = 0;
  std::string archive;
};

Parsed parse(std::vector<std::string> words) {
  words.insert(words.begin(), "ravlin");
  // Nothing is removed from this list, so exdir and password can still be read after parse() has
  // returned.
  static std::vector<std::unique_ptr<Args>> keep;  // options point into the words
  keep.push_back(std::make_unique<Args>(words));
  Args& a = *keep.back();
  Parsed p;
  initstate(*p.st);
  p.st->console.message = capture;
  // Just the program name means the user gave no arguments.
  p.st->options.noargs = words.size() == 1;
  captured().clear();
  p.count = static_cast<int>(words.size());
  char** argv = a.ptrs.data();
  p.result = parseoptions(*p.st, p.count, argv);
  // Only then has argv been moved on to the archive name; after an error or a finished screen it
  // may stand elsewhere.
  if (p.result == ES_OK && p.count >= 0) p.archive = argv[0];
  return p;
}

}  // namespace

TEST(ParseOptions, LettersAndNegation) {
  struct Case {
    std::vector<std::string> line;
    // A pointer to member lets one table check different int options.
    int OptionsState::*field;
    int value;
  };
  // Letters that count go up by one each time, and each dash before a letter inside a word takes
  // one away instead. After "-aa" the level is 2: "-a-a" gives 2 + 1 - 1 = 2, while "-a--a" gives
  // 2 + 1 - 2 = 1. Others just set a value, so "-v" and "-lv" both give 2.
  const std::vector<Case> cases = {
      {{"-qq", "-x", "a.zip"}, &OptionsState::quiet, 2},
      {{"-qq", "--q", "a.zip"}, &OptionsState::quiet, 1},
      {{"--", "-q", "a.zip"}, &OptionsState::quiet, 0},  // negation crosses arguments
      {{"-q-", "-", "q", "a.zip"}, &OptionsState::quiet, 1},  // "q" is the archive
      {{"-aaa", "a.zip"}, &OptionsState::textconvert, 2},
      {{"-a", "-b", "a.zip"}, &OptionsState::textconvert, 0},
      {{"-aa", "-a-a", "a.zip"}, &OptionsState::textconvert, 2},
      {{"-aa", "-a--a", "a.zip"}, &OptionsState::textconvert, 1},
      {{"-aa", "--b", "a.zip"}, &OptionsState::textconvert, 2},
      {{"-x-e-q", "a.zip"}, &OptionsState::quiet, 0},  // e and x leave the negation
      {{"-v", "a.zip"}, &OptionsState::listlevel, 2},
      {{"-lv", "a.zip"}, &OptionsState::listlevel, 2},
      {{"-vv-v", "a.zip"}, &OptionsState::listlevel, 2},
      {{"-p", "a.zip"}, &OptionsState::quiet, 999},
      {{"-p", "--p", "a.zip"}, &OptionsState::tostdout, 0},
      {{"-ooo", "-o-o", "a.zip"}, &OptionsState::overwrite, 3},
      {{"-L", "-U", "a.zip"}, &OptionsState::lowercase, 0},
      {{"--U", "a.zip"}, &OptionsState::lowercase, 1},
      {{"-f", "a.zip"}, &OptionsState::update, 1},
      {{"-f", "--f", "a.zip"}, &OptionsState::freshen, 0},
      {{"-XX", "a.zip"}, &OptionsState::restoreowner, 2},
      {{"-zz", "--z", "a.zip"}, &OptionsState::listcomment, 1},
      {{"-CjnVT", "a.zip"}, &OptionsState::nocase, 1},
      {{"-M", "a.zip"}, &OptionsState::pager, 0},  // output is not a terminal
  };
  for (const Case& c : cases) {
    Parsed p = parse(c.line);
    std::string line;
    for (const auto& w : c.line) line += w + " ";
    EXPECT_EQ(p.result, ES_OK) << line;
    EXPECT_EQ(p.st->options.*(c.field), c.value) << line;
  }
}

TEST(ParseOptions, ArchiveNameCountAndExtracting) {
  Parsed p = parse({"-o", "a.zip", "x", "y"});
  EXPECT_EQ(p.result, ES_OK);
  EXPECT_EQ(p.archive, "a.zip");
  // Counts the words behind the archive name, here x and y.
  EXPECT_EQ(p.count, 2);
  EXPECT_EQ(p.st->options.extracting, 1);
  // Each of these lists, tests, prints or restamps instead of writing files out, so extracting
  // must be off.
  for (const char* opt : {"-c", "-t", "-l", "-z", "-T", "-v"}) {
    Parsed q = parse({opt, "a.zip"});
    EXPECT_EQ(q.st->options.extracting, 0) << opt;
  }
}

TEST(ParseOptions, ValuesOfDAndP) {
  // The value may be the rest of the word, as here, or the next word, as below, where "-qP" first
  // counts its q and then takes "pw".
  Parsed p = parse({"-dout", "-Psecret", "a.zip"});
  EXPECT_EQ(p.result, ES_OK);
  EXPECT_STREQ(p.st->options.exdir, "out");
  EXPECT_STREQ(p.st->options.password, "secret");

  p = parse({"-d", "out", "-qP", "pw", "a.zip"});
  EXPECT_EQ(p.result, ES_OK);
  EXPECT_STREQ(p.st->options.exdir, "out");
  EXPECT_STREQ(p.st->options.password, "pw");
  EXPECT_EQ(p.st->options.quiet, 1);
  EXPECT_EQ(p.archive, "a.zip");

  // A second -P is ignored and the letters after it are options.
  p = parse({"-Pone", "-Pqq", "a.zip"});
  EXPECT_EQ(p.result, ES_OK);
  EXPECT_STREQ(p.st->options.password, "one");
  EXPECT_EQ(p.st->options.quiet, 2);
}

TEST(ParseOptions, ErrorsWithoutTheUsageScreen) {
  const std::string dmsg = "error:  must specify directory to which to extract with -d option\n";
  struct Case {
    std::vector<std::string> line;
    std::string message;
  };
  // A word starting with a dash is not accepted as the directory, so "-d -q" fails as if nothing
  // followed. Negating -d or -P is an error too, reported as a missing value.
  const std::vector<Case> cases = {
      {{"-d", "a", "-d", "b", "a.zip"}, "error:  -d option used more than once (only one exdir allowed)\n"},
      {{"-d"}, dmsg},
      {{"-d", "-q", "a.zip"}, dmsg},
      {{"--d", "x", "a.zip"}, dmsg},
      {{"-P"}, "error:  must give decryption password with -P option\n"},
      {{"--P", "pw", "a.zip"}, "error:  must give decryption password with -P option\n"},
  };
  for (const Case& c : cases) {
    Parsed p = parse(c.line);
    EXPECT_EQ(p.result, ES_USAGE) << c.message;
    // Comparing the whole text shows that no usage screen follows.
    EXPECT_EQ(captured(), c.message);
  }
}

TEST(ParseOptions, ErrorsEndingInTheUsageScreen) {
  const std::string combination =
      "error:  -fn or any combination of -c, -l, -p, -t, -u and -v options invalid\n";
  struct Case {
    std::vector<std::string> line;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{"-fn", "a.zip"}, combination},
      {{"-ct", "a.zip"}, combination},
      {{"-pu", "a.zip"}, combination},
      {{"-tu", "a.zip"}, combination},
      {{"-ft", "a.zip"}, combination},
      {{"-q", "-Z", "a.zip"},
       "error:  -Z must be first option for Ostrel mode (check RAVLIN variable?)\n"},
      {{"-k", "a.zip"}, ""},
      {{"-q"}, ""},
  };
  for (const Case& c : cases) {
    Parsed p = parse(c.line);
    EXPECT_EQ(p.result, ES_USAGE) << c.line[0];
    // rfind from position 0 matches only at the start, so the message must come first with the
    // screen directly behind it. Rows with an empty message expect the screen alone.
    EXPECT_EQ(captured().rfind(c.message + "Ravlin ", 0), 0u) << c.line[0];
    EXPECT_NE(captured().find("Usage: ravlin [-Z] [-opts[modifiers]] file[.zip]"), std::string::npos);
  }
  // -l and -v are not part of the combination test.
  EXPECT_EQ(parse({"-lt", "a.zip"}).result, ES_OK);
  EXPECT_EQ(parse({"-cv", "a.zip"}).result, ES_OK);
}

TEST(ParseOptions, CautionForBothNAndO) {
  Parsed p = parse({"-no", "a.zip"});
  EXPECT_EQ(p.result, ES_OK);
  EXPECT_EQ(captured(), "caution:  both -n and -o specified; ignoring -o\n");
  // The conflict is settled for keeping existing files: overwrite is cleared, and parsing still
  // succeeds.
  EXPECT_EQ(p.st->options.overwrite, 0);
  EXPECT_EQ(p.st->options.neveroverwrite, 1);
}

TEST(ParseOptions, ScreensWithoutArchive) {
  Parsed p = parse({});
  EXPECT_EQ(p.result, ES_OK);
  // A count of -1 with ES_OK tells the caller that a screen has been shown and no archive is left
  // to work on.
  EXPECT_EQ(p.count, -1);
  EXPECT_NE(captured().find("Usage: ravlin"), std::string::npos);

  p = parse({"-v"});
  EXPECT_EQ(p.result, ES_OK);
  EXPECT_EQ(p.count, -1);
  EXPECT_NE(captured().find("Ravlin special compilation options:\n\tASM_CRC\n"), std::string::npos);

  // -h ends the parsing at once, so the unknown k, an error in the test above, is not reached and
  // the archive name is not used.
  p = parse({"-h", "-k", "a.zip"});
  EXPECT_EQ(p.result, ES_OK);
  EXPECT_EQ(p.count, -1);

  // -h after an ignored second -P still ends in the plain usage screen.
  p = parse({"-Pone", "-Ph", "a.zip"});
  EXPECT_EQ(p.result, ES_OK);
  EXPECT_EQ(p.count, -1);

  p = parse({"-qqqq", "-v"});
  // With four q's this one line replaces the whole version screen.
  EXPECT_EQ(captured(), "100\n");
}

TEST(SplitArguments, IncludeExcludeAndDirectory) {
  // behind holds the words after the archive name, the rest what they should be split into.
  struct Case {
    std::vector<std::string> behind;
    std::vector<std::string> includes;  // empty: everything
    std::vector<std::string> excludes;
    const char* exdir;
  };
  // A -d ends the list being read: in "x -d out y" the y is dropped, and in "x -x y -d out z" the
  // z is. A -d in front of the names drops nothing, and an -x after it still starts the excludes.
  // Of two directories behind the names the first one stays.
  const std::vector<Case> cases = {
      {{}, {}, {}, nullptr},
      {{"x", "y"}, {"x", "y"}, {}, nullptr},
      {{"-d", "out"}, {}, {}, "out"},
      {{"-dout", "x", "y"}, {"x", "y"}, {}, "out"},
      {{"x", "-d", "out", "y"}, {"x"}, {}, "out"},
      {{"x", "-x", "y", "-d", "out", "z"}, {"x"}, {"y"}, "out"},
      {{"-x", "y"}, {}, {"y"}, nullptr},
      {{"-d", "out", "-x", "y"}, {}, {"y"}, "out"},
      {{"-d", "out", "x", "-x", "y", "z"}, {"x"}, {"y", "z"}, "out"},
      {{"x", "-d", "out", "y", "-x", "z"}, {"x"}, {"z"}, "out"},
      {{"x", "-dout", "-dother"}, {"x"}, {}, "out"},
  };
  for (const Case& c : cases) {
    Args a(c.behind);
    ExtractorState st;
    initstate(st);
    EXPECT_EQ(splitarguments(st, static_cast<int>(c.behind.size()), a.ptrs.data()), ES_OK);
    std::string line;
    for (const auto& w : c.behind) line += w + " ";
    std::vector<std::string> inc, exc;
    for (int i = 0; i < st.options.includecount; ++i) inc.push_back(st.options.includes[i]);
    for (int i = 0; i < st.options.excludecount; ++i) exc.push_back(st.options.excludes[i]);
    EXPECT_EQ(inc, c.includes) << line;
    EXPECT_EQ(exc, c.excludes) << line;
    if (c.exdir) {
      EXPECT_STREQ(st.options.exdir, c.exdir) << line;
    } else {
      EXPECT_EQ(st.options.exdir, nullptr) << line;
    }
    if (c.includes.empty()) {
      // With no names given the count is 0, yet the list still holds the pattern that matches
      // everything.
      EXPECT_STREQ(st.options.includes[0], "*") << line;
    }
  }
  Args a({"x", "-d"});
  ExtractorState st;
  initstate(st);
  st.console.message = capture;
  captured().clear();
  // A -d as the last word has no value to take; the hook is set here because a message is
  // expected.
  EXPECT_EQ(splitarguments(st, 2, a.ptrs.data()), ES_USAGE);
  EXPECT_EQ(captured(), "error:  must specify directory to which to extract with -d option\n");
}

TEST(Options, CaselessCompare) {
  // Compares at most the given number of characters, so the x in the next line lies beyond the 6
  // and does not count.
  EXPECT_EQ(caselesscmp("OSTREL", "ostrel", 6), 0);
  EXPECT_EQ(caselesscmp("ostrelx", "ostrel", 6), 0);
  // A string that ends early sorts first, and the result is exactly -1, 0 or 1.
  EXPECT_EQ(caselesscmp("ost", "ostrel", 6), -1);
  EXPECT_EQ(caselesscmp("b", "A", 1), 1);
  // Both strings end before the 10 characters are used up, and the comparison stops there.
  EXPECT_EQ(caselesscmp("ab", "ab", 10), 0);
}

