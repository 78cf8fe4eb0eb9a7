// Packing one file into the archive, and the input and output helpers the
// compressor and the workers share with it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string_view>

#include "archiver/state.h"

namespace arvik {

struct ArchiveEntry;
struct PackedFile;

// Deflates the current input file (read through readinput) to output;
// returns the number of compressed bytes written. method may be changed
// from 8 to 0 when storing the whole entry is no larger and the output can
// seek. A failure of the compressor is an internal error. A file of more
// than PIECETHRESHOLD bytes (filesize; -1 when it is not known, as for
// standard input, and then the bytes read decide) is compressed in pieces.
std::uint64_t deflatefile(ArchiverState& st, ArchiveEntry& entry, std::FILE* output, int& method,
                          std::int64_t filesize = -1);
// What a DEFLATE_* failure of the compressor means, as the internal error
// it is reported with.
const char* deflatefailure(int failure);

// Compresses or stores one file into the archive; 0, AR_CANTOPEN,
// AR_SKIPPED or another status. ready, when given, is what a worker made of
// the file ahead of its turn: written in place of reading the file when it
// is still what the file is now, else the file is read as without it.
int packentry(ArchiverState& st, ArchiveEntry& entry, std::FILE* output,
              const PackedFile* ready = nullptr);
// Next chunk of the current input file after line-end conversion: its
// length, 0 at the end, -1 after a read error.
long readinput(ArchiverState& st, std::span<unsigned char> buffer);
// The same on an input record of its own (a worker's), with the -l or -ll
// conversion given (0 for none).
long readconverted(PackState& p, int lineconversion, std::span<unsigned char> buffer);
// Writes count bytes of deflated data through the encrypting write and sets
// count to 0; a write error is fatal.
void flushdeflated(ArchiverState& st, const unsigned char* buffer, std::size_t& count);
// Whether the archive output can be repositioned (and local headers
// rewritten in it).
bool outputseekable(ArchiverState& st);
// The space saved by outsize against insize in percent, rounded half up;
// 0 when nothing was saved.
int ratio(std::uint64_t insize, std::uint64_t outsize);

}  // namespace arvik
