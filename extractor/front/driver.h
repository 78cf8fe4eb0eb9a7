// The archive driver: each archive named on the command line is opened, its
// end record found and checked, and handed to a listing or the extraction
// loop; the statuses are combined into the exit status.
#pragma once

#include <cstdint>

#include "extractor/state.h"

namespace ravlin {

// The whole run over the archive argument; the combined exit status.
int allarchives(ExtractorState& st);
// One archive (st.driver.archivefile); lastchance is 1 for the last
// fallback name only.
int onearchive(ExtractorState& st, int lastchance);
// The next archive name for argument (wildcards expanded in one directory), or
// null when the names are used up.
const char* nextarchive(ExtractorState& st, const char* argument);
// Opens st.driver.archivefile read-only and sets st.driver.archivesize: 0,
// or 1 after the message (also when it is not a regular file or a block
// device that can seek). A stream archive (st.driver.streamarchive) is
// first copied into a temporary file.
int openarchive(ExtractorState& st);
// Searches the end record backwards through the last searchlength bytes and
// decodes it: ES_OK (input at the archive comment), ES_ERR (not found,
// reported) or ES_TRUNCATED.
int findendrecord(ExtractorState& st, std::int64_t searchlength);
// Shows the archive comment as the options ask; 1 when it was truncated.
int showarchivecomment(ExtractorState& st);
// Releases everything the run keeps until its end.
void freebuffers(ExtractorState& st);
// The extractor's CRC-32 table, built on first demand; null when memory is
// exhausted.
const std::uint32_t* crctable(ExtractorState& st);

}  // namespace ravlin
