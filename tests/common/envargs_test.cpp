#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "common/envargs.h"

namespace {

// Sets the two variables for one test and removes them afterwards.
class EnvArgs : public ::testing::Test {
 protected:
  void TearDown() override {
    unsetenv("ZT_FIRST");
    unsetenv("ZT_SECOND");
  }
  std::vector<std::string> splice(std::vector<std::string> cmdline) {
    storage_ = cmdline;
    ptrs_.clear();
    for (auto& s : storage_) ptrs_.push_back(s.data());
    ptrs_.push_back(nullptr);
    int count = static_cast<int>(storage_.size());
    char** vector = ptrs_.data();
    EXPECT_EQ(envargs(count, vector, "ZT_FIRST", "ZT_SECOND"), ENVARGS_OK);
    std::vector<std::string> out;
    for (int i = 0; i < count; ++i) out.push_back(vector[i]);
    EXPECT_EQ(vector[count], nullptr);
    // The programs keep the spliced vector for the whole run; the test
    // releases it. The copy starts at the first argument, or one byte
    // before it when that argument is quoted.
    if (vector != ptrs_.data()) {
      int added = count - static_cast<int>(storage_.size());
      if (added > 0) {
        char* first = vector[1];
        std::free(quotedfirst() ? first - 1 : first);
      }
      std::free(vector);
    }
    return out;
  }
  // Whether the value in use starts with a quote.
  static bool quotedfirst() {
    for (const char* var : {"ZT_FIRST", "ZT_SECOND"}) {
      const char* v = std::getenv(var);
      if (v == nullptr) continue;
      while (*v == ' ' || (*v >= '\t' && *v <= '\r')) ++v;
      if (*v != 0) return *v == '"';
    }
    return false;
  }
  std::vector<std::string> storage_;
  std::vector<char*> ptrs_;
};

using V = std::vector<std::string>;

TEST_F(EnvArgs, OptionsComeBeforeTheCommandLine) {
  setenv("ZT_FIRST", "-q -o", 1);
  EXPECT_EQ(splice({"ravlin", "-n", "a.zip"}), (V{"ravlin", "-q", "-o", "-n", "a.zip"}));
}

TEST_F(EnvArgs, UnsetOrBlankVariablesChangeNothing) {
  EXPECT_EQ(splice({"prog", "x"}), (V{"prog", "x"}));
  setenv("ZT_FIRST", " \t\n\v\f\r", 1);
  EXPECT_EQ(splice({"prog", "x"}), (V{"prog", "x"}));
  setenv("ZT_SECOND", "", 1);
  EXPECT_EQ(splice({"prog", "x"}), (V{"prog", "x"}));
}

TEST_F(EnvArgs, BlankFirstVariableFallsBackToSecond) {
  setenv("ZT_FIRST", "   ", 1);
  setenv("ZT_SECOND", "  -v", 1);
  EXPECT_EQ(splice({"prog"}), (V{"prog", "-v"}));
  // A set first variable wins.
  setenv("ZT_FIRST", "-a", 1);
  EXPECT_EQ(splice({"prog"}), (V{"prog", "-a"}));
}

TEST_F(EnvArgs, SplittingRules) {
  struct {
    const char* value;
    V args;
  } const table[] = {
      {"\"a b\"", {"a b"}},                      // one argument of three bytes
      {"\"a\\\"b\" c", {"a\"b", "c"}},           // \" inside quotes keeps the quote
      {"a\\\"b", {"a\\\"b"}},                    // outside quotes as typed
      {"a\"b", {"a\"b"}},                        // a quote inside a word is a byte
      {"\"a\\\\\" x", {"a\\", "x"}},             // \\ inside quotes leaves one
      {"\"unterminated arg", {"unterminated arg"}},
      {"\"ab\"cd", {"ab", "cd"}},                // a closing quote ends the argument
      {"-a\t-b\n-c  ", {"-a", "-b", "-c"}},
      {"\"\"", {""}},                            // empty quoted argument
      {"\"x\\", {"x"}},                          // backslash at the very end
  };
  for (const auto& t : table) {
    setenv("ZT_FIRST", t.value, 1);
    V want = {"prog"};
    want.insert(want.end(), t.args.begin(), t.args.end());
    want.push_back("tail");
    EXPECT_EQ(splice({"prog", "tail"}), want) << t.value;
    EXPECT_EQ(tallyargs(t.value), static_cast<int>(t.args.size())) << t.value;
  }
}

TEST(TallyArgs, CountsLikeTheSplitter) {
  EXPECT_EQ(tallyargs("a"), 1);
  EXPECT_EQ(tallyargs("a b  c"), 3);
  EXPECT_EQ(tallyargs("\"a b\" c"), 2);
  EXPECT_EQ(tallyargs("\"a \\\" b\" c"), 2);
}

}  // namespace
