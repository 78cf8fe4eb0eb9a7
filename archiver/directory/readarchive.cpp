// Reading the existing archive: finding the end record (and the Zip64
// one), the central directory, and the check of each local header.
#include "archiver/directory/readarchive.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <span>
#include <string>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include "archiver/directory/lock.h"
#include "archiver/directory/repair.h"
#include "archiver/errors/messages.h"
#include "common/boundedsum.h"
#include "common/claimedranges.h"
#include "common/printable.h"
#include "common/records.h"
#include "common/zip64.h"
#include "archiver/directory/records.h"
#include "common/utf8.h"

namespace arvik {

std::string toexternal(std::string_view name) { return std::string(name); }

namespace {

constexpr std::size_t searchblock = 4096;

// The status of a read that came up short.
int shortread(std::FILE* f) { return std::ferror(f) ? AR_READFAIL : AR_TRUNCATED; }

bool readexact(std::FILE* f, void* buffer, std::size_t n) {
  return n == 0 || std::fread(buffer, 1, n, f) == n;
}

bool readstring(std::FILE* f, std::string& s, std::size_t n) {
  s.resize(n);
  return readexact(f, s.data(), n);
}

std::span<const unsigned char> asbytes(const std::string& s) {
  return {reinterpret_cast<const unsigned char*>(s.data()), s.size()};
}

// The four bytes at the stream's position as a signature; 0 when they
// cannot be read.
std::uint32_t readsignature(std::FILE* f) {
  unsigned char b[4];
  return readexact(f, b, 4) ? le32(b) : 0;
}

// Position of the last end-record signature, or -1. The file is searched
// backwards in blocks aligned to its end; a signature may run into the
// first bytes of the block after it.
off_t findendsignature(std::FILE* f) {
  if (::fseeko(f, 0, SEEK_END) != 0) return -1;
  off_t size = ::ftello(f);
  if (size < 4) return -1;
  unsigned char buffer[searchblock + 3];
  std::size_t carried = 0;  // bytes of the later block kept behind this one
  for (off_t blockend = size; blockend > 0;) {
    off_t blockstart = blockend > static_cast<off_t>(searchblock)
                           ? blockend - static_cast<off_t>(searchblock)
                           : 0;
    std::size_t length = static_cast<std::size_t>(blockend - blockstart);
    std::memmove(buffer + length, buffer, carried);
    if (::fseeko(f, blockstart, SEEK_SET) != 0 || !readexact(f, buffer, length)) return -1;
    std::size_t have = length + carried;
    for (std::size_t i = length; i-- > 0;) {
      if (i + 4 <= have && le32(buffer + i) == END_SIG) return blockstart + static_cast<off_t>(i);
    }
    carried = std::min<std::size_t>(3, length);
    blockend = blockstart;
  }
  return -1;
}

// Reads of the local headers, which mostly follow each other through the
// file: one window of the file, refilled with pread where a read leaves it,
// so the walk needs no seeks and one system call per window.
class LocalReader {
 public:
  explicit LocalReader(std::FILE* f) : stream_(f), fd_(::fileno(f)) {}
  LocalReader(const LocalReader&) = delete;
  LocalReader& operator=(const LocalReader&) = delete;

  // Whether n bytes at offset at could be read into out.
  bool read(std::uint64_t at, void* out, std::size_t n);
  bool read(std::uint64_t at, std::string& s, std::size_t n) {
    s.resize(n);
    return read(at, s.data(), n);
  }
  // The status of a read that came up short.
  int shortread() const { return failed_ ? AR_READFAIL : AR_TRUNCATED; }

 private:
  static constexpr std::size_t windowsize = 65536;
  bool fill(std::uint64_t at);

