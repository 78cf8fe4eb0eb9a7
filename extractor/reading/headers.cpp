// Central and local headers of the current entry, and the extra-field scan
// for Unix times and owner.
#include "extractor/reading/headers.h"

#include "common/records.h"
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
  DecodedCentral& c = st.headers.centralheader;
  c.madeby[0] = b[0];
  c.madeby[1] = b[1];
  c.needed[0] = b[2];
  c.needed[1] = b[3];
  c.flags = le16(b + 4);
  c.method = le16(b + 6);
  c.dostime = le32(b + 8);
  c.crc = le32(b + 12);
  c.compsize = le32(b + 16);
  c.size = le32(b + 20);
  c.namelen = le16(b + 24);
  c.extralen = le16(b + 26);
  c.commentlen = le16(b + 28);
  c.disk = le16(b + 30);
  c.intattr = le16(b + 32);
  c.extattr = le32(b + 34);
  c.offset = le32(b + 38);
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
  DecodedLocal& l = st.headers.localheader;
  l.needed[0] = b[0];
  l.needed[1] = b[1];
  l.flags = le16(b + 2);
  l.method = le16(b + 4);
  l.dostime = le32(b + 6);
  l.crc = le32(b + 10);
  l.compsize = le32(b + 14);
  l.size = le32(b + 18);
  l.namelen = le16(b + 22);
  l.extralen = le16(b + 24);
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
