// How many worker threads a program starts: the number its environment
// variable sets, else the CPUs the process may run on.
#pragma once

#include <limits>

// No cap on the CPUs counted.
inline constexpr unsigned EVERYCPU = std::numeric_limits<unsigned>::max();

// The variable named when it holds a decimal number from 1 up, at most
// most; else the CPUs this process may run on, at most cpumost; 1 when
// they cannot be counted.
unsigned workersetting(const char* variable, unsigned most, unsigned cpumost);
