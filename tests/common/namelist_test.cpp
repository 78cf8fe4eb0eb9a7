/*
 * Compares NameList, which looks up literal names without trying them one by one, with a plain
 * loop that runs wildmatch on each pattern in order. The two must agree on the position of the
 * first match, with and without case folding, for chosen lists and for random ones. Further tests
 * pin down positions, the number of patterns still matched in turn, and how literalname removes
 * escapes.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "common/namelist.h"
#include "common/wildmatch.h"

namespace {

// What matching every pattern in turn gives: the first that matches.
std::size_t everypattern(const std::vector<const char*>& patterns, const char* name, bool nocase) {
  // The reference result: going through the list in order and returning at once gives the lowest
  // matching position, so a duplicate further back never shows.
  for (std::size_t i = 0; i < patterns.size(); ++i)
    if (wildmatch(name, patterns[i], nocase)) return i;
  return NameList::nomatch;
}

void expectsame(const std::vector<const char*>& patterns, const std::vector<const char*>& names) {
  // Each list is built twice, as folding is fixed when the list is constructed and changes which
  // literals count as equal.
  for (bool nocase : {false, true}) {
    const NameList list(patterns, nocase);
    for (const char* name : names)
      EXPECT_EQ(list.firstmatch(name), everypattern(patterns, name, nocase))
          << "name '" << name << "'" << (nocase ? " nocase" : "");
  }
}

TEST(NameList, FirstMatchIsThatOfMatchingEveryPattern) {
  const std::vector<const char*> patterns = {
      "dir/b.txt", "*.c", "a.c",   "dir/",   "A.C",      "a.c",    "dir/b.txt", "\\*star",
      "e\\sc",     "x\\", "[ab]",  "\\[ab]", "", "README", "q?",     "dir/*",     "\\\\back",
  };
  const std::vector<const char*> names = {
      "dir/b.txt", "a.c",  "A.C",    "b.c",   "dir/",  "dir",    "*star", "xstar", "esc",
      "e\\sc",     "x",    "x\\",    "a",     "[ab]",  "",       "readme", "README", "qq",
      "dir/sub/f", "\\back", "\\\\back", "DIR/B.TXT", "zzz",
  };
  expectsame(patterns, names);
}

TEST(NameList, LiteralAfterAPatternThatMatchesFirst) {
  // The literal name comes later than a pattern that matches the same name:
  // the pattern's position is the answer.
  const std::vector<const char*> patterns = {"nothing*", "f*", "file", "file"};
  const NameList list(patterns, false);
  EXPECT_EQ(list.firstmatch("file"), 1u);
  EXPECT_EQ(list.firstmatch("fx"), 1u);
  EXPECT_EQ(list.firstmatch("other"), NameList::nomatch);
  // Folding decides here: with it "FiLe" already equals position 0, without it "FILE" passes both
  // "file" and "f*" and is found at position 2.
  const std::vector<const char*> literalfirst = {"file", "f*", "FILE"};
  EXPECT_EQ(NameList(literalfirst, false).firstmatch("file"), 0u);
  EXPECT_EQ(NameList(literalfirst, true).firstmatch("FiLe"), 0u);
  EXPECT_EQ(NameList(literalfirst, false).firstmatch("FILE"), 2u);
}

TEST(NameList, LiteralNamesAreNeverMatchedOneByOne) {
  std::vector<std::string> storage;
  for (int i = 0; i < 10000; ++i) storage.push_back("dir/file" + std::to_string(i) + ".txt");
  storage.push_back("dir/*.c");
  storage.push_back("escaped\\*star");
  std::vector<const char*> patterns;
  // The pointers are taken only once storage is complete, since a growing vector moves its strings
  // and would leave earlier pointers dangling.
  for (const std::string& s : storage) patterns.push_back(s.c_str());
  for (bool nocase : {false, true}) {
    const NameList list(patterns, nocase);
    EXPECT_EQ(list.patternsmatchedinturn(), 1u);
    EXPECT_EQ(list.firstmatch("dir/file9999.txt"), 9999u);
    EXPECT_EQ(list.firstmatch("dir/x.c"), 10000u);
    EXPECT_EQ(list.firstmatch("escaped*star"), 10001u);
  }
}

TEST(NameList, EmptyListMatchesNothing) {
  EXPECT_EQ(NameList().firstmatch("a"), NameList::nomatch);
  EXPECT_EQ(NameList({}, true).firstmatch(""), NameList::nomatch);
}

TEST(NameList, RandomListsAgreeWithMatchingEveryPattern) {
  // Short patterns and names over bytes that mean something to the matcher,
  // so escapes, sets, folding and duplicates all turn up.
  constexpr char alphabet[] = {'a', 'A', 'b', '/', '*', '?', '[', ']', '\\', '!', '-'};
  // A fixed seed gives the same lists on each run, so a failure can be repeated.
  std::mt19937 random(17);
  auto text = [&](std::size_t longest, std::size_t letters) {
    // Lengths run from 0 to longest, so empty patterns and names occur too.
    std::string s(random() % (longest + 1), 'a');
    for (char& c : s) c = alphabet[random() % letters];
    return s;
  };
  for (int round = 0; round < 200; ++round) {
    std::vector<std::string> patterntexts, nametexts;
    for (int i = 0; i < 12; ++i) patterntexts.push_back(text(4, sizeof alphabet));
    for (int i = 0; i < 40; ++i) nametexts.push_back(text(4, sizeof alphabet));
    // Names that are some of the literal patterns, unescaped.
    for (const std::string& p : patterntexts) {
      std::string name;
      // Random names seldom equal a literal pattern, so these are added to exercise the literal
      // lookup. A pattern ending in a lone backslash has no literal name and adds none.
      if (!haswild(p.c_str()) && literalname(p, name)) nametexts.push_back(name);
    }
    std::vector<const char*> patterns, names;
    for (const std::string& p : patterntexts) patterns.push_back(p.c_str());
    for (const std::string& n : nametexts) names.push_back(n.c_str());
    expectsame(patterns, names);
    // Stops after the first round that fails, instead of reporting up to 200 rounds of mismatches.
    if (HasFailure()) return;
  }
}

TEST(LiteralName, TakesOutEscapesAndRefusesALoneBackslash) {
  std::string name;
  EXPECT_TRUE(literalname("a\\*b\\\\c", name));
  EXPECT_EQ(name, "a*b\\c");
  EXPECT_TRUE(literalname("", name));
  EXPECT_EQ(name, "");
  // The final backslash has nothing to escape, so there is no literal name to give.
  EXPECT_FALSE(literalname("ab\\", name));
}

}  // namespace
