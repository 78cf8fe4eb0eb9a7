// -T: the archive takes the time of its newest entry.
#include "extractor/extract/stamparchive.h"

#include <ctime>
#include <utime.h>

namespace ravlin {

int stamparchive(ExtractorState&, const char* path, std::int64_t time) {
  utimbuf times{};
  times.actime = static_cast<std::time_t>(time);
  times.modtime = static_cast<std::time_t>(time);
  return utime(path, &times);
}

}  // namespace ravlin
