// Reading the existing archive: the end record, the central directory, and
// a check of every local header against its central header.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include "archiver/state.h"

namespace arvik {

// The form of a stored name that is shown and matched; on this system the
// same as the stored form.
std::string toexternal(std::string_view name);

// Reads the archive named by st.options.archivename (nothing for none, "-"
// or a file that cannot be opened: the archive is new), with the repair
// scan under -F/-FF; builds the sorted entry array. A status code.
int readarchive(ArchiverState& st);
// The central-directory reader: 0, AR_BADSTRUCT, AR_TRUNCATED, AR_READFAIL
// or AR_NOMEMORY.
int readdirectory(ArchiverState& st, std::FILE* stream);
// The old entry whose displayname is name, or null.
ArchiveEntry* findentry(const ArchiverState& st, const char* name);
// strcmp on unsigned bytes.
int namecompare(const char* a, const char* b);
// The -v findings about one entry, as warnings.
void entrydiagnostics(ArchiverState& st, const ArchiveEntry& entry);

}  // namespace arvik
