// The times and owner an extracted file or directory gets, from the local
// extra field or else the DOS time of the local header.
#include "extractor/extract/entrytimes.h"

#include <span>

#include "common/records.h"
#include "extractor/reading/headers.h"

namespace ravlin {

EntryTimes entrytimes(ExtractorState& st) {
  EntryTimes t;
  UnixTimes times;
  std::uint16_t ids[2] = {0, 0};
  const std::uint32_t dostime = st.headers.localheader.dostime;
  std::span<const unsigned char> field;
  if (st.headers.extrafield) field = {st.headers.extrafield.get(), st.headers.extrafieldlength};
  unsigned found = scanextra(st, field, false, dostime, &times, ids);
  t.havemodtime = (found & UT_HAS_MTIME) != 0;
  t.modtime = t.havemodtime ? times.mtime : static_cast<std::int64_t>(unixfromdos(dostime));
  t.accesstime = (found & UT_HAS_ATIME) ? times.atime : t.modtime;
  t.haveowner = (found & UX_HAS_OWNER) != 0;
  t.uid = ids[0];
  t.gid = ids[1];
  return t;
}

}  // namespace ravlin
