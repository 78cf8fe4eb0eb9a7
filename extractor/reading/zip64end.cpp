// Finding the Zip64 end record through its locator.
#include "extractor/reading/zip64end.h"

#include <array>

#include "common/records.h"
#include "common/zip64.h"
#include "extractor/messages/messages.h"
#include "extractor/reading/input.h"

namespace ravlin {

namespace {

// A negative position, a short read and a failed decode all give false, so an end record too near
// the file's start simply has no locator.
bool readlocator(const ExtractorState& st, std::int64_t at, Zip64Locator& out) {
  std::array<unsigned char, ZIP64_LOCATOR_SIZE> bytes;
  if (at < 0 || readarchiveat(st, at, bytes) != static_cast<ssize_t>(bytes.size())) return false;
  return decodezip64locator(bytes, out);
}

bool readrecord(const ExtractorState& st, std::int64_t at, Zip64EndRecord& out) {
  std::array<unsigned char, ZIP64_END_SIZE> bytes;
  if (at < 0 || readarchiveat(st, at, bytes) != static_cast<ssize_t>(bytes.size())) return false;
  return decodezip64end(bytes, out);
}

// Reads the record and its position from d.zip64, so both must be stored first. The end record
// keeps its own commentlen.
void takevalues(DriverState& d) {
  const Zip64EndRecord& z = d.zip64.record;
  DecodedEnd& e = d.endrecord;
  e.thisdisk = z.thisdisk;
  e.centraldisk = z.centraldisk;
  e.diskentries = z.diskentries;
  e.totalentries = z.totalentries;
  e.centralsize = z.centralsize;
  e.centraloffset = z.centraloffset;
  d.expectedendoffset = fileposition(z.centralsize, fileposition(z.centraloffset, 0));
  d.directoryend = d.zip64.recordposition;
}

}  // namespace

int readzip64end(ExtractorState& st) {
  DriverState& d = st.driver;
  // Cleared before any return, so nothing found in an earlier archive survives when this one has
  // no locator or record.
  d.zip64 = Zip64End{};
  d.directoryend = d.endoffset;
  const std::int64_t locatorat = d.endoffset - static_cast<std::int64_t>(ZIP64_LOCATOR_SIZE);
  Zip64Locator locator;
  if (!readlocator(st, locatorat, locator)) return ES_OK;

  // The record lies where the locator says or, with bytes in front of the
  // archive, right in front of the locator.
  Zip64EndRecord record;
  std::int64_t at = fileposition(locator.endoffset, 0);
  if (!readrecord(st, at, record)) {
    // With 100 bytes in front, a locator naming 1000 at position 1156 gives 1156 - 56 = 1100,
    // where the record really starts.
    at = locatorat - static_cast<std::int64_t>(ZIP64_END_SIZE);
    if (!readrecord(st, at, record)) {
      msgf(st.console, MSG_ERROR | MSG_ERRCLASS,
           "warning [%s]:  Zip64 end-of-central-directory record not found\n"
           "  (using the end-of-central-directory record)\n",
           d.archivefile);
      return ES_WARN;
    }
  }
  // Reached only with both records decoded; until here the end record's values are untouched,
  // which lets the warning path keep them.
  d.zip64.present = true;
  d.zip64.record = record;
  d.zip64.locator = locator;
  d.zip64.recordposition = at;
  d.zip64.locatorposition = locatorat;
  takevalues(d);
  return ES_OK;
}

// Depends on readzip64end having run for this archive, since that sets present.
bool isdirectoryend(const ExtractorState& st, std::uint32_t sig) {
  return sig == (st.driver.zip64.present ? ZIP64_END_SIG : END_SIG);
}

}  // namespace ravlin