  std::FILE* stream_;
  int fd_;  // -1 for a stream without a descriptor: read through the stream
  std::unique_ptr<unsigned char[]> window_{new (std::nothrow) unsigned char[windowsize]};
  std::uint64_t start_ = 0;  // file offset of window_[0]
  std::size_t length_ = 0;   // bytes held
  bool failed_ = false;
};

bool LocalReader::fill(std::uint64_t at) {
  if (!window_) {
    failed_ = true;
    return false;
  }
  ssize_t got;
  if (fd_ >= 0) {
    do got = ::pread(fd_, window_.get(), windowsize, static_cast<off_t>(at));
    while (got < 0 && errno == EINTR);
  } else if (::fseeko(stream_, static_cast<off_t>(at), SEEK_SET) != 0) {
    got = -1;
  } else {
    got = static_cast<ssize_t>(std::fread(window_.get(), 1, windowsize, stream_));
    if (std::ferror(stream_)) got = -1;
  }
  start_ = at;
  length_ = got > 0 ? static_cast<std::size_t>(got) : 0;
  if (got < 0) failed_ = true;
  return got > 0;
}

bool LocalReader::read(std::uint64_t at, void* out, std::size_t n) {
  auto* to = static_cast<unsigned char*>(out);
  while (n > 0) {
    if (at < start_ || at >= start_ + length_) {
      if (!fill(at)) return false;
    }
    std::size_t inside = static_cast<std::size_t>(at - start_);
    std::size_t part = std::min(n, length_ - inside);
    std::memcpy(to, window_.get() + inside, part);
    to += part;
    at += part;
    n -= part;
  }
  return true;
}

// The directory's extent and entry counts, from the end record and, when
// the archive has them, the Zip64 end record and its locator.
struct DirectoryEnd {
  EndRecord classic;
  bool zip64 = false;
  std::uint64_t diskentries = 0, totalentries = 0;
  std::uint64_t centralsize = 0, centraloffset = 0;
  std::uint32_t thisdisk = 0, centraldisk = 0;
  std::uint64_t position = 0;  // where the directory ends: the first end record
};

bool readzip64endat(std::FILE* f, std::uint64_t at, Zip64EndRecord& z) {
  unsigned char record[ZIP64_END_SIZE];
  return ::fseeko(f, static_cast<off_t>(at), SEEK_SET) == 0 && readexact(f, record, sizeof record) &&
         decodezip64end(record, z);
}

// Looks for the locator right in front of the end record at endpos. The
// Zip64 end record is taken from where the locator puts it, or, in an
// archive with bytes in front that the locator does not count, from
// directly in front of the locator.
void findzip64end(std::FILE* f, off_t endpos, DirectoryEnd& d) {
  if (endpos < static_cast<off_t>(ZIP64_LOCATOR_SIZE + ZIP64_END_SIZE)) return;
  const std::uint64_t locatorat = static_cast<std::uint64_t>(endpos) - ZIP64_LOCATOR_SIZE;
  unsigned char bytes[ZIP64_LOCATOR_SIZE];
  Zip64Locator l;
  if (::fseeko(f, static_cast<off_t>(locatorat), SEEK_SET) != 0 || !readexact(f, bytes, sizeof bytes) ||
      !decodezip64locator(bytes, l))
    return;
  Zip64EndRecord z;
  std::uint64_t at = l.endoffset;
  if (at > locatorat || !readzip64endat(f, at, z)) {
    at = locatorat - ZIP64_END_SIZE;
    if (!readzip64endat(f, at, z)) return;
  }
  d.zip64 = true;
  d.position = at;
  d.diskentries = z.diskentries;
  d.totalentries = z.totalentries;
  d.centralsize = z.centralsize;
  d.centraloffset = z.centraloffset;
  d.thisdisk = z.thisdisk;
  d.centraldisk = z.centraldisk;
}

int readend(std::FILE* f, off_t endpos, DirectoryEnd& d) {
  unsigned char r[END_REST];
  if (::fseeko(f, endpos + 4, SEEK_SET) != 0 || !readexact(f, r, sizeof r)) return shortread(f);
  d.classic = decodeend(r);
  d.position = static_cast<std::uint64_t>(endpos);
  d.diskentries = d.classic.diskentries;
  d.totalentries = d.classic.totalentries;
  d.centralsize = d.classic.centralsize;
  d.centraloffset = d.classic.centraloffset;
  d.thisdisk = d.classic.thisdisk;
  d.centraldisk = d.classic.centraldisk;
  findzip64end(f, endpos, d);
  if (::fseeko(f, endpos + static_cast<off_t>(END_SIZE), SEEK_SET) != 0) return shortread(f);
  return 0;
}

// The 22 bytes from "version needed" to "uncompressed size", which local
// and central headers share, so that the two can be compared byte by byte.
// Sizes past the 32-bit fields show as the marker. Only the flags a local
// header may carry compare: a central header marks a UTF-8 entry comment
// the local header never carries.
constexpr std::size_t COMPARED_OFFSET = 4;                      // behind the signature
constexpr std::size_t COMPARED_SIZE = LOCAL_REST - 2 * 2;       // less the two lengths
constexpr std::uint16_t FLAGS_COMPARED = 0x1FFF & ~FLAG_UTF8;  // the low thirteen bits
struct Comparable {
  unsigned char bytes[COMPARED_SIZE];
};
Comparable comparable(std::uint16_t needed, std::uint16_t flags, std::uint16_t method,
                      std::uint32_t dostime, std::uint32_t crc, std::uint64_t compsize, std::uint64_t size) {
  auto narrow = [](std::uint64_t v) { return v >= ZIP64_MARK32 ? ZIP64_MARK32 : static_cast<std::uint32_t>(v); };
  LocalHeader h;
  h.needed = needed;
  h.flags = static_cast<std::uint16_t>(flags & FLAGS_COMPARED);
  h.method = method;
  h.dostime = dostime;
  h.crc = crc;
  h.compsize = narrow(compsize);
  h.size = narrow(size);
  unsigned char record[LOCAL_SIZE];
  encodelocal(h, record);
  Comparable c;
  std::memcpy(c.bytes, record + COMPARED_OFFSET, COMPARED_SIZE);
  return c;
}

void warnzip64(ArchiverState& st, Zip64Status z, const char* name) {
  if (z == Zip64Status::missing) warn(st, "Zip64 extra field missing for ", name);
  if (z == Zip64Status::tooshort) warn(st, "Zip64 extra field too short for ", name);
}

bool badzip64(Zip64Status z) { return z == Zip64Status::missing || z == Zip64Status::tooshort; }

// The CRC and sizes from the data descriptor behind the data: 8-byte sizes
// when the local header has a Zip64 block or the sizes need them.
int readdescriptor(ArchiverState& st, LocalReader& in, const ArchiveEntry& e, const char* name,
                   std::uint64_t localcompsize, std::uint32_t& crc, std::uint64_t& compsize, std::uint64_t& size) {
  const std::uint64_t at = boundedsum(e.offset, LOCAL_SIZE, e.namelen, e.locextralen,
                                      localcompsize != 0 ? localcompsize : e.compsize);
  const bool big = e.localzip64 || needszip64sizes(e.size, e.compsize);
  unsigned char d[ZIP64_DESCRIPTOR_SIZE];
  const std::size_t length = descriptorsize(big);
  if (!in.read(at, d, length) || le32(d) != DESCRIPTOR_SIG) {
    warn(st, "extended local header not found for ", name);
    return AR_BADSTRUCT;
  }
  const Zip64Descriptor z = decodeeitherdescriptor(d, big);
  crc = z.crc, compsize = z.compsize, size = z.size;
  return 0;
}

// Reports each byte in which the two headers differ.
void showdifferences(ArchiverState& st, const Comparable& local, const Comparable& central) {
  for (unsigned i = 0; i < sizeof local.bytes; ++i) {
    if (local.bytes[i] == central.bytes[i]) continue;
    char line[80];
    std::snprintf(line, sizeof line, " offset %u--local = %02x, central = %02x", i, local.bytes[i],
                  central.bytes[i]);
    warn(st, line, "");
  }
}

// The local header of the entry, its name (which must be the central
// header's) and its extra field.
int readlocalheader(ArchiverState& st, LocalReader& in, ArchiveEntry& e, const char* name,
                    LocalHeader& h) {
  unsigned char sig[4];
  std::uint64_t at = e.offset;
  if (!in.read(at, sig, 4) || le32(sig) != LOCAL_SIG) {
    warn(st, "local header not found for ", name);
    return AR_BADSTRUCT;
  }
  at += 4;
  unsigned char rest[LOCAL_REST];
  if (!in.read(at, rest, sizeof rest)) return in.shortread();
  at += sizeof rest;
  h = decodelocal(rest);
  e.localflags = h.flags;
  e.locextralen = h.extralen;
  if (h.namelen != e.namelen) {
    warn(st, "name lengths in local and central differ for ", name);
    return AR_BADSTRUCT;
  }
  std::string localname;
  if (!in.read(at, localname, h.namelen)) return in.shortread();
  at += h.namelen;
  if (localname != e.storedname) {
    warn(st, "names in local and central differ for ", name);
    return AR_BADSTRUCT;
  }
  if (!in.read(at, e.locextra, e.locextralen)) return in.shortread();
  e.sharedextra = e.locextralen == e.cenextralen && e.locextra == e.cenextra;
  return 0;
}

// The local header's fields (with the descriptor's CRC and sizes) against
// the central header's; a difference is an error unless -A.
int comparewithcentral(ArchiverState& st, const ArchiveEntry& e, const LocalHeader& h,
                       const char* name, std::uint32_t crc, std::uint64_t compsize,
                       std::uint64_t size) {
  // A local header without a Zip64 block may have been written before it
  // was known that the central header would need one (for sizes given by
  // the descriptor, or an offset past 4 GiB): its lower version is no
  // disagreement.
  const bool laterzip64 = !e.localzip64 && e.needed == VERSION_NEEDED_ZIP64;
  const std::uint16_t needed = laterzip64 && h.needed < e.needed ? e.needed : h.needed;
  const Comparable local = comparable(needed, e.localflags, h.method, h.dostime, crc, compsize, size);
  const Comparable central = comparable(e.needed, e.flags, e.method, e.dostime, e.crc, e.compsize, e.size);
  const bool differ = std::memcmp(local.bytes, central.bytes, sizeof local.bytes) != 0 ||
                      compsize != e.compsize || size != e.size;
  if (!differ) return 0;
  warn(st, "local and central headers differ for ", name);
  if (st.options.showprogress) showdifferences(st, local, central);
  return st.options.adjustoffsets ? 0 : AR_BADSTRUCT;
}

// Reads and checks the local header (and data descriptor) of one entry,
// which must lie within the first filesize bytes.
int checklocal(ArchiverState& st, LocalReader& in, ArchiveEntry& e, std::uint64_t filesize) {
  std::string shown = printable(e.storedname);
  const char* name = shown.c_str();
  LocalHeader h;
  int r = readlocalheader(st, in, e, name, h);
  if (r != 0) return r;

  Zip64Fields sizes{h.size, h.compsize, 0, 0};
  const Zip64Status z = applyzip64(asbytes(e.locextra), sizes, false);
  if (badzip64(z)) {
    warnzip64(st, z, name);
    return AR_BADSTRUCT;
  }
  e.localzip64 = z == Zip64Status::applied;
  // Copying the entry takes this many bytes from its offset on; an entry
  // the file does not hold completely would be copied short.
  if (!fitsin(e.offset, locallength(e), filesize)) {
    warn(st, "entry runs past the end of the zip file: ", name);
    return AR_TRUNCATED;
  }
  std::uint32_t crc = h.crc;
  std::uint64_t compsize = sizes.compsize, size = sizes.size;
  if (e.localflags & FLAG_DESCRIPTOR) {
    r = readdescriptor(st, in, e, name, compsize, crc, compsize, size);
    if (r != 0) return r;
  }
  r = comparewithcentral(st, e, h, name, crc, compsize, size);
  if (r != 0) return r;
  e.displayname = toexternal(e.storedname);
  e.diskname = e.displayname;
  if (st.options.verbosity > 0) entrydiagnostics(st, e);
  return 0;
}

// Reads one central header (after its signature) into a new entry.
int readcentral(ArchiverState& st, std::FILE* f, std::uint64_t correction) {
  DirectoryState& d = st.directory;
  unsigned char rest[CENTRAL_REST];
  if (!readexact(f, rest, sizeof rest)) return shortread(f);
  const CentralHeader h = decodecentral(rest);
  if (h.namelen == 0) {
    char number[32];
    std::snprintf(number, sizeof number, "%lu", static_cast<unsigned long>(d.entrycount + 1));
    warn(st, "zero-length name for entry #", number);
    return AR_BADSTRUCT;
  }
  ArchiveEntry* e = new (std::nothrow) ArchiveEntry;
  if (e == nullptr) return AR_NOMEMORY;
  appendentry(d, e);
  e->madeby = h.madeby;
  e->needed = h.needed;
  e->flags = h.flags;
  e->method = h.method;
  e->dostime = h.dostime;
  e->crc = h.crc;
  e->namelen = h.namelen;
  e->cenextralen = h.extralen;
  e->commentlen = h.commentlen;
  e->intattr = h.intattr;
  e->extattr = h.extattr;
  if (!readstring(f, e->storedname, h.namelen) || !readstring(f, e->cenextra, e->cenextralen) ||
      !readstring(f, e->comment, e->commentlen))
    return shortread(f);
  Zip64Fields values{h.size, h.compsize, h.offset, h.disk};
  const Zip64Status z = applyzip64(asbytes(e->cenextra), values, true);
  if (badzip64(z)) {
    warnzip64(st, z, printable(e->storedname).c_str());
    return AR_BADSTRUCT;
  }
  e->size = values.size;
  e->compsize = values.compsize;
  e->offset = values.offset + correction;
  e->disk = static_cast<std::uint16_t>(values.disk);
  e->displayname = toexternal(e->storedname);
  e->diskname = e->displayname;
  d.preamblesize = std::min(d.preamblesize, e->offset);
  return 0;
}

// A directory that ends early (or is not where the end record puts it)
// would otherwise pass for an archive of fewer entries, and the rewrite
// would silently drop the rest. Either count of the end record will do:
// they differ only in archives that also got the multiple-disk warning.
// Without a Zip64 end record the counts hold only the low 16 bits.
int checkcount(ArchiverState& st, const DirectoryEnd& end) {
  const std::uint64_t count = st.directory.entrycount;
  const std::uint64_t found = end.zip64 ? count : (count & 0xFFFF);
  if (found == end.totalentries || found == end.diskentries) return 0;
  char text[96];
  std::snprintf(text, sizeof text, "central directory has %lu entries, end record says %llu",
                static_cast<unsigned long>(count), static_cast<unsigned long long>(end.totalentries));
  warn(st, text, "");
  return AR_BADSTRUCT;
}

// One entry's bytes in the old archive.
struct LocalRange {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  const ArchiveEntry* entry = nullptr;
};

// The entry a range of the old archive belongs to.
struct LocalOwner {
  const ArchiveEntry* entry = nullptr;
};

constexpr std::size_t overlapsshown = 10;

// Entries whose bytes overlap another's (several central records pointing
// into one local entry) would be copied once each: a small archive could
// grow without bound. Each such entry is named with the one it overlaps;
// 0, AR_BADSTRUCT or AR_NOMEMORY.
int checkoverlaps(ArchiverState& st) {
  const DirectoryState& d = st.directory;
  if (d.entrycount < 2) return 0;
  std::unique_ptr<LocalRange[]> ranges(new (std::nothrow) LocalRange[d.entrycount]);
  if (!ranges) return AR_NOMEMORY;
  std::size_t n = 0;
  for (const ArchiveEntry* e = d.entrylist; e != nullptr && n < d.entrycount; e = e->next)
    ranges[n++] = LocalRange{e->offset, boundedsum(e->offset, locallength(*e)), e};
  std::sort(ranges.get(), ranges.get() + n,
            [](const LocalRange& a, const LocalRange& b) { return a.start < b.start; });
  // Taken in order of their start, an overlapping range joins the one it
  // overlaps, which then stands for the entry that reaches furthest.
  ClaimedRanges<LocalOwner> taken;
  std::size_t found = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const LocalRange& r = ranges[i];
    ClaimedRanges<LocalOwner>::Range* other = taken.claim(r.start, r.end, LocalOwner{r.entry});
    if (other == nullptr) continue;
    if (++found <= overlapsshown) {
      std::string pair = printable(r.entry->storedname) + " overlaps that of " +
                         printable(other->entry->storedname);
      warn(st, "local data of ", pair.c_str());
    }
    taken.join(*other, r.end, LocalOwner{r.entry});
  }
  if (found == 0) return 0;
  if (found > overlapsshown) {
    char more[64];
    std::snprintf(more, sizeof more, "%lu more overlapping entries",
                  static_cast<unsigned long>(found - overlapsshown));
    warn(st, more, "");
  }
  warn(st, "entries share data; -F or -FF rebuilds the archive from its local entries", "");
  return AR_BADSTRUCT;
}

}  // namespace

