// The archiver's reading of an existing archive, held in memory, followed
// by the copy of every entry found, as an update that keeps them all does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace fuzzsupport {

struct ArchiverReading {
  int repairlevel = 0;         // -F 1, -FF 2
  bool adjustoffsets = false;  // -A
  bool showprogress = true;    // cleared by -q
  bool verbose = false;        // -v diagnostics of every entry
};

// Reads bytes as the archive and copies each entry to /dev/null.
void readandcopy(std::span<const std::uint8_t> bytes, const ArchiverReading& how);

}  // namespace fuzzsupport
