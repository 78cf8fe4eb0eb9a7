// Runs one listing routine on an archive held in memory, the way the archive
// driver would: the archive in a file, the end record decoded, the input at
// the first central header, standard output and error captured.
#pragma once

#include <functional>
#include <string>

#include "extractor/state.h"
#include "support/support.h"

namespace listharness {

using Captured = testsupport::Captured;

// setup runs after initstate and before the input is positioned; call runs
// the routine under test.
Captured runlisting(const std::string& archive,
                    const std::function<void(ravlin::ExtractorState&)>& setup,
                    const std::function<int(ravlin::ExtractorState&)>& call);

// Calls f with standard output and error redirected; returns what they got.
inline Captured capture(const std::function<int()>& f) { return testsupport::capturestdio(f); }

// Fixes the time zone to UTC for the life of the object.
class UtcZone {
 public:
  UtcZone();
  ~UtcZone();
  UtcZone(const UtcZone&) = delete;
  UtcZone& operator=(const UtcZone&) = delete;

 private:
  std::string saved_;
  bool had_ = false;
};

}  // namespace listharness
