// Central and local headers of the current entry, and the extra-field scan
// for Unix times and owner.
#include "extractor/reading/headers.h"

#include "common/extrablocks.h"
#include "common/records.h"
#include "common/zip64.h"
#include "common/utf8.h"
#include "extractor/reading/input.h"

namespace ravlin {

namespace {

// Hosts whose names are upper case only, so -L may lower-case them.
bool uppercaseonly(int host) {
  switch (host) {
    case HOST_FAT: case HOST_VMS: case HOST_VMCMS: case HOST_CPM:
    case HOST_TOPS20: case HOST_MVS: case HOST_TANDEM:
      return true;
    default:
      return false;
  }
}

// Hosts whose MS-DOS attribute byte may mark a volume label.
bool hasvolumelabels(int host) {
  // The same attribute bit from a host not listed here is ignored, so readcentral treats such an
  // entry as an ordinary one.
  return host == HOST_FAT || host == HOST_ATARI || host == HOST_HPFS || host == HOST_NTFS;
}

}  // namespace

int decodecentral(ExtractorState& st) {
  unsigned char b[CENTRAL_REST];
  // A short read returns before anything is stored, so centralheader still holds the previous
  // header's values.
  if (readbytes(st, b, sizeof b) != sizeof b) return ES_TRUNCATED;
  // The leading :: is needed because the plain name would find the ExtractorState function being
  // defined here.
  const CentralHeader h = ::decodecentral(std::span<const unsigned char, CENTRAL_REST>(b));
  DecodedCentral& c = st.headers.centralheader;
  c.madeby.value = h.madeby;
  c.needed.value = h.needed;
  c.flags = h.flags;
  c.method = h.method;
  c.dostime = h.dostime;
  c.crc = h.crc;
  c.compsize = h.compsize;
  c.size = h.size;
  c.namelen = h.namelen;
  c.extralen = h.extralen;
  c.commentlen = h.commentlen;
  c.disk = h.disk;
  c.intattr = h.intattr;
  c.extattr = h.extattr;
  c.offset = h.offset;
  // Cleared for each header, so marks from an earlier entry do not linger when applycentralzip64
  // is not run.
  c.zip64marks = 0;
  return ES_OK;
}

int readcentral(ExtractorState& st) {
  int r = decodecentral(st);
  if (r != ES_OK) return r;
  EntryInfo* e = st.headers.current;
  if (!e) return ES_OK;
  const DecodedCentral& c = st.headers.centralheader;
  // Host numbers above HOST_TANDEM are folded into HOST_OTHER, and the tests on e->host below see
  // the folded value.
  e->host = c.madeby[1] > HOST_TANDEM ? static_cast<int>(HOST_OTHER) : c.madeby[1];
  e->version = c.madeby[0];
  if (st.options.lowercase && uppercaseonly(e->host))
    e->flags |= EI_LOWERCASE;
  else
    e->flags &= ~EI_LOWERCASE;
  if (c.flags & FLAG_UTF8)
    e->flags |= EI_UTF8;
  else
    e->flags &= ~EI_UTF8;
  // This must follow the lower-case step, because a volume label drops EI_LOWERCASE again and
  // finishname then leaves its letters as stored.
  if ((c.extattr & DOSATTR_VOLUME) && hasvolumelabels(e->host)) {
    e->flags |= EI_VOLUME;
    e->flags &= ~EI_LOWERCASE;
  } else {
    e->flags &= ~EI_VOLUME;
  }
  return ES_OK;
}

int decodelocal(ExtractorState& st) {
  unsigned char b[LOCAL_REST];
  if (readbytes(st, b, sizeof b) != sizeof b) return ES_TRUNCATED;
  const LocalHeader h = ::decodelocal(std::span<const unsigned char, LOCAL_REST>(b));
  DecodedLocal& l = st.headers.localheader;
  l.needed.value = h.needed;
  l.flags = h.flags;
  l.method = h.method;
  l.dostime = h.dostime;
  l.crc = h.crc;
  l.compsize = h.compsize;
  l.size = h.size;
  l.namelen = h.namelen;
  l.extralen = h.extralen;
  if ((l.flags & FLAG_DESCRIPTOR) && st.headers.current) {
    const EntryInfo& e = *st.headers.current;
    l.crc = e.crc;
    l.compsize = e.compressedsize;
    l.size = e.size;
  }
  // A size no file can hold is held at the largest position rather than
  // turned negative: the data then run to the end of the file.
  st.input.remaining = fileposition(l.compsize, 0);
  st.headers.entrysize = l.size;
  return ES_OK;
}

namespace {

std::span<const unsigned char> heldextra(const ExtractorState& st) {
  if (!st.headers.extrafield) return {};
  return std::span<const unsigned char>(st.headers.extrafield.get(), st.headers.extrafieldlength);
}

}  // namespace

int applycentralzip64(ExtractorState& st) {
  DecodedCentral& c = st.headers.centralheader;
  Zip64Fields f{c.size, c.compsize, c.offset, c.disk};
  // The marks are taken before applyzip64 puts real values over the all-ones markers in f.
  c.zip64marks = zip64marks(f, true);
  const Zip64Status r = applyzip64(heldextra(st), f, true);
  // Only the local f has been worked on so far, so the header keeps its values, though zip64marks
  // is already set.
  if (r == Zip64Status::tooshort) return ES_ERR;
  c.size = f.size;
  c.compsize = f.compsize;
  c.offset = f.offset;
  c.disk = f.disk;
  return ES_OK;
}

int applylocalzip64(ExtractorState& st) {
  DecodedLocal& l = st.headers.localheader;
  // With a data descriptor the sizes are the central directory's already.
  if (l.flags & FLAG_DESCRIPTOR) return ES_OK;
  Zip64Fields f{l.size, l.compsize, 0, 0};
  const Zip64Status r = applyzip64(heldextra(st), f, false);
  if (r == Zip64Status::tooshort) return ES_ERR;
  l.size = f.size;
  l.compsize = f.compsize;
  st.input.remaining = fileposition(l.compsize, 0);
  st.headers.entrysize = l.size;
  return ES_OK;
}

namespace {

// What scanextra has found so far.
struct ExtraScan {
  unsigned result = 0;
  bool newkindseen = false;  // a universal-time or user/group block came first
  bool pre1980 = false;      // a negative modification time stands for a time before 1980
};

// A negative modification time is kept only for an entry whose DOS time is
// the smallest there is; otherwise the block's times are all dropped.
bool keepmtime(ExtraScan& scan, std::int32_t mtime, std::uint32_t dostime) {
  // With mtime -3600, a dostime equal to DOSTIME_MINIMUM sets pre1980 and keeps the time. Any
  // other dostime clears the low eight result bits and returns false.
  if (mtime >= 0) {
    scan.pre1980 = false;
    return true;
  }
  scan.pre1980 = dostime == DOSTIME_MINIMUM;
  if (!scan.pre1980) scan.result &= ~0xFFu;
  return scan.pre1980;
}

// A time other than the modification time: kept when present and not
// negative (or negative before 1980).
void keeptime(ExtraScan& scan, unsigned flag, bool have, std::int32_t value, std::int32_t& to) {
  if (!(scan.result & flag)) return;
  if (!have) {
    scan.result &= ~flag;
    return;
  }
  // The value is stored even if its flag is cleared on the next line, so callers must go by the
  // result bits and not by the contents of times.
  to = value;
  if (value < 0 && !scan.pre1980) scan.result &= ~flag;
}

void universaltime(ExtraScan& scan, std::span<const unsigned char> data, bool centralform,
                   std::uint32_t dostime, UnixTimes* times) {
  // Time flags from an earlier block are dropped first, so the last universal-time block decides,
  // even when it cannot be decoded.
  scan.result &= ~0xFFu;
  scan.newkindseen = true;
  UniversalTime ut;
  if (!times || !decodeuniversaltime(data, centralform, ut)) return;
  // In the central form the access and creation bits can stay set although times->atime and
  // times->ctime are not written.
  scan.result |= ut.flags;
  if (scan.result & UT_HAS_MTIME) {
    if (!ut.havemtime) {
      scan.result &= ~UT_HAS_MTIME;
    } else {
      times->mtime = ut.mtime;
      if (!keepmtime(scan, ut.mtime, dostime)) return;
    }
  }
  // The central copy carries the local flags but only the modification
  // time.
  if (centralform) return;
  keeptime(scan, UT_HAS_ATIME, ut.haveatime, ut.atime, times->atime);
  keeptime(scan, UT_HAS_CTIME, ut.havectime, ut.ctime, times->ctime);
}

void unixowner(ExtraScan& scan, std::span<const unsigned char> data, std::uint16_t* ids) {
  // The first newer block discards times an old Unix block left. After a universal-time block this
  // step is skipped, so its times survive.
  if (!scan.newkindseen) {
    scan.result &= ~0xFFu;
    scan.newkindseen = true;
  }
  if (ids && decodeunixowner(data, ids[0], ids[1])) scan.result |= UX_HAS_OWNER;
}

void oldunix(ExtraScan& scan, std::span<const unsigned char> data, std::uint32_t dostime,
             UnixTimes* times, std::uint16_t* ids) {
  OldUnixBlock b;
  // Together with the clearing in universaltime and unixowner, this makes times from the newer
  // blocks win whichever kind comes first.
  if (scan.newkindseen || !decodeoldunix(data, b)) return;
  if (times) {
    times->atime = b.atime;
    times->mtime = b.mtime;
    scan.result |= UT_HAS_MTIME | UT_HAS_ATIME;
    // The return value is not needed, since a rejected time has already cleared both bits. With
    // mtime 100 and atime -5, the next line removes only UT_HAS_ATIME.
    keepmtime(scan, b.mtime, dostime);
    if (b.atime < 0 && !scan.pre1980 && (scan.result & 0xFFu)) scan.result &= ~UT_HAS_ATIME;
  }
  if (b.haveids && ids) {
    ids[0] = b.uid;
    ids[1] = b.gid;
    scan.result |= UX_HAS_OWNER;
  }
}

}  // namespace

unsigned scanextra(ExtractorState&, std::span<const unsigned char> field, bool centralform,
                   std::uint32_t dostime, UnixTimes* times, std::uint16_t* ids) {
  // With neither output wanted the blocks are not walked at all.
  if (field.empty() || field.data() == nullptr || (!times && !ids)) return 0;
  ExtraScan scan;
  ExtraBlock block;
  while (nextextrablock(field, block)) {
    switch (block.blockid) {
      case EXTRA_UNIVERSALTIME:
        universaltime(scan, block.data, centralform, dostime, times);
        break;
      case EXTRA_UNIXOWNER:
        unixowner(scan, block.data, ids);
        break;
      case EXTRA_OLDUNIX:
      case EXTRA_PKWAREUNIX:
        oldunix(scan, block.data, dostime, times, ids);
        break;
      default:
        break;
    }
  }
  // Blocks are handled in stored order, so this is the state after the last one.
  return scan.result;
}

}  // namespace ravlin
