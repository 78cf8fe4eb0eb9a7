// The entry printers of the list personality: the one-line form of the
// short, medium and long formats and the field-by-field verbose report.
#include "extractor/listing/listformats.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>

#include "common/records.h"
#include "extractor/listing/listing.h"
#include "extractor/listing/listshared.h"
#include "extractor/messages/messages.h"
#include "extractor/reading/input.h"

namespace ravlin {

namespace {

// External attribute bits with which old archivers announced an old Unix
// block in the local header: bit 15 marks it, bits 14-15 give its size.
constexpr std::uint32_t OLDUNIX_MARK = 0x8000;
constexpr std::uint32_t OLDUNIX_BITS = 0xC000;

void emit(ExtractorState& st, std::string_view text, unsigned flags = 0) {
  listout(st, text, flags);
}

void raise(int& status, int r) { status = worse(status, r); }

// The header may announce an extra field that could not be read; what counts here is whether its
// bytes are in memory.
bool holdsextra(const ExtractorState& st) {
  return st.headers.extrafield != nullptr && st.headers.extrafieldlength != 0;
}

// Hosts whose archivers flagged an old Unix block in bit 15 of the
// external attributes.
bool oldunixhost(int host) {
  return host == static_cast<int>(HOST_UNIX) || host == static_cast<int>(HOST_HPFS) ||
         host == static_cast<int>(HOST_NTFS);
}

// "MS-DOS, OS/2 or NT FAT", ..., or "unknown (n)" with the raw host byte.
void hostdescription(unsigned rawhost, char (&out)[32]) {
  // Host numbers above the last known one fall into HOST_OTHER, which has no name of its own, so
  // the raw byte is printed instead. Known names are printed with %s, so the text behind
  // hostlongname has to end in a zero byte.
  int host = rawhost > HOST_TANDEM ? static_cast<int>(HOST_OTHER) : static_cast<int>(rawhost);
  if (host == static_cast<int>(HOST_OTHER))
    std::snprintf(out, sizeof out, "unknown (%u)", rawhost);
  else
    std::snprintf(out, sizeof out, "%s", hostlongname(host).data());
}

}  // namespace

TimeText listtime(const ExtractorState& st, std::uint32_t dostime, const std::int64_t* unixtime,
                  bool utc) {
  // Formats numbered 10 and up get the verbose form of the time; a nonzero stampmode asks for the
  // decimal one.
  return formattime(st.options.listformat >= 10, st.options.stampmode != 0, dostime, unixtime,
                    utc);
}

int listshort(ExtractorState& st, int extrastatus) {
  const DecodedCentral& c = st.headers.centralheader;
  const int host = st.headers.current->host;
  const bool encrypted = c.flags & FLAG_ENCRYPTED;
  const bool descriptor = c.flags & FLAG_DESCRIPTOR;
  int status = ES_OK;
  std::string line;

  char attr[24];
  attributefield(host, c.madeby[0], c.extattr, st.headers.filename, attr);
  appendf(line, "%s %s %8" PRIu64 " ", attr, hostshortname(host).data(), c.size);

  char kind = (c.intattr & IATTR_TEXT) ? 't' : 'b';
  if (encrypted) kind = static_cast<char>(kind - 'a' + 'A');
  line += kind;
  // Bit 15 of the attributes on these hosts announced an old Unix block in
  // the local header.
  bool extra = c.extralen != 0 || ((c.extattr & OLDUNIX_MARK) && oldunixhost(host));
  line += extra ? (descriptor ? 'X' : 'x') : (descriptor ? 'l' : '-');

  if (st.options.listformat == 4) {
    appendf(line, "%3ld%%", (permille(c.size, datasize(st, c)) + 5) / 10);
  } else if (st.options.listformat == 5) {
    appendf(line, " %8" PRIu64, c.compsize);
  }

  raise(status, extrastatus);
  std::int64_t modtime;
  bool havetime = centralmodtime(st, modtime);

  char method[12];
  methodshort(listedmethod(st, c), c.flags, method);
  TimeText when = listtime(st, c.dostime, havetime ? &modtime : nullptr, false);
  appendf(line, " %s %s ", method, when.text);
  appendname(st, line);
  emit(st, line);

  raise(status, readfield(st, c.commentlen, RF_SKIP));
  return status;
}

namespace {

// Where the entry was made and what it needs to be extracted.
void describeorigin(const DecodedCentral& c, std::string& out) {
  char text[32];
  hostdescription(c.madeby[1], text);
  appendf(out, "  file system or operating system of origin:        %s\n", text);
  // The version byte holds major and minor number as tens and units: 63 is printed as 6.3. The
  // byte beside it is the host, given above.
  appendf(out, "  version of encoding software:                     %u.%u\n", c.madeby[0] / 10,
       c.madeby[0] % 10);
  hostdescription(c.needed[1], text);
  appendf(out, "  minimum file system compatibility required:       %s\n", text);
  appendf(out, "  minimum software version required to extract:     %u.%u\n", c.needed[0] / 10,
       c.needed[0] % 10);
}

// The method and the flags that go with it.
void describemethod(const DecodedCentral& c, unsigned shown, std::string& out) {
  char method[24];
  methodlong(shown, method);
  appendf(out, "  compression method:                               %s\n", method);
  if (shown == METHOD_IMPLODED) {
    appendf(out, "  size of sliding dictionary (implosion):           %cK\n",
         (c.flags & FLAG_IMPLODE_8K) ? '8' : '4');
    appendf(out, "  number of Shannon-Fano trees (implosion):         %c\n",
         (c.flags & FLAG_IMPLODE_3TREES) ? '3' : '2');
  } else if (shown == METHOD_DEFLATED) {
    appendf(out, "  compression sub-type (deflation):                 %s\n",
         deflatesubtype(c.flags).data());
  }
  appendf(out, "  file security status:                             %sencrypted\n",
       (c.flags & FLAG_ENCRYPTED) ? "" : "not ");
  appendf(out, "  extended local header:                            %s\n",
       (c.flags & FLAG_DESCRIPTOR) ? "yes" : "no");
}

// The DOS time and, from a universal-time block, the Unix one.
void describetimes(ExtractorState& st, const DecodedCentral& c, std::string& out) {
  TimeText dos = listtime(st, c.dostime, nullptr, false);
  appendf(out, "  file last modified on (DOS date/time):            %s\n", dos.text);
  std::int64_t modtime;
  // The Unix time is an exact moment, so it is given both in local time and in UTC. The DOS time
  // above carries no zone and appears once, as stored.
  if (centralmodtime(st, modtime)) {
    TimeText local = listtime(st, c.dostime, &modtime, false);
    appendf(out, "  file last modified on (UT extra field modtime):   %s %s\n", local.text, "local");
    TimeText utc = listtime(st, c.dostime, &modtime, true);
    appendf(out, "  file last modified on (UT extra field modtime):   %s %s\n", utc.text, "UTC");
  }
}

// CRC, sizes, lengths, disk and the text guess.
void describesizes(const DecodedCentral& c, std::string& out) {
  appendf(out, "  32-bit CRC value (hex):                           %.8lx\n",
       static_cast<unsigned long>(c.crc));
  appendf(out, "  compressed size:                                  %" PRIu64 " bytes\n",
          c.compsize);
  appendf(out, "  uncompressed size:                                %" PRIu64 " bytes\n", c.size);
  appendf(out, "  length of filename:                               %u characters\n", c.namelen);
  appendf(out, "  length of extra field:                            %u bytes\n", c.extralen);
  appendf(out, "  length of file comment:                           %u characters\n",
       c.commentlen);
  // Disks are counted from 0 in the header and from 1 in the report. The unsigned constant keeps
  // the sum matched to %u.
  appendf(out, "  disk number on which file begins:                 disk %u\n", c.disk + 1u);
  // The text bit is tested first, so an entry with both bits set is reported as text.
  appendf(out, "  apparent file type:                               %s\n",
       (c.intattr & IATTR_TEXT) ? "text" : (c.intattr & 2) ? "ebcdic" : "binary");
}

// The external attributes in the host's terms, then as MS-DOS ones.
void describeattributes(const DecodedCentral& c, int host, std::string& out) {
  // The upper half of the external attributes holds the host's own mode bits, while the lowest
  // byte holds the MS-DOS attributes reported at the end.
  const unsigned h = c.extattr >> 16;
  if (host == static_cast<int>(HOST_VMS)) {
    char g0[12], g1[12], g2[12];
    vmsgroup(h, 0, g0);
    vmsgroup(h, 1, g1);
    vmsgroup(h, 2, g2);
    char groups[64];
    // VMS writes protection for system, owner, group and world, but the mode has three groups, so
    // the first one serves for both system and owner. Four texts of at most 11 characters with
    // their punctuation take 49, which fits the buffer.
    std::snprintf(groups, sizeof groups, "(%s,%s,%s,%s)", g0, g0, g1, g2);
    appendf(out, "  VMS file attributes (%06o octal):               %s\n", h, groups);
  } else if (host == static_cast<int>(HOST_AMIGA)) {
    char bits[12];
    amigastring(h, bits);
    appendf(out, "  Amiga file attributes (%06o octal):             %s\n", h, bits);
  } else if (isdoslike(host)) {
    // The lowest byte is shifted out because it is reported on its own below: 81A40020 hex is
    // shown here as 81A400.
    appendf(out, "  non-MSDOS external file attributes:               %06lX hex\n",
         static_cast<unsigned long>(c.extattr >> 8));
  } else {
    char mode[12];
    unixmodestring(h, true, mode);
    appendf(out, "  Unix file attributes (%06o octal):              %s\n", h, mode);
  }
  // Printed for entries of every host. Zero gives "none" and the read-only bit alone is spelled
  // out; other combinations are listed in short form, so 21 hex gives "rdo arc".
  const unsigned a = c.extattr & 0xFF;
  if (a == 0)
    appendf(out, "  MS-DOS file attributes (%02X hex):                  none\n", a);
  else if (a == DOSATTR_READONLY)
    appendf(out, "  MS-DOS file attributes (%02X hex):                  read-only\n", a);
  else
    appendf(out, "  MS-DOS file attributes (%02X hex):                  %s%s%s%s%s%s\n", a,
         (a & DOSATTR_READONLY) ? "rdo " : "", (a & DOSATTR_HIDDEN) ? "hid " : "",
         (a & DOSATTR_SYSTEM) ? "sys " : "", (a & DOSATTR_VOLUME) ? "lab " : "",
         (a & DOSATTR_DIRECTORY) ? "dir " : "", (a & DOSATTR_ARCHIVE) ? "arc" : "");
}

// Old archivers flagged a local old-style Unix block in bits 14-15; the hint
// joins the text held, so that it follows the attributes and the extra-field
// report whether or not the entry has a central extra field.
void describeoldunix(const DecodedCentral& c, int host, std::int64_t& expected, std::string& out) {
  const unsigned t = (c.extattr & OLDUNIX_BITS) >> 12;
  if (!(t & 8)) return;
  const char* withids = "GMT modification/access times and Unix UID/GID";
  const char* timesonly = "GMT modification/access times only";
  if (oldunixhost(host)) {
    appendf(out,
            "\n  There %s a local extra field with ID 0x%04x (%s) and\n  %u data bytes (%s).\n",
            "is", EXTRA_OLDUNIX, "old Tolvane Unix/OS2/NT", t, (t & 4) ? withids : timesonly);
    adjustexpected(expected, t);
  } else if (host == static_cast<int>(HOST_FAT) && !(t & 4)) {
    appendf(out,
            "\n  There %s a local extra field with ID 0x%04x (%s) and\n  %u data bytes (%s).\n",
            "may be", EXTRA_OLDUNIX, "old Tolvane Unix/OS2/NT", 8u, timesonly);
  }
}

// The entry's comment, or that it has none, behind the text held.
void describecomment(ExtractorState& st, const DecodedCentral& c, std::string& out, int& status) {
  if (c.commentlen == 0) {
    out += "\n  There is no file comment.\n";
    emit(st, out);
  } else {
    out += "\n------------------------- file comment begins ----------------------------\n";
    // The text held must go out before readfield, which prints the comment itself; otherwise the
    // comment would come ahead of its own heading.
    emit(st, out);
    int r = readfield(st, c.commentlen, RF_DISPLAYCP);
    raise(status, r);
    // The closing rule is printed after a clean read or a warning, but not when reading the
    // comment failed.
    if (r < ES_ERR)
      emit(st, "-------------------------- file comment ends -----------------------------\n");
  }
}

}  // namespace

int listlong(ExtractorState& st, std::int64_t& expected, int extrastatus) {
  const DecodedCentral& c = st.headers.centralheader;
  const int host = st.headers.current->host;
  const std::int64_t offset = fileposition(c.offset, 0);
  int status = ES_OK;
  // The report goes out in a few large pieces rather than line by line.
  std::string out;

  std::int64_t gap = 0;
  if (expected != 0 && expected != offset) {
    if (__builtin_sub_overflow(offset, expected, &gap)) gap = std::numeric_limits<std::int64_t>::max();
    appendf(out, "  There are an extra %" PRId64 " bytes preceding this file.\n\n", gap);
  }
  // The local record's size as far as the central header can tell; the
  // extra-field report corrects it for blocks whose local form differs.
  expected = fileposition(c.compsize,
                          fileposition(static_cast<std::uint64_t>(offset),
                                       static_cast<std::int64_t>(LOCAL_SIZE) + c.namelen + c.extralen));

  raise(status, extrastatus);

  out += "  ";
  appendname(st, out);
  appendf(out, "\n  offset of local header from start of archive:     %" PRIu64 " (%.8" PRIX64
          "h) bytes\n",
          c.offset, c.offset);

  describeorigin(c, out);
  describemethod(c, listedmethod(st, c), out);
  describetimes(st, c, out);
  describesizes(c, out);
  describeattributes(c, host, out);

  if (c.extralen != 0) {
    const bool readable = status <= ES_WARN && holdsextra(st);
    if (readable) out += "\n  The central-directory extra field contains:";
    emit(st, out);
    out.clear();
    if (!readable) return status > ES_WARN ? status : ES_ERR;
    describeextra(
        std::span<const unsigned char>(st.headers.extrafield.get(), st.headers.extrafieldlength),
        c.madeby[1], std::string_view(st.headers.storedname, st.headers.storednamelength),
        expected,
        [&st](std::string_view text, bool error) { emit(st, text, error ? MSG_ERRORMSG : 0); },
        c.zip64marks);
  }

  describeoldunix(c, host, expected, out);

  describecomment(st, c, out, status);
  return status;
}

}  // namespace ravlin
