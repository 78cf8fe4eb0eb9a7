// The number of worker threads from a variable, its cap, and the CPU count
// with its own cap.
#include <gtest/gtest.h>

#include <cstdlib>

#include "common/workercount.h"

namespace {

constexpr const char* VARIABLE = "ZIPTOOLS_TEST_WORKERS";

}  // namespace

TEST(WorkerSetting, NumberFromTheVariableElseTheCpus) {
  unsetenv(VARIABLE);
  const unsigned cpus = workersetting(VARIABLE, 256, EVERYCPU);
  ASSERT_GE(cpus, 1u);
  EXPECT_EQ(workersetting(VARIABLE, 256, 1), 1u);  // the CPU count's own cap
  // workers 0: the setting is ignored and the CPUs count.
  const struct {
    const char* setting;
    unsigned most;
    unsigned workers;
  } cases[] = {
      {"1", 256, 1},     {"12", 256, 12},   {"12", 8, 8},       {"100000", 256, 256},
      {"99999999999999999999", 256, 256},   {"", 256, 0},       {"0", 256, 0},
      {"-3", 256, 0},    {"4x", 256, 0},    {"many", 256, 0},
  };
  for (const auto& c : cases) {
    setenv(VARIABLE, c.setting, 1);
    EXPECT_EQ(workersetting(VARIABLE, c.most, EVERYCPU), c.workers != 0 ? c.workers : cpus) << c.setting;
    // A number set is not held to the CPU count's cap.
    EXPECT_EQ(workersetting(VARIABLE, c.most, 1), c.workers != 0 ? c.workers : 1) << c.setting;
  }
  unsetenv(VARIABLE);
}
