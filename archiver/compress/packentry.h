#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string_view>

#include "archiver/state.h"

namespace arvik {

struct ArchiveEntry;

// Compresses or stores one file into the archive; 0, AR_CANTOPEN,
// AR_SKIPPED or another status.
int packentry(ArchiverState& st, ArchiveEntry& entry, std::FILE* output);
// Next chunk of the current input file after line-end conversion: its
// length, 0 at the end, -1 after a read error.
long readinput(ArchiverState& st, std::span<unsigned char> buffer);
// Writes count bytes of deflated data through the encrypting write and sets
// count to 0; a write error is fatal.
void flushdeflated(ArchiverState& st, const unsigned char* buffer, std::size_t& count);
// Whether the archive output can be repositioned (and local headers
// rewritten in it).
bool outputseekable(ArchiverState& st);
// 1 when name ends with an element of the ":" or ";" separated list (an
// empty element matches every name), else 0.
int hassuffix(std::string_view name, std::string_view list);
// The space saved by outsize against insize in percent, rounded half up;
// 0 when nothing was saved.
int ratio(std::uint64_t insize, std::uint64_t outsize);

}  // namespace arvik