int namecompare(const char* a, const char* b) {
  const auto* x = reinterpret_cast<const unsigned char*>(a);
  const auto* y = reinterpret_cast<const unsigned char*>(b);
  while (*x != 0 && *x == *y) ++x, ++y;
  return static_cast<int>(*x) - static_cast<int>(*y);
}

int readdirectory(ArchiverState& st, std::FILE* f) {
  DirectoryState& d = st.directory;
  off_t endpos = findendsignature(f);
  if (endpos < 0) {
    warn(st, "missing end signature--probably not a zip file (did you", "");
    warn(st, "remember to use binary mode when you transferred it?)", "");
    return AR_BADSTRUCT;
  }
  DirectoryEnd end;
  int r = readend(f, endpos, end);
  if (r != 0) return r;
  if (end.thisdisk != 0 || end.centraldisk != 0 || end.diskentries != end.totalentries)
    warn(st, "multiple disk information ignored", "");
  if (!readstring(f, d.archivecomment, end.classic.commentlen)) return shortread(f);
  d.archivecommentlength = end.classic.commentlen;

  // The directory is found from where its end really is, so that bytes in
  // front of the archive do not misplace it.
  if (end.centralsize > end.position) {
    errno = EINVAL;
    systemerror("fseek");
    return AR_BADSTRUCT;
  }
  d.oldcentraloffset = end.position - end.centralsize;
  const std::uint64_t correction = st.options.adjustoffsets ? d.oldcentraloffset - end.centraloffset : 0;
  if (::fseeko(f, static_cast<off_t>(d.oldcentraloffset), SEEK_SET) != 0) {
    systemerror("fseek");
    return AR_BADSTRUCT;
  }
  d.preamblesize = end.position;

  while (readsignature(f) == CENTRAL_SIG) {
    r = readcentral(st, f, correction);
    if (r != 0) return r;
  }
  r = checkcount(st, end);
  if (r != 0) return r;

  struct stat info;
  std::uint64_t filesize = ::fstat(fileno(f), &info) == 0 ? static_cast<std::uint64_t>(info.st_size)
                                                          : static_cast<std::uint64_t>(endpos);
  LocalReader locals(f);
  for (ArchiveEntry* e = d.entrylist; e != nullptr; e = e->next) {
    r = checklocal(st, locals, *e, filesize);
    if (r != 0) return r;
  }
  r = checkoverlaps(st);
  if (r != 0) return r;

  if (d.preamblesize != 0 && st.options.showprogress)
    std::fprintf(st.run.messagestream, "%s: %s a preamble of %llu bytes\n",
                 st.options.archivename.c_str(),
                 st.options.adjustoffsets ? "adjusting offsets for" : "found",
                 static_cast<unsigned long long>(d.preamblesize));
  return 0;
}

