#include "archiver/directory/readarchive.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include "archiver/collect/names.h"
#include "archiver/directory/lock.h"
#include "archiver/directory/records.h"
#include "archiver/directory/repair.h"
#include "archiver/front/errors.h"
#include "common/printable.h"
#include "common/records.h"

namespace arvik {

namespace {

constexpr std::size_t searchblock = 4096;

std::uint16_t get16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
std::uint32_t get32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
void set16(unsigned char* p, std::uint32_t v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
}
void set32(unsigned char* p, std::uint32_t v) {
  set16(p, v);
  set16(p + 2, v >> 16);
}

constexpr unsigned char endsig[4] = {0x50, 0x4B, 0x05, 0x06};
constexpr unsigned char centralsig[4] = {0x50, 0x4B, 0x01, 0x02};
constexpr unsigned char localsig[4] = {0x50, 0x4B, 0x03, 0x04};
constexpr unsigned char descriptorsig[4] = {0x50, 0x4B, 0x07, 0x08};

// The status of a read that came up short.
int shortread(std::FILE* f) { return std::ferror(f) ? AR_READFAIL : AR_TRUNCATED; }

bool readexact(std::FILE* f, void* buffer, std::size_t n) {
  return n == 0 || std::fread(buffer, 1, n, f) == n;
}

bool readstring(std::FILE* f, std::string& s, std::size_t n) {
  s.resize(n);
  return readexact(f, s.data(), n);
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
      if (i + 4 <= have && std::memcmp(buffer + i, endsig, 4) == 0) return blockstart + static_cast<off_t>(i);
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

// The 22 bytes from "version needed" to "uncompressed size" as a central
// header has them, so that local and central can be compared byte by byte.
void comparable(unsigned char out[22], std::uint16_t needed, std::uint16_t flags,
                std::uint16_t method, std::uint32_t dostime, std::uint32_t crc,
                std::uint32_t compsize, std::uint32_t size) {
  set16(out, needed);
  set16(out + 2, flags & 0x1FFFu);
  set16(out + 4, method);
  set32(out + 6, dostime);
  set32(out + 10, crc);
  set32(out + 14, compsize);
  set32(out + 18, size);
}

// Reads and checks the local header (and data descriptor) of one entry,
// which must lie within the first filesize bytes.
int checklocal(ArchiverState& st, LocalReader& in, ArchiveEntry& e, std::uint64_t filesize) {
  std::string shown = printable(e.storedname);
  const char* name = shown.c_str();
  unsigned char sig[4];
  std::uint64_t at = e.offset;
  if (!in.read(at, sig, 4) || std::memcmp(sig, localsig, 4) != 0) {
    warn(st, "local header not found for ", name);
    return AR_BADSTRUCT;
  }
  at += 4;
  unsigned char h[LOCAL_REST];
  if (!in.read(at, h, sizeof h)) return in.shortread();
  at += sizeof h;
  std::uint16_t needed = get16(h);
  e.localflags = get16(h + 2);
  std::uint16_t method = get16(h + 4);
  std::uint32_t dostime = get32(h + 6);
  std::uint32_t crc = get32(h + 10);
  std::uint32_t compsize = get32(h + 14);
  std::uint32_t size = get32(h + 18);
  std::uint16_t namelen = get16(h + 22);
  e.locextralen = get16(h + 24);
  if (namelen != e.namelen) {
    warn(st, "name lengths in local and central differ for ", name);
    return AR_BADSTRUCT;
  }
  std::string localname;
  if (!in.read(at, localname, namelen)) return in.shortread();
  at += namelen;
  if (localname != e.storedname) {
    warn(st, "names in local and central differ for ", name);
    return AR_BADSTRUCT;
  }
  if (!in.read(at, e.locextra, e.locextralen)) return in.shortread();
  e.sharedextra = e.locextralen == e.cenextralen && e.locextra == e.cenextra;
  // Copying the entry takes this many bytes from its offset on; an entry
  // the file does not hold completely would be copied short.
  if (e.offset + locallength(e) > filesize) {
    warn(st, "entry runs past the end of the zip file: ", name);
    return AR_TRUNCATED;
  }

  if (e.localflags & FLAG_DESCRIPTOR) {
    std::uint64_t descriptor = static_cast<std::uint64_t>(e.offset) + 30 + namelen +
                               e.locextralen + (compsize != 0 ? compsize : e.compsize);
    unsigned char d[DESCRIPTOR_SIZE];
    if (!in.read(descriptor, d, sizeof d) || std::memcmp(d, descriptorsig, 4) != 0) {
      warn(st, "extended local header not found for ", name);
      return AR_BADSTRUCT;
    }
    crc = get32(d + 4);
    compsize = get32(d + 8);
    size = get32(d + 12);
  }

  unsigned char local[22], central[22];
  comparable(local, needed, e.localflags, method, dostime, crc, compsize, size);
  comparable(central, e.needed, e.flags, e.method, e.dostime, e.crc, e.compsize, e.size);
  if (std::memcmp(local, central, sizeof local) != 0) {
    warn(st, "local and central headers differ for ", name);
    if (st.options.showprogress) {
      for (unsigned i = 0; i < sizeof local; ++i) {
        if (local[i] == central[i]) continue;
        char line[80];
        std::snprintf(line, sizeof line, " offset %u--local = %02x, central = %02x", i,
                      local[i], central[i]);
        warn(st, line, "");
      }
    }
    if (!st.options.adjustoffsets) return AR_BADSTRUCT;
  }
  e.displayname = toexternal(e.storedname);
  e.diskname = e.displayname;
  if (st.options.verbosity > 0) entrydiagnostics(st, e);
  return 0;
}

// One entry's bytes in the old archive.
struct LocalRange {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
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
    ranges[n++] = LocalRange{e->offset, e->offset + locallength(*e), e};
  std::sort(ranges.get(), ranges.get() + n,
            [](const LocalRange& a, const LocalRange& b) { return a.start < b.start; });
  std::size_t found = 0;
  const LocalRange* reach = &ranges[0];  // the range that ends furthest so far
  for (std::size_t i = 1; i < n; ++i) {
    if (ranges[i].start < reach->end) {
      if (++found <= overlapsshown) {
        std::string pair = printable(ranges[i].entry->storedname) + " overlaps that of " +
                           printable(reach->entry->storedname);
        warn(st, "local data of ", pair.c_str());
      }
    }
    if (ranges[i].end > reach->end) reach = &ranges[i];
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
  unsigned char r[END_REST];
  if (::fseeko(f, endpos + 4, SEEK_SET) != 0 || !readexact(f, r, sizeof r)) return shortread(f);
  std::uint16_t thisdisk = get16(r), centraldisk = get16(r + 2);
  std::uint16_t diskentries = get16(r + 4), totalentries = get16(r + 6);
  std::uint32_t centralsize = get32(r + 8), centraloffset = get32(r + 12);
  std::uint16_t commentlen = get16(r + 16);
  if (thisdisk != 0 || centraldisk != 0 || diskentries != totalentries)
    warn(st, "multiple disk information ignored", "");
  if (!readstring(f, d.archivecomment, commentlen)) return shortread(f);
  d.archivecommentlength = commentlen;

  // The directory is found from where the end record really is, so that
  // bytes in front of the archive do not misplace it.
  if (static_cast<off_t>(centralsize) > endpos) {
    errno = EINVAL;
    std::perror("fseek");
    return AR_BADSTRUCT;
  }
  d.oldcentraloffset = static_cast<std::uint32_t>(endpos - centralsize);
  std::uint32_t correction = st.options.adjustoffsets ? d.oldcentraloffset - centraloffset : 0;
  if (::fseeko(f, static_cast<off_t>(d.oldcentraloffset), SEEK_SET) != 0) {
    std::perror("fseek");
    return AR_BADSTRUCT;
  }
  d.preamblesize = static_cast<std::uint32_t>(endpos);

  unsigned char sig[4];
  while (readexact(f, sig, 4) && std::memcmp(sig, centralsig, 4) == 0) {
    unsigned char h[CENTRAL_REST];
    if (!readexact(f, h, sizeof h)) return shortread(f);
    std::uint16_t namelen = get16(h + 24);
    if (namelen == 0) {
      char number[32];
      std::snprintf(number, sizeof number, "%lu", static_cast<unsigned long>(d.entrycount + 1));
      warn(st, "zero-length name for entry #", number);
      return AR_BADSTRUCT;
    }
    ArchiveEntry* e = new (std::nothrow) ArchiveEntry;
    if (e == nullptr) return AR_NOMEMORY;
    appendentry(d, e);
    e->madeby = get16(h);
    e->needed = get16(h + 2);
    e->flags = get16(h + 4);
    e->method = get16(h + 6);
    e->dostime = get32(h + 8);
    e->crc = get32(h + 12);
    e->compsize = get32(h + 16);
    e->size = get32(h + 20);
    e->namelen = namelen;
    e->cenextralen = get16(h + 26);
    e->commentlen = get16(h + 28);
    e->disk = get16(h + 30);
    e->intattr = get16(h + 32);
    e->extattr = get32(h + 34);
    e->offset = get32(h + 38) + correction;
    if (!readstring(f, e->storedname, namelen) || !readstring(f, e->cenextra, e->cenextralen) ||
        !readstring(f, e->comment, e->commentlen))
      return shortread(f);
    e->displayname = toexternal(e->storedname);
    e->diskname = e->displayname;
    d.preamblesize = std::min(d.preamblesize, e->offset);
  }

  // A directory that ends early (or is not where the end record puts it)
  // would otherwise pass for an archive of fewer entries, and the rewrite
  // would silently drop the rest. Either count of the end record will do:
  // they differ only in archives that also got the warning above.
  std::uint16_t found = static_cast<std::uint16_t>(d.entrycount);
  if (found != totalentries && found != diskentries) {
    char text[96];
    std::snprintf(text, sizeof text, "central directory has %lu entries, end record says %u",
                  static_cast<unsigned long>(d.entrycount), static_cast<unsigned>(totalentries));
    warn(st, text, "");
    return AR_BADSTRUCT;
  }

  struct stat info;
  std::uint64_t filesize = ::fstat(fileno(f), &info) == 0 ? static_cast<std::uint64_t>(info.st_size)
                                                          : static_cast<std::uint64_t>(endpos);
  LocalReader locals(f);
  for (ArchiveEntry* e = d.entrylist; e != nullptr; e = e->next) {
    int r2 = checklocal(st, locals, *e, filesize);
    if (r2 != 0) return r2;
  }
  int overlap = checkoverlaps(st);
  if (overlap != 0) return overlap;

  if (d.preamblesize != 0 && st.options.showprogress)
    std::fprintf(st.run.messagestream, "%s: %s a preamble of %lu bytes\n",
                 st.options.archivename.c_str(),
                 st.options.adjustoffsets ? "adjusting offsets for" : "found",
                 static_cast<unsigned long>(d.preamblesize));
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
  unsigned host = e.madeby >> 8, made = e.madeby & 0xFFu;
  if (host > 18) {
    std::snprintf(text, sizeof text, "made by version %d.%d on system type %d: ", made / 10,
                  made % 10, host);
    warn(st, text, shown);
  }
  if (e.needed != 10 && e.needed != 11 && e.needed != 20) {
    unsigned low = e.needed & 0xFFu;
    std::snprintf(text, sizeof text, "needs ravlin %d.%d on system type %d: ", low / 10,
                  low % 10, e.needed >> 8);
    warn(st, text, shown);
  }
  if (e.localflags != e.flags) {
    std::snprintf(text, sizeof text, "local flags = 0x%04x, central = 0x%04x: ", e.localflags,
                  e.flags);
    warn(st, text, shown);
  } else if (e.flags & ~0xFu) {
    std::snprintf(text, sizeof text, "undefined bits used in flags = 0x%04x: ", e.flags);
    warn(st, text, shown);
  }
  if (e.method > 8) {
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
    std::fprintf(stderr, "\tarvik info: %s%s\n", text, shown);
  } else if (haslocal || hascentral) {
    const char* which = e.sharedextra ? "" : haslocal ? "local " : "central ";
    std::fprintf(stderr, "arvik info: %s has %ld bytes of %sextra data\n", shown,
                 static_cast<long>(haslocal ? e.locextralen : e.cenextralen), which);
  }
}

}  // namespace arvik
