// Stored or deflated: the -0 choice, the -n suffixes and empty files.
#include "archiver/compress/method.h"

#include "common/records.h"

namespace arvik {

int choosemethod(const OptionsState& o, std::string_view diskname, std::int64_t filesize) {
  int method = o.methodchoice;
  // A matching suffix overrides even an explicit method choice; a negative choice means none was
  // made.
  if (o.nocompresssuffixes && hassuffix(diskname, *o.nocompresssuffixes)) method = METHOD_STORED;
  if (filesize == 0) method = METHOD_STORED;
  return method < 0 ? METHOD_DEFLATED : method;
}

int hassuffix(std::string_view name, std::string_view list) {
  std::size_t end = list.size();
  for (;;) {
    // Elements are tried from the last to the first: ".zip;.gz" gives ".gz", then ".zip".
    std::size_t sep = list.find_last_of(":;", end == 0 ? std::string_view::npos : end - 1);
    // At end 0 the search above covered the whole list, so its result is discarded; the empty
    // element left over matches.
    if (end == 0) sep = std::string_view::npos;
    std::size_t start = sep == std::string_view::npos ? 0 : sep + 1;
    std::string_view element = list.substr(start, end - start);
    if (element.size() <= name.size() && name.substr(name.size() - element.size()) == element) return 1;
    if (sep == std::string_view::npos) return 0;
    end = sep;
  }
}

}  // namespace arvik
