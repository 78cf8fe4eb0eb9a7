// The Zip64 end record and its locator: found from the end record, they
// give an archive's true entry counts, directory size and offset.
#pragma once

#include "extractor/state.h"

namespace ravlin {

// Looks for the locator right in front of the end record and, through it,
// for the Zip64 end record. When both are found st.driver.zip64 holds them,
// the decoded end record takes their disks, counts, size and offset, and
// the directory is taken to end at the Zip64 end record. ES_OK, or ES_WARN
// (reported) when a locator leads to no record; the end record's own values
// then stand.
int readzip64end(ExtractorState& st);

// Whether a signature read behind the last central header is the record
// that ends the directory: the Zip64 end record when the archive has one,
// the end record otherwise.
bool isdirectoryend(const ExtractorState& st, std::uint32_t sig);

}  // namespace ravlin
