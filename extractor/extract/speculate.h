// Work ahead of the pass while a stream archive is still arriving: as the
// copy into the temporary file goes on, the local headers in the part
// already copied are followed (the end of data with a descriptor behind
// them is sought), and each large stored or deflated entry whose data are
// all there is decoded and its CRC taken on a thread of its own; when
// extracting, into an unnamed file beside the extraction directory. When
// the pass later reaches an entry whose data start, length, method, flags
// and declared size are those decoded ahead, and whose CRC came out as its
// header says, it writes the verdict without decoding the data again, or
// links the decoded file in place of making the file. Anything else, a
// bad entry above all, is decoded again by the pass, so that every message
// and file is the one the file would give.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "extractor/state.h"

namespace ravlin {

struct Speculation;

// Starts testing ahead for the archive being copied into fd, when the run
// tests (-t) and may use more than one CPU; null otherwise.
Speculation* startspeculation(const ExtractorState& st, int fd);
// The copy has put the first copied bytes of the archive into the file,
// the last of them written.
void speculatecopied(Speculation& s, std::span<const unsigned char> written, std::int64_t copied);
// The copy is over: what is left is taken in the order that least keeps
// the pass waiting.
void speculatecopyended(Speculation& s);
// Stops the threads (abandoning what they decode) and frees s.
void endspeculation(Speculation* s);

// The pass's hook for the current entry of a test, its local header read
// and its progress line written: true when the entry was tested ahead and
// passed, with status set from the verdict written; false when the caller
// tests it as ever.
bool speculatedtest(ExtractorState& st, int& status);

// Whether entries are being extracted ahead into unnamed files.
bool extractedahead(const ExtractorState& st);
// The same for an extraction, the output path settled and found free:
// true when the entry's data were decoded ahead, passed, and their file now
// stands at the path, its progress line written (progress, unless empty)
// and the file closed with the entry's times and mode; status is then the
// entry's.
bool speculatedextract(ExtractorState& st, const std::string& progress, int& status);

}  // namespace ravlin