int readarchive(ArchiverState& st) {
  DirectoryState& d = st.directory;
  while (d.entrylist != nullptr) removeentry(d, &d.entrylist);
  d.entrycount = 0;
  d.oldentrycount = 0;
  d.preamblesize = 0;
  d.archivecomment.clear();
  d.archivecommentlength = 0;

  const std::string& name = st.options.archivename;
  if (name.empty() || name == "-") return 0;
  lockarchive(st);
  // Opened without blocking and read only when it is a regular file: a FIFO
  // or device named as the archive must not stall the program or have its
  // data consumed; like a file that cannot be read, it counts as new.
  int fd = ::open(name.c_str(), O_RDONLY | O_NONBLOCK);
  if (fd < 0) return 0;
  struct stat info;
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return 0;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  std::FILE* f = ::fdopen(fd, "rb");
  if (f == nullptr) {
    ::close(fd);
    return 0;
  }
  int r = st.options.repairlevel != 0 && !st.options.adjustoffsets ? repairscan(st, f)
                                                                    : readdirectory(st, f);
  std::fclose(f);
  d.oldentrycount = d.entrycount;

  if (d.entrycount != 0) {
    delete[] d.sortedentries;
    d.sortedentries = new (std::nothrow) ArchiveEntry*[d.entrycount];
    if (d.sortedentries == nullptr) return AR_NOMEMORY;
    std::size_t n = 0;
    for (ArchiveEntry* e = d.entrylist; e != nullptr; e = e->next) d.sortedentries[n++] = e;
    std::sort(d.sortedentries, d.sortedentries + n, [](const ArchiveEntry* a, const ArchiveEntry* b) {
      return namecompare(a->storedname.c_str(), b->storedname.c_str()) < 0;
    });
  }
  return r;
}

