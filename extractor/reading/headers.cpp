// Central and local headers of the current entry, and the extra-field scan
// for Unix times and owner.
#include "extractor/reading/headers.h"

#include "common/records.h"
#include "common/zip64.h"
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
  return host == HOST_FAT || host == HOST_ATARI || host == HOST_HPFS || host == HOST_NTFS;
}

std::int32_t signed32(const unsigned char* p) { return static_cast<std::int32_t>(le32(p)); }

}  // namespace

int decodecentral(ExtractorState& st) {
  unsigned char b[CENTRAL_REST];
  if (readbytes(st, b, sizeof b) != sizeof b) return ES_TRUNCATED;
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
  c.zip64marks = 0;
  return ES_OK;
}

int readcentral(ExtractorState& st) {
  int r = decodecentral(st);
  if (r != ES_OK) return r;
  EntryInfo* e = st.headers.current;
  if (!e) return ES_OK;
  const DecodedCentral& c = st.headers.centralheader;
  e->host = c.madeby[1] > HOST_TANDEM ? static_cast<int>(HOST_OTHER) : c.madeby[1];
  e->version = c.madeby[0];
  if (st.options.lowercase && uppercaseonly(e->host))
    e->flags |= EI_LOWERCASE;
  else
    e->flags &= ~EI_LOWERCASE;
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
  st.input.remaining = static_cast<std::int64_t>(l.compsize);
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
  c.zip64marks = zip64marks(f, true);
  const Zip64Status r = applyzip64(heldextra(st), f, true);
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
  st.input.remaining = static_cast<std::int64_t>(l.compsize);
  st.headers.entrysize = l.size;
  return ES_OK;
}

unsigned scanextra(ExtractorState&, std::span<const unsigned char> field, bool centralform,
                   std::uint32_t dostime, UnixTimes* times, std::uint16_t* ids) {
  if (field.empty() || field.data() == nullptr || (!times && !ids)) return 0;
  unsigned r = 0;
  bool newkindseen = false;
  bool pre1980 = false;
  const unsigned char* p = field.data();
  std::size_t left = field.size();
  while (left >= EXTRA_HEADER_SIZE) {
    unsigned id = le16(p);
    std::size_t size = le16(p + 2);
    left -= EXTRA_HEADER_SIZE;
    if (size > left) break;
    const unsigned char* d = p + EXTRA_HEADER_SIZE;
    switch (id) {
      case EXTRA_UNIVERSALTIME: {
        r &= ~0xFFu;
        newkindseen = true;
        if (size < 1 || !times) break;
        r |= d[0];
        std::size_t pos = 1;
        if (r & EB_UT_FL_MTIME) {
          if (size >= 5) {
            times->mtime = signed32(d + 1);
            pos = 5;
            if (times->mtime < 0) {
              pre1980 = dostime == DOSTIME_MINIMUM;
              if (!pre1980) {
                r &= ~0xFFu;
                break;
              }
            } else {
              pre1980 = false;
            }
          } else {
            r &= ~EB_UT_FL_MTIME;
          }
        }
        // The central copy carries the local flags but only the
        // modification time.
        if (centralform) break;
        if (r & EB_UT_FL_ATIME) {
          if (pos + 4 <= size) {
            times->atime = signed32(d + pos);
            pos += 4;
            if (times->atime < 0 && !pre1980) r &= ~EB_UT_FL_ATIME;
          } else {
            r &= ~EB_UT_FL_ATIME;
          }
        }
        if (r & EB_UT_FL_CTIME) {
          if (pos + 4 <= size) {
            times->ctime = signed32(d + pos);
            if (times->ctime < 0 && !pre1980) r &= ~EB_UT_FL_CTIME;
          } else {
            r &= ~EB_UT_FL_CTIME;
          }
        }
        break;
      }
      case EXTRA_UNIXOWNER:
        if (!newkindseen) {
          r &= ~0xFFu;
          newkindseen = true;
        }
        if (size >= 4 && ids) {
          ids[0] = le16(d);
          ids[1] = le16(d + 2);
          r |= EB_UX2_VALID;
        }
        break;
      case EXTRA_OLDUNIX:
      case EXTRA_PKWAREUNIX:
        if (size < 8 || newkindseen) break;
        if (times) {
          times->atime = signed32(d);
          times->mtime = signed32(d + 4);
          r |= EB_UT_FL_MTIME | EB_UT_FL_ATIME;
          if (times->mtime < 0) {
            pre1980 = dostime == DOSTIME_MINIMUM;
            if (!pre1980) r &= ~0xFFu;
          } else {
            pre1980 = false;
          }
          if (times->atime < 0 && !pre1980 && (r & 0xFFu)) r &= ~EB_UT_FL_ATIME;
        }
        if (size >= 12 && ids) {
          ids[0] = le16(d + 8);
          ids[1] = le16(d + 10);
          r |= EB_UX2_VALID;
        }
        break;
      default:
        break;
    }
    p += EXTRA_HEADER_SIZE + size;
    left -= size;
  }
  return r;
}

}  // namespace ravlin
