// The manual pages: mandoc finds nothing to warn about, every option letter
// of each program's usage screen has an item of its own in the program's
// page, and each page has the sections a reader looks for.
#include <gtest/gtest.h>

#include <cctype>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "support/support.h"

using testsupport::RunResult;

namespace {

struct Page {
  const char* name;
  std::string program;
  std::vector<std::string> helpargs;
  std::vector<const char*> variables;
};

std::vector<Page> pages() {
  return {
      {"ravlin", testsupport::ravlinpath(), {"-h"}, {"RAVLIN", "RAVLINOPT", "TZ"}},
      {"ostrel", testsupport::ostrelpath(), {"-h"}, {"OSTREL", "OSTRELOPT", "TZ"}},
      {"arvik", testsupport::arvikpath(), {"-h"}, {"ARVIKOPT", "ARVIK", "PATH", "TZ"}},
  };
}

std::string pagepath(const char* name) { return std::string(MAN_DIR) + "/" + name + ".1"; }

// The letters a usage screen names as options: every character of a word
// that starts with "-" after a blank, a bracket, a quote, a parenthesis or
// a slash ("-qq", "[-Z]", "\"-L\"", "-h/-t/-z", "-12smlvChMtTz"). The
// placeholders "-opts" and "-options" name no letters.
std::set<char> usageletters(const std::string& screen) {
  static constexpr std::string_view before = " \t\n[(\"'/";
  auto isletter = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '@' || c == '?'; };
  std::set<char> letters;
  for (std::size_t i = 0; i < screen.size(); ++i) {
    if (screen[i] != '-' || (i > 0 && before.find(screen[i - 1]) == std::string_view::npos)) continue;
    std::size_t end = i + 1;
    while (end < screen.size() && isletter(screen[end])) ++end;
    std::string word = screen.substr(i + 1, end - i - 1);
    if (word != "opts" && word != "options") letters.insert(word.begin(), word.end());
  }
  return letters;
}

// The letters that have an item of their own in the page: the first
// character of every "Fl" argument on an ".It" line.
std::set<char> pageletters(const std::string& source) {
  static constexpr std::string_view flag = "Fl ", escape = "\\&";
  std::set<char> letters;
  std::istringstream lines(source);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind(".It ", 0) != 0) continue;
    for (std::size_t at = line.find(flag); at != std::string::npos; at = line.find(flag, at + 1)) {
      std::size_t letter = at + flag.size();
      if (line.compare(letter, escape.size(), escape) == 0) letter += escape.size();
      if (letter < line.size() && line[letter] != ' ') letters.insert(line[letter]);
    }
  }
  return letters;
}

// mandoc's note that a page referred to is not installed, for one of the
// three pages that refer to each other.
bool siblingnotinstalled(const std::string& line) {
  for (const char* name : {"ravlin", "ostrel", "arvik"})
    if (line.find(std::string("referenced manual not found: Xr ") + name + " 1") != std::string::npos) return true;
  return false;
}

TEST(ManualPages, LintClean) {
  if (!testsupport::havecommand("mandoc")) GTEST_SKIP() << "mandoc not installed";
  for (const Page& page : pages()) {
    RunResult r = testsupport::run("/bin/sh", {"-c", "exec mandoc -T lint \"$1\" 2>&1", "sh", pagepath(page.name)});
    // The pages refer to each other; mandoc reports them as missing until
    // they are installed, which is no fault of a page.
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) EXPECT_TRUE(siblingnotinstalled(line)) << line;
    r = testsupport::run("/bin/sh", {"-c", "exec mandoc -T lint -W warning \"$1\" 2>&1", "sh", pagepath(page.name)});
    EXPECT_EQ(r.status, 0) << page.name << ": " << r.out;
  }
}

TEST(ManualPages, EveryUsageOptionHasAnItem) {
  for (const Page& page : pages()) {
    RunResult r = testsupport::run(page.program, page.helpargs);
    ASSERT_EQ(r.status, 0) << page.name << r.err;
    std::set<char> wanted = usageletters(r.out + r.err);
    ASSERT_GT(wanted.size(), 10u) << page.name << ": " << r.out;
    std::set<char> described = pageletters(testsupport::readfile(pagepath(page.name)));
    for (char c : wanted) EXPECT_TRUE(described.count(c)) << page.name << ": no item for -" << c;
  }
}

TEST(ManualPages, SectionsAndVariables) {
  for (const Page& page : pages()) {
    std::string source = testsupport::readfile(pagepath(page.name));
    for (const char* section : {".Sh NAME\n", ".Sh SYNOPSIS\n", ".Sh DESCRIPTION\n", ".Sh ENVIRONMENT\n",
                                ".Sh EXIT STATUS\n", ".Sh EXAMPLES\n", ".Sh SEE ALSO\n", ".Sh LIMITS\n"})
      EXPECT_NE(source.find(section), std::string::npos) << page.name << " lacks " << section;
    EXPECT_NE(source.find(std::string(".Nm ") + page.name + "\n"), std::string::npos) << page.name;
    for (const char* variable : page.variables)
      EXPECT_NE(source.find(std::string("Ev ") + variable), std::string::npos) << page.name << ": " << variable;
  }
}

// Every example line (.Dl) reads on the rendered page exactly as it is
// written in the source, so that what a reader pastes is the command: a
// lone "." or other punctuation must not be taken for the macro's own.
std::string asexample(std::string line) {
  std::string plain;
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] != '\\' || i + 1 == line.size()) {
      plain += line[i];
      continue;
    }
    const char escaped = line[++i];
    if (escaped == '-') plain += '-';
    else if (escaped == 'e') plain += '\\';
    // "\&" is the empty character that keeps punctuation literal.
    else if (escaped != '&') plain += std::string{'\\', escaped};
  }
  return plain;
}

TEST(ManualPages, ExamplesRenderAsWritten) {
  if (!testsupport::havecommand("mandoc")) GTEST_SKIP() << "mandoc not installed";
  for (const Page& page : pages()) {
    RunResult r = testsupport::run("/bin/sh", {"-c", "exec mandoc -T ascii -O width=200 \"$1\"", "sh",
                                               pagepath(page.name)});
    ASSERT_EQ(r.status, 0) << page.name << r.err;
    std::istringstream source(testsupport::readfile(pagepath(page.name)));
    std::string line;
    int examples = 0;
    while (std::getline(source, line)) {
      if (line.rfind(".Dl ", 0) != 0) continue;
      ++examples;
      const std::string expected = asexample(line.substr(4));
      EXPECT_NE(r.out.find(expected + "\n"), std::string::npos) << page.name << ": " << expected;
    }
    EXPECT_GT(examples, 0) << page.name;
  }
}

}  // namespace
