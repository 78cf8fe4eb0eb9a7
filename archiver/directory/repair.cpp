// The repair scan (-F, -FF): the entry list rebuilt from the local headers,
// each entry's end found by its size, its descriptor or the next record.
#include "archiver/directory/repair.h"

#include <cstdint>
#include <cstring>
#include <new>
#include <span>
#include <string>
#include <sys/stat.h>

#include "archiver/directory/filetimes.h"
#include "archiver/directory/readarchive.h"
#include "archiver/errors/fatal.h"
#include "archiver/errors/messages.h"
#include "common/boundedsum.h"
#include "common/crc32.h"
#include "archiver/directory/records.h"
#include "common/printable.h"
#include "common/records.h"
#include "common/zip64.h"

namespace arvik {

namespace {

enum Wanted : unsigned {
  WANT_LOCAL = 1,
  WANT_CENTRAL = 2,
  WANT_END = 4,
  WANT_DESCRIPTOR = 8,
};

int readfailure(std::FILE* f) { return std::ferror(f) ? AR_READFAIL : AR_TRUNCATED; }

bool readexact(std::FILE* f, unsigned char* buffer, std::size_t n) {
  return std::fread(buffer, 1, n, f) == n;
}

struct Found {
  std::uint32_t signature = 0;  // 0: the input ended first
  std::uint64_t at = 0;         // where the signature starts
  // A data descriptor, when that was found: room for 8-byte sizes.
  unsigned char record[ZIP64_DESCRIPTOR_SIZE] = {};
};

// Reads on from the current position until one of the wanted signatures
// starts; the stream is left just behind it (behind the whole descriptor
// of descriptorsize bytes for a data descriptor). A descriptor whose
// further bytes cannot be read does not count.
Found searchsignature(std::FILE* f, unsigned wanted, std::size_t descriptorsize = DESCRIPTOR_SIZE) {
  Found result;
  off_t start = ftello(f);
  std::uint64_t pos = start < 0 ? 0 : static_cast<std::uint64_t>(start);
  std::uint32_t window = 0;
  int have = 0;
  for (;;) {
    int c = std::getc(f);
    if (c == EOF) return result;
    window = (window >> 8) | (static_cast<std::uint32_t>(c) << 24);
    ++pos;
    if (++have < 4) continue;
    bool match = ((wanted & WANT_LOCAL) && window == LOCAL_SIG) ||
                 ((wanted & WANT_CENTRAL) && window == CENTRAL_SIG) ||
                 ((wanted & WANT_END) && window == END_SIG);
    if (match) {
      result.signature = window;
      result.at = pos - 4;
      return result;
    }
    if ((wanted & WANT_DESCRIPTOR) && window == DESCRIPTOR_SIG) {
      for (int i = 0; i < 4; ++i) result.record[i] = static_cast<unsigned char>(window >> (8 * i));
      if (readexact(f, result.record + 4, descriptorsize - 4)) {
        result.signature = window;
        result.at = pos - 4;
        return result;
      }
      return Found{};
    }
  }
}

// The four bytes at the current position as a signature; 0 at end of input.
std::uint32_t nextsignature(std::FILE* f) {
  unsigned char b[4];
  if (!readexact(f, b, 4)) return 0;
  return le32(b);
}

// Where -FF ends the data of an entry without a descriptor.
struct DataEnd {
  std::uint32_t signature = 0;  // the record that follows; 0: the input ended
  std::uint64_t at = 0;         // where the data end (meaningful with a signature)
  bool checked = false;         // the CRC could be computed (stored, not encrypted)
  bool verified = false;        // and it matched at this end
  bool readerror = false;
};

bool isrecord(std::uint32_t window) { return window == LOCAL_SIG || window == CENTRAL_SIG; }

// The record signature at offset, 0 for none; the stream position is lost.
std::uint32_t signatureat(std::FILE* f, std::uint64_t offset) {
  if (fseeko(f, static_cast<off_t>(offset), SEEK_SET) != 0) return 0;
  std::uint32_t s = nextsignature(f);
  return isrecord(s) ? s : 0;
}

// Stored data that are not encrypted: reads them from datastart with their
// CRC running, and ends them at the first record signature before which
// the CRC matches the header's. At the end of the input, the end the
// header's size gives counts when the CRC matches there. Without a match
// the end stays unverified: the one the size gives when a record follows
// it, else the first signature found.
DataEnd checkedend(std::FILE* f, const ArchiveEntry& e, std::uint64_t datastart, std::uint32_t sizedsig) {
  const std::uint64_t sizedend = boundedsum(datastart, e.compsize);
  DataEnd first;
  std::uint32_t crc = 0, sizedcrc = 0, window = 0;
  bool sizedseen = e.compsize == 0;
  std::uint64_t folded = 0;  // bytes from datastart taken into crc
  int have = 0;
  auto fold = [&](unsigned char b) {
    crc = crcupdate(crc, &b, 1);
    if (datastart + ++folded == sizedend) {
      sizedcrc = crc;
      sizedseen = true;
    }
  };
  if (fseeko(f, static_cast<off_t>(datastart), SEEK_SET) != 0) return DataEnd{.readerror = true};
  for (int c; (c = std::getc(f)) != EOF;) {
    if (have == 4) fold(static_cast<unsigned char>(window));
    window = (window >> 8) | (static_cast<std::uint32_t>(c) << 24);
    if (have < 4) ++have;
    if (have < 4 || !isrecord(window)) continue;
    std::uint64_t at = datastart + folded;
    if (crc == e.crc) return DataEnd{window, at, true, true, false};
    if (!first.signature) first = DataEnd{window, at, true, false, false};
  }
  if (std::ferror(f)) return DataEnd{.readerror = true};
  for (; have > 0; --have, window >>= 8) fold(static_cast<unsigned char>(window));
  if (sizedseen && sizedcrc == e.crc) return DataEnd{0, sizedend, true, true, false};
  if (sizedsig) return DataEnd{sizedsig, sizedend, true, false, false};
  if (first.signature) return first;
  return DataEnd{0, 0, true, false, false};
}

// -FF: a record that follows the data exactly where the header's size puts
// its end is preferred to record signatures inside the data (a stored zip
// file holds many); data whose CRC can be computed are checked against
// each candidate end in turn. The stream is left behind the signature of
// the record found.
DataEnd findend(std::FILE* f, const ArchiveEntry& e, std::uint64_t datastart, std::uint64_t filesize) {
  const std::uint64_t sizedend = boundedsum(datastart, e.compsize);
  std::uint32_t sizedsig = fitsin(sizedend, 4, filesize) ? signatureat(f, sizedend) : 0;
  DataEnd end;
  if (e.method == METHOD_STORED && !(e.localflags & FLAG_ENCRYPTED)) {
    end = checkedend(f, e, datastart, sizedsig);
  } else if (sizedsig) {
    end = DataEnd{sizedsig, sizedend, false, false, false};
  } else {
    if (fseeko(f, static_cast<off_t>(datastart), SEEK_SET) != 0) return DataEnd{.readerror = true};
    Found next = searchsignature(f, WANT_LOCAL | WANT_CENTRAL);
    if (!next.signature && std::ferror(f)) return DataEnd{.readerror = true};
    end = DataEnd{next.signature, next.at, false, false, false};
  }
  if (end.signature && !end.readerror && fseeko(f, static_cast<off_t>(end.at + 4), SEEK_SET) != 0)
    end.readerror = true;
  return end;
}

// -FF leaves out an entry whose data the file does not hold completely,
// and says so.
void leftout(ArchiverState& st, ArchiveEntry* e) {
  if (st.options.repairlevel >= 2) {
    warn(st, "entry cut short, left out: ", printable(e->displayname).c_str());
    st.directory.repairlosses = true;
  }
  delete e;
}

// The sizes of a local header's Zip64 block replace the marked fields.
void applylocalzip64(ArchiveEntry& e) {
  Zip64Fields sizes{e.size, e.compsize, 0, 0};
  std::span<const unsigned char> extra(reinterpret_cast<const unsigned char*>(e.locextra.data()), e.locextra.size());
  if (applyzip64(extra, sizes, false) != Zip64Status::applied) return;
  e.localzip64 = true;
  e.size = sizes.size;
  e.compsize = sizes.compsize;
}

// Whether a descriptor found behind data that began at datastart gives
// their length. A local header with a Zip64 block (big set) has one with
// 8-byte sizes. Without one the descriptor has 4-byte sizes, unless the
// sizes outgrew them: the form whose end is followed by a header counts,
// and big is set for the 8-byte one. The stream is left behind the
// descriptor.
bool descriptorleadsback(std::FILE* f, Found& found, std::uint64_t datastart, bool& big) {
  const std::uint64_t distance = found.at - datastart;
  auto leadsback = [&](bool wide) {
    return decodeeitherdescriptor(found.record, wide).compsize == distance;
  };
  if (big) return leadsback(true);
  unsigned char after[12] = {};
  const std::size_t got = std::fread(after, 1, sizeof after, f);
  auto headerat = [&](std::size_t i) { return got >= i + 4 && isrecord(le32(after + i)); };
  std::memcpy(found.record + DESCRIPTOR_SIZE, after, ZIP64_DESCRIPTOR_SIZE - DESCRIPTOR_SIZE);
  const bool narrow = leadsback(false);
  const bool wide = leadsback(true) && headerat(ZIP64_DESCRIPTOR_SIZE - DESCRIPTOR_SIZE);
  big = wide && !(narrow && headerat(0));
  const std::uint64_t end = found.at + (big ? ZIP64_DESCRIPTOR_SIZE : DESCRIPTOR_SIZE);
  if (fseeko(f, static_cast<off_t>(end), SEEK_SET) != 0) return false;
  return big || narrow;
}

// What the walk over the local headers carries from entry to entry.
struct Scan {
  std::uint64_t filesize = 0;     // UINT64_MAX when it cannot be known
  std::uint32_t archiveattr = 0;  // the archive's own attributes, for every entry
  std::FILE* msg = nullptr;       // where progress lines go
  bool full = false;              // -FF
  std::uint64_t position = 0;     // where the next record starts
  std::uint32_t signature = 0;    // that record's signature, 0 for none
};

// Rebuilt entries take the archive file's own attributes; a directory entry
// gets them as a directory's: its type, search wherever reading is allowed,
// and the MS-DOS directory bit.
constexpr std::uint32_t MODE_SHIFT = 16;
constexpr std::uint32_t PERMISSION_MASK = 0777;
constexpr std::uint32_t READ_BITS = 0444;
constexpr unsigned READ_TO_SEARCH = 2;

std::uint32_t directoryattributes(std::uint32_t fileattributes) {
  std::uint32_t permissions = (fileattributes >> MODE_SHIFT) & PERMISSION_MASK;
  permissions |= (permissions & READ_BITS) >> READ_TO_SEARCH;
  const std::uint32_t mode = static_cast<std::uint32_t>(S_IFDIR) | permissions;
  return (mode << MODE_SHIFT) | (fileattributes & 0xFF) | DOSATTR_DIRECTORY;
}

// An entry's scan ran into the end of the file: the walk stops there and
// the archive counts as cut short.
constexpr int SCAN_CUT = -1;

// The local header whose signature was just read, with its name and
// extra field, as a new entry: AR_SUCCESS, SCAN_CUT, AR_NOMEMORY,
// AR_READFAIL, or AR_BADSTRUCT for an empty name (the entry appended).
int readlocalentry(ArchiverState& st, std::FILE* f, const Scan& scan, ArchiveEntry*& out) {
  const OptionsState& o = st.options;
  DirectoryState& d = st.directory;
  unsigned char h[LOCAL_REST];
  if (!readexact(f, h, sizeof h)) return SCAN_CUT;
  ArchiveEntry* e = new (std::nothrow) ArchiveEntry;
  if (!e) return AR_NOMEMORY;
  const LocalHeader local = decodelocal(h);
  e->needed = local.needed;
  e->flags = e->localflags = local.flags;
  e->method = local.method;
  e->dostime = local.dostime;
  e->crc = local.crc;
  e->compsize = local.compsize;
  e->size = local.size;
  e->namelen = local.namelen;
  e->locextralen = local.extralen;
  e->cenextralen = e->locextralen;
  e->madeby = madebyword(o.msdosnames);
  e->extattr = o.msdosnames ? (scan.archiveattr & 0xFF) : scan.archiveattr;
  if (e->namelen == 0) {
    appendentry(d, e);
    char number[32];
    std::snprintf(number, sizeof number, "%lu", static_cast<unsigned long>(d.entrycount));
    warn(st, "zero-length name for entry #", number);
    return AR_BADSTRUCT;
  }
  e->storedname.resize(e->namelen);
  e->locextra.resize(e->locextralen);
  if (!readexact(f, reinterpret_cast<unsigned char*>(e->storedname.data()), e->namelen) ||
      (e->locextralen &&
       !readexact(f, reinterpret_cast<unsigned char*>(e->locextra.data()), e->locextralen))) {
    delete e;
    if (std::ferror(f)) return AR_READFAIL;
    // Cut inside the header: not an entry.
    return SCAN_CUT;
  }
  if (e->storedname.back() == '/') {
    const std::uint32_t attributes = directoryattributes(scan.archiveattr);
    e->extattr = o.msdosnames ? (attributes & 0xFF) : attributes;
  }
  e->cenextra = e->locextra;
  e->sharedextra = true;
  applylocalzip64(*e);
  e->displayname = toexternal(e->storedname);
  e->diskname = e->displayname;
  out = e;
  return AR_SUCCESS;
}

// -F: trusts the local compressed size and moves the stream behind the
// data it gives (skipped the bytes passed over). Deletes the entry when
// it fails.
int skipdata(std::FILE* f, ArchiveEntry* e, std::uint64_t datastart, const Scan& scan,
             std::uint64_t& skipped) {
  skipped = 0;
  if (scan.full || e->compsize == 0) return AR_SUCCESS;
  skipped = e->compsize;
  if (!fitsin(datastart, skipped, scan.filesize)) {
    delete e;
    return SCAN_CUT;
  }
  if (fseeko(f, static_cast<off_t>(datastart + skipped), SEEK_SET) != 0) {
    delete e;
    return readfailure(f);
  }
  return AR_SUCCESS;
}

// The data descriptor of an entry whose data were skipped: right behind
// them, or AR_BADSTRUCT (the entry appended).
int descriptorbehind(ArchiverState& st, std::FILE* f, ArchiveEntry* e, const Scan& scan,
                     unsigned char* record, std::size_t size) {
  if (!fitsin(scan.position, size, scan.filesize)) {
    // The file ends inside the descriptor.
    delete e;
    return SCAN_CUT;
  }
  if (!readexact(f, record, size) || le32(record) != DESCRIPTOR_SIG) {
    appendentry(st.directory, e);
    warn(st, "extended local header not found for ", printable(e->displayname).c_str());
    return AR_BADSTRUCT;
  }
  return AR_SUCCESS;
}

// The first data descriptor whose compressed size leads from the data's
// start to the descriptor itself; the same bytes inside the data are passed
// over. Sets big for one with 8-byte sizes and length to the data's.
int searchdescriptor(ArchiverState& st, std::FILE* f, ArchiveEntry* e, std::uint64_t datastart,
                     unsigned char* record, bool& big, std::uint64_t& length) {
  const std::size_t size = descriptorsize(big);
  Found found;
  bool mismatch = false;
  for (;;) {
    found = searchsignature(f, WANT_DESCRIPTOR, size);
    if (!found.signature || descriptorleadsback(f, found, datastart, big)) break;
    mismatch = true;
    fseeko(f, static_cast<off_t>(found.at + 1), SEEK_SET);
  }
  if (!found.signature) {
    if (std::ferror(f)) {
      delete e;
      return AR_READFAIL;
    }
    if (!mismatch) {
      // The file ends inside this entry's data.
      leftout(st, e);
      return SCAN_CUT;
    }
    appendentry(st.directory, e);
    warn(st, "bad extended local header for ", printable(e->displayname).c_str());
    return AR_BADSTRUCT;
  }
  std::memcpy(record, found.record, ZIP64_DESCRIPTOR_SIZE);
  length = found.at - datastart;
  return AR_SUCCESS;
}

// An entry with a data descriptor takes its CRC and sizes from it.
int takedescriptor(ArchiverState& st, std::FILE* f, ArchiveEntry* e, std::uint64_t datastart,
                   std::uint64_t skipped, Scan& scan) {
  unsigned char record[ZIP64_DESCRIPTOR_SIZE];
  std::uint64_t length = skipped;
  bool big = e->localzip64;
  const int r = skipped ? descriptorbehind(st, f, e, scan, record, descriptorsize(big))
                        : searchdescriptor(st, f, e, datastart, record, big, length);
  if (r != AR_SUCCESS) return r;
  const Zip64Descriptor z = decodeeitherdescriptor(record, big);
  e->crc = z.crc;
  e->size = z.size;
  e->compsize = length;
  scan.position = datastart + length + descriptorsize(big);
  appendentry(st.directory, e);
  scan.signature = nextsignature(f);
  return AR_SUCCESS;
}

// -FF: the entry's data end where the next record starts (see findend).
int takefullend(ArchiverState& st, std::FILE* f, ArchiveEntry* e, std::uint64_t datastart,
                Scan& scan) {
  DataEnd next = findend(f, *e, datastart, scan.filesize);
  if (next.readerror) {
    delete e;
    return AR_READFAIL;
  }
  std::uint64_t end =
      next.signature ? next.at : (scan.filesize == UINT64_MAX ? scan.position : scan.filesize);
  std::uint64_t length = end - datastart;
  if (!next.signature) {
    // No further record: the file ends here. It may end before the data
    // the header announces (the entry is incomplete and left out), or a
    // few bytes after it (a record cut short, or junk), which are not
    // the entry's data.
    if (length < e->compsize) {
      leftout(st, e);
      return SCAN_CUT;
    }
    length = e->compsize;
  }
  if (next.checked && !next.verified) {
    warn(st, "recovered entry fails its CRC check: ", printable(e->displayname).c_str());
    st.directory.repairlosses = true;
  }
  if (length != e->compsize) {
    std::fprintf(scan.msg, " compressed size %ld, actual size %ld for %s\n",
                 static_cast<long>(e->compsize), static_cast<long>(length),
                 printable(e->displayname).c_str());
    e->compsize = length;
  }
  scan.position = datastart + length;
  appendentry(st.directory, e);
  scan.signature = next.signature;
  return AR_SUCCESS;
}

// One entry from its local header on; leaves the scan at the record after it.
int scanentry(ArchiverState& st, std::FILE* f, Scan& scan) {
  ArchiveEntry* e = nullptr;
  int r = readlocalentry(st, f, scan, e);
  if (r != AR_SUCCESS) return r;
  const std::uint64_t datastart = boundedsum(scan.position, LOCAL_SIZE, e->namelen, e->locextralen);
  std::uint64_t skipped = 0;
  r = skipdata(f, e, datastart, scan, skipped);
  if (r != AR_SUCCESS) return r;
  if (st.options.showprogress)
    std::fprintf(scan.msg, "arvik: reading %s\n", printable(e->displayname).c_str());
  e->offset = scan.position;
  scan.position = datastart + skipped;

  if (e->localflags & FLAG_DESCRIPTOR) return takedescriptor(st, f, e, datastart, skipped, scan);
  if (scan.full) return takefullend(st, f, e, datastart, scan);
  appendentry(st.directory, e);
  scan.signature = nextsignature(f);
  return AR_SUCCESS;
}

}  // namespace

int repairscan(ArchiverState& st, std::FILE* f) {
  OptionsState& o = st.options;
  DirectoryState& d = st.directory;
  Scan scan;
  scan.msg = st.run.messagestream ? st.run.messagestream : stdout;
  scan.full = o.repairlevel >= 2;
  filestamp(st, o.archivename.c_str(), &scan.archiveattr, nullptr, nullptr);
  struct stat sb;
  scan.filesize = fstat(fileno(f), &sb) == 0 ? static_cast<std::uint64_t>(sb.st_size) : UINT64_MAX;

  if (fseeko(f, 0, SEEK_SET) != 0) return readfailure(f);
  Found first = searchsignature(f, WANT_LOCAL | WANT_END);
  scan.position = first.signature ? first.at : (scan.filesize == UINT64_MAX ? 0 : scan.filesize);
  d.preamblesize = scan.position;
  scan.signature = first.signature;
  // An entry whose data the file does not hold completely is left out and
  // the archive counts as cut short.
  while (scan.signature == LOCAL_SIG) {
    const int r = scanentry(st, f, scan);
    if (r == SCAN_CUT) {
      scan.signature = 0;
      break;
    }
    if (r != AR_SUCCESS) return r;
  }

  if (scan.signature != CENTRAL_SIG && o.showprogress) {
    std::fprintf(scan.msg, "arvik warning: %s %s truncated.\n", o.archivename.c_str(),
                 scan.full ? "has been" : "would be");
    if (!scan.full) {
      std::fputs("Retry with option -qF to truncate, with -FF to attempt full recovery\n", scan.msg);
      std::fflush(scan.msg);
      fatal(st, AR_BADSTRUCT, nullptr);
    }
  }
  d.oldcentraloffset = scan.position;
  if (d.preamblesize > 0 && o.showprogress)
    std::fprintf(scan.msg, "%s: adjusting offsets for a preamble of %lu bytes\n", o.archivename.c_str(),
                 static_cast<unsigned long>(d.preamblesize));
  return AR_SUCCESS;
}

}  // namespace arvik
