// The choice of method: the -0 choice, the -n suffixes and empty files.
#include <gtest/gtest.h>

#include <cstdint>

#include "archiver/compress/method.h"
#include "archiver/state.h"
#include "common/records.h"

using namespace arvik;

TEST(Method, SuffixList) {
  struct Case { const char* name; const char* list; int want; };
  const Case cases[] = {
      {"a.zip", ".Z:.zip:.zoo:.arc:.lzh:.arj", 1},
      {"a.Z", ".Z:.zip:.zoo:.arc:.lzh:.arj", 1},
      {"a.z", ".Z:.zip:.zoo:.arc:.lzh:.arj", 0},   // with case
      {"a.ZIP", ".Z:.zip", 0},
      {"a.txt", ".Z:.zip", 0},
      {"zip", ".zip", 0},                          // element longer than name
      {"a.gz", ".tgz;.gz", 1},                     // ";" separates too
      {"anything", "", 1},                         // empty list
      {"anything", ":a", 1},                       // empty element
      {"anything", ".x::.y", 1},
      {"anything", ".x:", 1},
      {"b.a", ".x:a", 1},
  };
  for (const Case& c : cases) EXPECT_EQ(hassuffix(c.name, c.list), c.want) << c.name << " in " << c.list;
}

TEST(Method, StoredUnderDashZeroForSuffixesAndWhenEmpty) {
  struct Case {
    const char* what;
    int methodchoice;
    bool nolist;  // -n given without a list yet: no suffix is stored
    const char* name;
    std::int64_t size;
    int want;
  } cases[] = {
      {"a file is deflated", -1, false, "a.txt", 100, METHOD_DEFLATED},
      {"size not known", -1, false, "-", -1, METHOD_DEFLATED},
      {"-0", 0, false, "a.txt", 100, METHOD_STORED},
      {"a suffix of the list", -1, false, "a.zip", 100, METHOD_STORED},
      {"no list", -1, true, "a.zip", 100, METHOD_DEFLATED},
      {"an empty file", -1, false, "a.txt", 0, METHOD_STORED},
  };
  for (const Case& c : cases) {
    OptionsState o;
    o.methodchoice = c.methodchoice;
    if (c.nolist) o.nocompresssuffixes.reset();
    EXPECT_EQ(choosemethod(o, c.name, c.size), c.want) << c.what;
  }
}
