// File times, attributes and the archiver's extra fields.
#include "archiver/directory/filetimes.h"

#include <cerrno>
#include <cstdint>
#include <new>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "archiver/errors/fatal.h"
#include "common/extrablocks.h"

namespace arvik {

// Each field is shifted to its own place and the seconds are halved to fit five bits. 2024-03-15
// 10:30:44 packs year 44, month 3, day 15, hour 10, minute 30 and 22 half-seconds into 0x586F53D6.
DosDateTime makedostime(int year, int month, int day, int hour, int minute, int second) {
  // An earlier year would make the subtraction below negative, and the cast would turn that into a
  // wrong late year.
  if (year < 1980) return DOSTIME_MINIMUM;
  // Beyond the 7-bit year the value would wrap to an early date.
  if (year > 2107) return DOSTIME_MAXIMUM;
  return (static_cast<std::uint32_t>(year - 1980) << 25) | (static_cast<std::uint32_t>(month) << 21) |
         (static_cast<std::uint32_t>(day) << 16) | (static_cast<std::uint32_t>(hour) << 11) |
         (static_cast<std::uint32_t>(minute) << 5) | (static_cast<std::uint32_t>(second) >> 1);
}

DosDateTime unixtodos(std::time_t t) {
  // Two-second resolution: round odd seconds up, never down, so a stored
  // time is never older than the file.
  t = (t + 1) & ~static_cast<std::time_t>(1);
  struct tm local;
  // The conversion fails when the year does not fit struct tm; the current time, rounded the same
  // way, then stands in for it.
  if (localtime_r(&t, &local) == nullptr) {
    std::time_t now = std::time(nullptr);
    now = (now + 1) & ~static_cast<std::time_t>(1);
    if (localtime_r(&now, &local) == nullptr) return DOSTIME_MINIMUM;
  }
  // struct tm counts years from 1900 and months from 0, while makedostime takes calendar numbers.
  return makedostime(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                     local.tm_min, local.tm_sec);
}

// Undoes makedostime field by field. mktime normalizes fields out of range instead of rejecting
// them, so a zero month or day moves the date back: d = 0 comes out as 30 November 1979, local
// time.
std::time_t dostounix(DosDateTime d) {
  struct tm local = {};
  local.tm_isdst = -1;  // let the conversion decide
  local.tm_sec = 2 * static_cast<int>(d & 31);
  local.tm_min = static_cast<int>((d >> 5) & 63);
  local.tm_hour = static_cast<int>((d >> 11) & 31);
  local.tm_mday = static_cast<int>((d >> 16) & 31);
  local.tm_mon = static_cast<int>((d >> 21) & 15) - 1;
  // The packed year counts from 1980 and tm_year from 1900, hence 80: a stored 44 becomes 124, the
  // year 2024.
  local.tm_year = static_cast<int>(d >> 25) + 80;
  return std::mktime(&local);
}

// The file type is a multi-bit field, not a flag, so it is masked out whole and compared for
// equality.
int islinkattr(std::uint32_t attributes) {
  return ((attributes >> 16) & UNIX_IFMT) == UNIX_IFLNK ? 1 : 0;
}

namespace {

std::uint32_t attributeword(const struct stat& s) {
  // The mode goes in the upper half, where islinkattr looks for it; the DOS bits below are derived
  // from the same mode.
  std::uint32_t a = static_cast<std::uint32_t>(s.st_mode & 0xFFFF) << 16;
  if ((s.st_mode & S_IWUSR) == 0) a |= DOSATTR_READONLY;
  if (S_ISDIR(s.st_mode)) a |= DOSATTR_DIRECTORY;
  return a;
}

FileTimes timesof(const struct stat& s) {
  FileTimes t;
  t.atime = static_cast<std::int64_t>(s.st_atime);
  t.mtime = static_cast<std::int64_t>(s.st_mtime);
  // The inode change time that stat reports is not used.
  t.ctime = t.mtime;
  return t;
}

// Whether a time can stand in a universal-time block (signed 32 bits).
bool fitsblock(std::int64_t t) { return t >= INT32_MIN && t <= INT32_MAX; }

// stat or, with storesymlinks, lstat of name without one trailing "/".
bool lookup(const ArchiverState& st, const char* name, struct stat& s) {
  std::string path(name);
  // With the slash left on, lstat would follow a link to a directory instead of examining the link
  // itself. The size test keeps the root "/" from becoming an empty name.
  if (path.size() > 1 && path.back() == '/') path.pop_back();
  int r = st.options.storesymlinks ? lstat(path.c_str(), &s) : stat(path.c_str(), &s);
  return r == 0;
}

}  // namespace

DosDateTime filestamp(ArchiverState& st, const char* name, std::uint32_t* attributes,
                      std::int64_t* size, FileTimes* times) {
  // For callers that have no use for the stat result; it is dropped on return.
  struct stat s;
  return filestamp(st, name, attributes, size, times, s);
}

DosDateTime filestamp(ArchiverState& st, const char* name, std::uint32_t* attributes,
                      std::int64_t* size, FileTimes* times, struct stat& s) {
  if (name[0] == '-' && name[1] == 0) {
    if (fstat(0, &s) != 0) error(st, "fstat(stdin)");
  } else if (!lookup(st, name, s)) {
    return 0;
  }
  if (attributes != nullptr) *attributes = attributeword(s);
  if (size != nullptr) *size = S_ISREG(s.st_mode) ? static_cast<std::int64_t>(s.st_size) : -1;
  if (times != nullptr) *times = timesof(s);
  // This is the file's own time; the source date limit of storedtime is not applied here.
  return unixtodos(s.st_mtime);
}

std::int64_t storedtime(const ArchiverState& st, std::int64_t mtime) {
  const std::optional<std::int64_t>& clamp = st.options.sourcedate;
  // With a source date of 1000, an mtime of 1500 gives 1000 and one of 700 stays 700. Without a
  // source date every mtime passes through.
  return clamp && mtime > *clamp ? *clamp : mtime;
}

ExtraLengths buildextras(const FileTimes& times, unsigned uid, unsigned gid,
                         std::span<unsigned char, LOCAL_EXTRA_SIZE> local,
                         std::span<unsigned char, CENTRAL_EXTRA_SIZE> central, bool reproducible) {
  UniversalTime ut;
  // These tests must go with the narrowing casts below: a time that does not fit is cut by its
  // cast, and only the cleared flag keeps it out of the block.
  ut.havemtime = fitsblock(times.mtime);
  ut.haveatime = !reproducible && fitsblock(times.atime);
  ut.flags = (ut.havemtime ? UT_MTIME : 0) | (ut.haveatime ? UT_ATIME : 0);
  ut.mtime = static_cast<std::int32_t>(times.mtime);
  ut.atime = static_cast<std::int32_t>(times.atime);
  const auto owner = [&](bool withids, std::span<unsigned char> out) {
    // The owner block holds 16-bit ids, so larger ones lose their upper bits: 70000 is stored as
    // 4464.
    return encodeunixowner(withids, static_cast<std::uint16_t>(uid), static_cast<std::uint16_t>(gid), out);
  };
  ExtraLengths lengths;
  if (ut.flags != 0) lengths.local = encodeuniversaltime(ut, false, local);
  // The owner block starts where the time block ended, or at 0 when there was none. At most that
  // is 13 + 8 = 21 bytes here and 9 + 4 = 13 in the central copy, exactly the buffer sizes.
  if (!reproducible) lengths.local += owner(true, local.subspan(lengths.local));

  // The central copy keeps the local flags byte but holds only the
  // modification time, and an empty owner block.
  if (ut.flags != 0) lengths.central = encodeuniversaltime(ut, true, central);
  if (!reproducible) lengths.central += owner(false, central.subspan(lengths.central));
  return lengths;
}

int makeextras(ArchiverState& st, ArchiveEntry& entry, const std::int64_t* accessed) {
  struct stat s;
  if (!lookup(st, entry.diskname.c_str(), s)) return AR_CANTOPEN;
  return makeextras(st, entry, s, accessed);
}

int makeextras(ArchiverState& st, ArchiveEntry& entry, const struct stat& s, const std::int64_t* accessed) {
  unsigned char local[LOCAL_EXTRA_SIZE];
  unsigned char central[CENTRAL_EXTRA_SIZE];
  FileTimes times = timesof(s);
  if (accessed != nullptr) times.atime = *accessed;
  // Clamped before the blocks are built, so both copies carry the same limited time.
  times.mtime = storedtime(st, times.mtime);
  const ExtraLengths n = buildextras(times, static_cast<unsigned>(s.st_uid), static_cast<unsigned>(s.st_gid),
                                     local, central, st.options.sourcedate.has_value());
  try {
    entry.locextra.assign(reinterpret_cast<const char*>(local), n.local);
    entry.cenextra.assign(reinterpret_cast<const char*>(central), n.central);
  } catch (const std::bad_alloc&) {
    return AR_NOMEMORY;
  }
  // The two fields now differ in content, so entrytimes may consult the central one on its own.
  entry.sharedextra = false;
  entry.locextralen = static_cast<std::uint16_t>(n.local);
  entry.cenextralen = static_cast<std::uint16_t>(n.central);
  return 0;
}

namespace {

// A universal-time block replaces what earlier blocks said: its flags byte
// stands, less the flags of times whose bytes are missing (and, in the
// central form, of the times that only the local block carries).
unsigned takeuniversaltime(std::span<const unsigned char> data, bool central, FileTimes& out) {
  UniversalTime ut;
  if (!decodeuniversaltime(data, central, ut)) return 0;
  // Starts from the raw byte so that its other bits survive. A central block with flags 7 that
  // holds just the modification time returns 1.
  unsigned flags = ut.flags;
  if (ut.havemtime) out.mtime = ut.mtime;
  if (ut.haveatime) out.atime = ut.atime;
  if (ut.havectime) out.ctime = ut.ctime;
  if (!ut.havemtime) flags &= ~UT_MTIME;
  if (central || !ut.haveatime) flags &= ~UT_ATIME;
  if (central || !ut.havectime) flags &= ~UT_CTIME;
  return flags;
}

}  // namespace

unsigned scanextras(std::span<const unsigned char> field, bool central, FileTimes* times) {
  if (field.data() == nullptr || field.size() < EXTRA_HEADER_SIZE) return 0;
  FileTimes scratch;
  // With a null times the loop still needs somewhere to write, so the values land in scratch and
  // are dropped.
  FileTimes& out = times != nullptr ? *times : scratch;

  unsigned flags = 0;
  bool sawnew = false;  // a universal-time or owner block was seen
  ExtraBlock block;
  while (nextextrablock(field, block)) {
    switch (block.blockid) {
      case EXTRA_UNIVERSALTIME:
        sawnew = true;
        // Assigned, not merged: flags from an older Unix block, or from an earlier universal-time
        // block, no longer count.
        flags = takeuniversaltime(block.data, central, out);
        break;
      case EXTRA_UNIXOWNER:
        // An owner block cancels flags set by an older Unix block before it, but not those of a
        // universal-time block. Values already written to out stay there, so callers must go by
        // the returned flags.
        if (!sawnew) flags = 0;
        sawnew = true;
        break;
      case EXTRA_OLDUNIX: {
        OldUnixBlock old;
        // The old block counts only while no newer kind has come before it.
        if (sawnew || !decodeoldunix(block.data, old)) break;
        out.atime = old.atime;
        out.mtime = old.mtime;
        flags |= UT_MTIME | UT_ATIME;
        break;
      }
      default:
        break;
    }
  }
  return flags;
}

unsigned entrytimes(const ArchiveEntry& entry, FileTimes* times) {
  auto bytes = [](const std::string& s) {
    return std::span<const unsigned char>(reinterpret_cast<const unsigned char*>(s.data()), s.size());
  };
  // The local field comes first because it can also carry access and change times; the central one
  // is tried only when this reports no flags.
  unsigned flags = scanextras(bytes(entry.locextra), false, times);
  if (flags == 0 && !entry.sharedextra && !entry.cenextra.empty())
    flags = scanextras(bytes(entry.cenextra), true, times);
  return flags;
}

void setfiletime(const char* path, DosDateTime d) {
  std::time_t t = dostounix(d);
  struct timespec both[2];
  both[0].tv_sec = t;
  both[0].tv_nsec = 0;
  both[1] = both[0];
  // Passing no flags makes the call follow a symbolic link, so the times go to its target.
  utimensat(AT_FDCWD, path, both, 0);
}

}  // namespace arvik
