// Decoding of central and local headers into the current-entry copies, and
// the scan of extra fields for Unix times and owner. The callers read and
// compare the 4-byte signature themselves.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "extractor/state.h"

namespace ravlin {

// Reads the 42 bytes after a central header signature into
// st.headers.centralheader: ES_OK or ES_TRUNCATED (the copy is then partly
// old).
int decodecentral(ExtractorState& st);
// decodecentral, then the current entry's host, lower-case and volume-label
// settings.
int readcentral(ExtractorState& st);
// Reads the 26 bytes after a local header signature into
// st.headers.localheader and sets remaining and entrysize; with a data
// descriptor the CRC and sizes come from the current EntryInfo.
int decodelocal(ExtractorState& st);

// Replace the sizes (and, central, the offset and disk) that hold their
// all-ones marker with the values of the 0x0001 block in the extra field
// held in memory (st.headers.extrafield). ES_OK, also when nothing is marked
// or there is no block (the header's values stand), or ES_ERR when the block
// is too short for what is marked (nothing is replaced).
int applycentralzip64(ExtractorState& st);
int applylocalzip64(ExtractorState& st);

// Walks an extra field for times (universal-time, old Unix and PKWARE Unix
// blocks) and user/group (ids[0], ids[1]); either output may be null.
// Result: EB_UT_FL_* bits for the times found, bits 3-7 the rest of a
// universal-time flags byte, UX_HAS_OWNER when user and group were found.
unsigned scanextra(ExtractorState& st, std::span<const unsigned char> field, bool centralform,
                   std::uint32_t dostime, UnixTimes* times, std::uint16_t* ids);

}  // namespace ravlin
