// Writing the archive's records, copying old entries unchanged, and putting
// the finished temporary archive in the old one's place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <sys/types.h>

#include "archiver/state.h"

namespace arvik {

struct ArchiveEntry;

// Record writers; each returns 0 or AR_TEMPFILE when a variable part (name,
// extra field, comment) was not written completely. The fixed fields go
// byte by byte into the buffered stream; their errors surface at close.
// Sizes and offsets that do not fit their 32-bit fields go into a Zip64
// block (0x0001) in front of the entry's other extra blocks: in the local
// header when entry.localzip64 is set, in the central header for every
// value that reaches 0xFFFFFFFF. Any 0x0001 block the entry's extra fields
// brought along from an old archive is replaced by that one.
int writelocal(ArchiverState& st, const ArchiveEntry& entry, std::FILE* stream);
int writedescriptor(ArchiverState& st, const ArchiveEntry& entry, std::FILE* stream);
int writecentral(ArchiverState& st, const ArchiveEntry& entry, std::FILE* stream);
// The lengths of what the writers above put out for entry.
std::uint64_t localheaderlength(const ArchiveEntry& entry);
std::uint64_t centrallength(const ArchiveEntry& entry);
std::uint64_t descriptorlength(const ArchiveEntry& entry);
// The made-by word of the entries this program writes: version 2.3 on Unix,
// or 2.0 on MS-DOS with -k.
std::uint16_t madebyword(bool msdosnames);
// The version needed to extract an entry written with the given method.
std::uint16_t neededfor(unsigned method);
// Whether the entry's sizes need Zip64 fields.
bool needszip64sizes(std::uint64_t size, std::uint64_t compsize);
// The end of the central directory, which is taken to end where this is
// written. When the count passes 65535 or the directory's size or offset
// reaches 0xFFFFFFFF, a Zip64 end record and its locator come first and the
// end record holds the all-ones marker in each field that overflowed;
// otherwise the end record alone, with the count's low 16 bits.
int writeend(ArchiverState& st, std::uint64_t count, std::uint64_t centralsize,
             std::uint64_t centraloffset, std::size_t commentlength, const char* comment,
             std::FILE* stream);

// Bytes of one entry in the old archive: local header, name, extra field,
// data and (with general-purpose bit 3) the data descriptor.
std::uint64_t locallength(const ArchiveEntry& entry);

// Copies one entry of the old archive raw (header, data, descriptor); with
// -FF the local header is written afresh from the entry. Advances
// st.write.outputoffset and sets entry.offset to the entry's new position.
// An old archive that ends before the entry does is AR_TRUNCATED: nothing
// short is ever passed on as the entry.
int copyentry(ArchiverState& st, ArchiveEntry& entry, std::FILE* in, std::FILE* out);

// A unique name for the temporary archive in st.write.tempdirectory (or the
// current directory); null when memory is short. The file is not created.
char* maketempname(ArchiverState& st, const char* archivename);
// Creates path exclusively (never opening an existing file or link) for
// writing, readable and writable by the owner only; null with errno set on
// failure.
std::FILE* createexclusive(const char* path);

// Copies count bytes (everything up to end of input for the largest value)
// through a 16384-byte buffer: 0, AR_NOMEMORY, AR_READFAIL, AR_TEMPFILE, or
// AR_TRUNCATED when the input ends before count bytes.
inline constexpr std::uint64_t copyall = UINT64_MAX;
int fcopy(std::FILE* in, std::FILE* out, std::uint64_t count);

// Puts tempname in archivename's place: one rename for a plain file (or,
// across file systems, a copy beside the archive and one rename). Through
// a symbolic link the file it leads to is replaced in the same way. A file
// with several names is copied into, after the complete new archive has
// been put beside it; when that copy fails, st.write.tempfilename names
// the complete new archive that is left.
int replace(ArchiverState& st, const char* archivename, const char* tempname);

// Permission and type bits of path, 0 when it cannot be looked up.
mode_t getfilemode(const char* path);
void setfilemode(const char* path, mode_t mode);

// Whether stream can be repositioned (a stream at offset 0 counts as not).
bool isseekable(std::FILE* stream);

}  // namespace arvik
