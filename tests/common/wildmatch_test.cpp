#include <gtest/gtest.h>

#include <string>

#include "common/wildmatch.h"

namespace {

struct MatchCase {
  const char* pattern;
  const char* name;
  bool exact;   // result without case folding
  bool folded;  // result with case folding
};

// Patterns and names as the matcher sees them (C escapes only).
const MatchCase cases[] = {
    {"*", "", true, true},
    {"*", "a/b/c", true, true},
    {"a*", "", false, false},
    {"a*", "a", true, true},
    {"a**", "a", false, false},  // a star that is not last needs a byte left
    {"a**", "ab", true, true},
    {"*.txt", "dir/file.txt", true, true},
    {"*.txt", "dir/file.txt2", false, false},
    {"?", "", false, false},
    {"?", "/", true, true},
    {"a?c", "a/c", true, true},
    {"a?c", "ac", false, false},
    {"[a-c]x", "bx", true, true},
    {"[a-c]x", "dx", false, false},
    {"[!a-c]x", "dx", true, true},
    {"[!a-c]x", "bx", false, false},
    {"[^a-c]x", "dx", true, true},
    {"[^a-c]x", "bx", false, false},
    {"[-a]", "-", true, true},
    {"[-a]", "a", true, true},
    {"[-a]", "b", false, false},
    {"[a-]", "a", false, false},
    {"[a-]", "-", false, false},
    {"[]", "]", false, false},
    {"[]", "", false, false},
    {"[]a]", "a", false, false},
    {"[]a]", "]", false, false},
    {"[]a]", "]a]", false, false},
    {"[!]", "x", true, true},
    {"[!]", "]", true, true},
    {"[!]", "", false, false},
    {"[!]", "xy", false, false},
    {"[abc", "a", false, false},
    {"[abc", "[abc", false, false},
    {"\\*", "*", true, true},
    {"\\*", "a", false, false},
    {"\\*", "", false, false},
    {"a\\", "a", false, false},  // a lone backslash at the end
    {"a\\", "a\\", false, false},
    {"\\\\", "\\", true, true},
    {"[\\]]", "]", true, true},  // an escaped ] is a member
    {"[a\\-z]", "-", true, true},
    {"[a\\-z]", "m", false, false},
    {"[z-a]", "m", false, false},  // reversed range matches nothing
    {"[z-a]", "z", false, false},
    {"[a-cx-z]", "y", true, true},
    {"README.TXT", "readme.txt", false, true},
    {"[A-Z]*", "abc", false, true},
    {"[a-z]*", "ABC", false, true},
    {"*X*", "axb", false, true},
    {"*a*b*c", "aXbYc", true, true},
    {"*a*b*c", "aXbYcZ", false, false},
    {"a*b*c*d", "abcabcabcabc", false, false},
    {"*/*", "dir/file", true, true},
};

TEST(Wildmatch, CaseTable) {
  for (const MatchCase& c : cases) {
    EXPECT_EQ(wildmatch(c.name, c.pattern, false), c.exact)
        << "pattern '" << c.pattern << "' name '" << c.name << "'";
    EXPECT_EQ(wildmatch(c.name, c.pattern, true), c.folded)
        << "pattern '" << c.pattern << "' name '" << c.name << "' nocase";
  }
}

TEST(Wildmatch, AbortValueCutsTheSearchShort) {
  // The last star cannot match: the result is the abort value, not a plain
  // no, and it passes out through the earlier stars.
  EXPECT_EQ(matchpart("*a*b", "xxaxx", false), MATCH_ABORT);
  EXPECT_EQ(matchpart("a*b", "axx", false), MATCH_ABORT);
  EXPECT_EQ(matchpart("ab", "ax", false), MATCH_NO);
  EXPECT_EQ(matchpart("a*x", "abx", false), MATCH_YES);
}

TEST(Wildmatch, ManyStarsOnALongNameStayFast) {
  // Without the abort value this takes exponential time.
  std::string name(200, 'a');
  std::string pattern;
  for (int i = 0; i < 30; ++i) pattern += "*a";
  pattern += "*b";
  EXPECT_FALSE(wildmatch(name.c_str(), pattern.c_str(), false));
}

TEST(Wildmatch, HighBytesCompareAsBytes) {
  EXPECT_TRUE(wildmatch("\xe9t\xe9", "\xe9?\xe9", false));
  EXPECT_TRUE(wildmatch("\xff", "[\x80-\xff]", false));
  EXPECT_FALSE(wildmatch("\x7f", "[\x80-\xff]", false));
  // Only ASCII letters fold.
  EXPECT_FALSE(wildmatch("\xe9", "\xc9", true));
}

TEST(Haswild, FindsUnescapedWildcards) {
  struct {
    const char* text;
    bool wild;
  } const table[] = {
      {"a\\*b", false}, {"a*b", true},   {"a[b", true},  {"a?", true},  {"plain", false},
      {"", false},      {"a\\", false},  {"\\\\*", true}, {"\\[x]", false},
  };
  for (const auto& t : table) EXPECT_EQ(haswild(t.text), t.wild) << t.text;
}

}  // namespace
