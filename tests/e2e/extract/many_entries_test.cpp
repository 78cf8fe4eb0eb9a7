// The end record counts entries in 16 bits: an archive of 65536 entries or
// more has the count wrapped, and every entry must still be reached.
#include <gtest/gtest.h>

#include <string>

#include "support/support.h"

using namespace testsupport;

TEST(ManyEntries, TestingAndExtractionGoPastTheWrappedCount) {
  TempDir d;
  ZipBuilder z;
  constexpr int total = 70000;
  for (int i = 0; i < total; ++i) z.addstored("f" + std::to_string(i), "x");
  z.finish();
  ASSERT_TRUE(z.save(d.file("many.zip")));

  RunResult t = run(ravlinpath(), {"-t", d.file("many.zip")});
  EXPECT_EQ(t.status, 0) << t.err;
  std::size_t lines = 0;
  for (std::size_t at = 0; (at = t.out.find("testing: ", at)) != std::string::npos; ++at) ++lines;
  EXPECT_EQ(lines, static_cast<std::size_t>(total));
  EXPECT_NE(t.out.find("No errors detected in compressed data of"), std::string::npos);

  RunOptions o;
  o.cwd = d.path();
  RunResult x = run(ravlinpath(), {"-qq", "many.zip", "f69999", "f0"}, o);
  EXPECT_EQ(x.status, 0) << x.err;
  EXPECT_EQ(readfile(d.file("f69999")), "x");
  EXPECT_EQ(readfile(d.file("f0")), "x");
  EXPECT_FALSE(exists(d.file("f1")));
}
