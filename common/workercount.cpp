// The number of worker threads, from the environment or the CPU count.
#include "common/workercount.h"

#include <algorithm>
#include <cstdlib>
#include <sched.h>

namespace {

constexpr int DECIMAL = 10;

}  // namespace

unsigned workersetting(const char* variable, unsigned most, unsigned cpumost) {
  const char* value = std::getenv(variable);
  if (value != nullptr && *value != '\0') {
    char* end = nullptr;
    // A value with trailing characters, such as "8x", leaves end short of the terminator and falls
    // through to the CPU count. A number too large for long comes back as the largest long and is
    // then cut to most.
    const long n = std::strtol(value, &end, DECIMAL);
    if (*end == '\0' && n >= 1) {
      const auto wanted = static_cast<unsigned long>(n);
      return wanted > most ? most : static_cast<unsigned>(wanted);
    }
  }
  cpu_set_t cpus;
  CPU_ZERO(&cpus);
  if (sched_getaffinity(0, sizeof cpus, &cpus) != 0) return 1;
  const int n = CPU_COUNT(&cpus);
  if (n < 1) return 1;
  return std::min(static_cast<unsigned>(n), cpumost);
}
