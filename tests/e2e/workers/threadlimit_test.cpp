// Worker threads the system will not give: testing and extraction go on
// with fewer workers, or on the coordinator alone, instead of aborting.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/support.h"

using testsupport::RunOptions;
using testsupport::RunResult;
using testsupport::TempDir;

namespace {

// An address space this small leaves room for the program but not for the
// stacks and heaps of eight threads.
constexpr const char* ADDRESS_LIMIT_KIB = "40000";

RunResult limited(const TempDir& dir, const std::vector<std::string>& options, const std::string& workers) {
  RunOptions o;
  o.cwd = dir.path();
  o.setenv.emplace_back("RAVLIN_WORKERS", workers);
  std::string command = std::string("ulimit -v ") + ADDRESS_LIMIT_KIB + " && exec \"$0\"";
  for (std::size_t i = 0; i < options.size(); ++i) command += " \"$" + std::to_string(i + 1) + "\"";
  std::vector<std::string> args{"-c", command, testsupport::ravlinpath()};
  args.insert(args.end(), options.begin(), options.end());
  return testsupport::run("/bin/sh", args, o);
}

TEST(ThreadLimit, NoThreadsLeftMeansTheCoordinatorDoesTheWork) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "an address-space limit leaves no room for the sanitizer's shadow memory";
#endif
  TempDir dir;
  std::vector<std::string> names;
  for (int i = 0; i < 12; ++i) {
    const std::string name = "f" + std::to_string(i);
    ASSERT_TRUE(testsupport::writefile(dir.file(name), std::string(150000 + i, static_cast<char>('a' + i))));
    names.push_back(name);
  }
  std::vector<std::string> args{"-q", "x.zip"};
  args.insert(args.end(), names.begin(), names.end());
  ASSERT_EQ(testsupport::run(testsupport::arvikpath(), args, [&] {
              RunOptions o;
              o.cwd = dir.path();
              return o;
            }()).status, 0);

  // The same output as one worker's, with eight asked for.
  const RunResult one = limited(dir, {"-t", "x.zip"}, "1");
  ASSERT_EQ(one.status, 0) << one.out << one.err;
  const RunResult eight = limited(dir, {"-t", "x.zip"}, "8");
  EXPECT_EQ(eight.status, 0) << eight.err;
  EXPECT_EQ(eight.out, one.out);
  EXPECT_EQ(eight.err, "");

  const RunResult extracted = limited(dir, {"-qo", "x.zip", "-d", "out"}, "8");
  EXPECT_EQ(extracted.status, 0) << extracted.err;
  for (const std::string& name : names)
    EXPECT_EQ(testsupport::readfile(dir.file("out/" + name)), testsupport::readfile(dir.file(name))) << name;
}

}  // namespace