ArchiveEntry* findentry(const ArchiverState& st, const char* name) {
  const DirectoryState& d = st.directory;
  if (d.entrycount == 0 || d.sortedentries == nullptr) return nullptr;
  std::size_t low = 0, high = d.entrycount;
  while (low < high) {
    std::size_t mid = low + (high - low) / 2;
    int c = namecompare(name, d.sortedentries[mid]->displayname.c_str());
    if (c == 0) return d.sortedentries[mid];
    if (c < 0)
      high = mid;
    else
      low = mid + 1;
  }
  return nullptr;
}

void entrydiagnostics(ArchiverState& st, const ArchiveEntry& e) {
  std::string printed = printable(e.displayname);
  const char* shown = printed.c_str();
  char text[128];
  const VersionField madeby{e.madeby}, needed{e.needed};
  unsigned host = madeby.host(), made = madeby.version();
  if (host >= HOST_COUNT) {
    std::snprintf(text, sizeof text, "made by version %d.%d on system type %d: ", made / 10,
                  made % 10, host);
    warn(st, text, shown);
  }
  if (e.needed != VERSION_STORED && e.needed != VERSION_STORED + 1 && e.needed != VERSION_DEFLATED) {
    unsigned low = needed.version();
    std::snprintf(text, sizeof text, "needs ravlin %d.%d on system type %d: ", low / 10,
                  low % 10, needed.host());
    warn(st, text, shown);
  }
  if ((e.localflags ^ e.flags) & ~FLAG_UTF8) {
    std::snprintf(text, sizeof text, "local flags = 0x%04x, central = 0x%04x: ", e.localflags,
                  e.flags);
    warn(st, text, shown);
  } else if (e.flags & ~(0xFu | FLAG_UTF8)) {
    std::snprintf(text, sizeof text, "undefined bits used in flags = 0x%04x: ", e.flags);
    warn(st, text, shown);
  }
  if (e.method > METHOD_DEFLATED) {
    std::snprintf(text, sizeof text, "unknown compression method %u: ", e.method);
    warn(st, text, shown);
  }
  if (e.disk != 0) {
    std::snprintf(text, sizeof text, "starts on disk %u: ", e.disk);
    warn(st, text, shown);
  }
  if (e.intattr > 2) {
    std::snprintf(text, sizeof text, "unknown internal attributes = 0x%04x: ", e.intattr);
    warn(st, text, shown);
  }
  if (!st.options.showprogress) return;
  bool haslocal = e.locextralen != 0, hascentral = e.cenextralen != 0;
  if (haslocal && hascentral && !e.sharedextra) {
    std::snprintf(text, sizeof text, "local extra (%ld bytes) != central extra (%ld bytes): ",
                  static_cast<long>(e.locextralen), static_cast<long>(e.cenextralen));
    errorline("\tarvik info: %s%s\n", text, shown);
  } else if (haslocal || hascentral) {
    const char* which = e.sharedextra ? "" : haslocal ? "local " : "central ";
    errorline("arvik info: %s has %ld bytes of %sextra data\n", shown,
              static_cast<long>(haslocal ? e.locextralen : e.cenextralen), which);
  }
}

}  // namespace arvik
