// Time arithmetic between Unix times and DosDateTime, the query of a disk
// file's time, attributes and size, the extra fields written for every new
// entry (universal time and Unix owner) and the reading back of times from
// an entry's extra fields. Local time throughout.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <span>

#include "archiver/state.h"
#include "common/records.h"

namespace arvik {

struct ArchiveEntry;

// Unix times of a file, in this order.
struct FileTimes {
  std::int64_t atime = 0;  // access
  std::int64_t mtime = 0;  // modification
  std::int64_t ctime = 0;  // change (the modification time again)
};

// Lengths of the extra fields makeextras builds when both times fit the
// universal-time block's signed 32 bits (the most they take).
inline constexpr std::size_t LOCAL_EXTRA_SIZE = 21;
inline constexpr std::size_t CENTRAL_EXTRA_SIZE = 13;

// The lengths buildextras used of its two buffers.
struct ExtraLengths {
  std::size_t local = 0;
  std::size_t central = 0;
};

// Packs the fields; a year before 1980 gives DOSTIME_MINIMUM, a year after
// 2107 (beyond the 7-bit field) DOSTIME_MAXIMUM. No other range checks.
inline constexpr DosDateTime DOSTIME_MAXIMUM = 0xFF9FBF7D;  // 2107-12-31 23:59:58
DosDateTime makedostime(int year, int month, int day, int hour, int minute, int second);
// Local time of t, an odd second raised to the next even one.
DosDateTime unixtodos(std::time_t t);
// The Unix time of a local DosDateTime (mktime).
std::time_t dostounix(DosDateTime d);
// 1 when the mode in bits 16-31 is a symbolic link, else 0.
int islinkattr(std::uint32_t attributes);

// The file's modification time as DosDateTime, or 0 when it cannot be
// examined (outputs then untouched). attributes: Unix mode << 16 | 0x10 for a
// directory | 0x01 when the owner may not write. size: the byte count of a
// regular file, -1 otherwise. Any output may be null. "-" means standard
// input; one trailing "/" is ignored; with storesymlinks a final link is not
// followed. Names of any length are looked up as given (no fixed-size copy),
// so only the system's own limits apply.
DosDateTime filestamp(ArchiverState& st, const char* name, std::uint32_t* attributes,
                      std::int64_t* size, FileTimes* times);
// filestamp that also keeps what it looked at in seen, for the steps that
// would otherwise look at the same name again a moment later.
DosDateTime filestamp(ArchiverState& st, const char* name, std::uint32_t* attributes,
                      std::int64_t* size, FileTimes* times, struct stat& seen);

// Builds entry's locextra (21 bytes) and cenextra (13 bytes) from its disk
// file: 0, AR_CANTOPEN or AR_NOMEMORY. accessed, when given, is the access
// time to record (the file's as it was before it was read).
int makeextras(ArchiverState& st, ArchiveEntry& entry, const std::int64_t* accessed = nullptr);
// makeextras from what a look at the entry's disk file just found.
int makeextras(ArchiverState& st, ArchiveEntry& entry, const struct stat& seen,
               const std::int64_t* accessed);
// The same bytes for given times and owner, into caller buffers. A time
// outside signed 32 bits is left out of the universal-time block, and the
// block out when neither fits, so readers take the DOS time instead.
// With reproducible, only the modification time goes in: no access time
// and no owner block.
ExtraLengths buildextras(const FileTimes& times, unsigned uid, unsigned gid,
                         std::span<unsigned char, LOCAL_EXTRA_SIZE> local,
                         std::span<unsigned char, CENTRAL_EXTRA_SIZE> central, bool reproducible = false);
// The time to store for a file modified at mtime: mtime itself, or the
// source date of a reproducible run when mtime is later.
std::int64_t storedtime(const ArchiverState& st, std::int64_t mtime);

// Times found in an extra field: bit 0 modification, 1 access, 2 change
// (UT_MTIME, UT_ATIME, UT_CTIME); other bits of a universal-time block's
// flag byte are passed through. A central field carries only the
// modification time, so bits 1 and 2 are never reported for it. times may
// be null (the flags are still reported).
unsigned scanextras(std::span<const unsigned char> field, bool central, FileTimes* times);
// The local extra field, else the central one when it is a separate buffer.
unsigned entrytimes(const ArchiveEntry& entry, FileTimes* times);

// Sets access and modification time of path to dostounix(d).
void setfiletime(const char* path, DosDateTime d);

}  // namespace arvik
