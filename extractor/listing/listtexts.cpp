// Text pieces of the list personality's entry lines: host and method names,
// the attribute column and the time forms.
#include "extractor/listing/listformats.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "common/records.h"

namespace ravlin {

namespace {

struct HostNames {
  const char* shortname;
  const char* longname;
};

constexpr HostNames hosts[] = {
    {"fat", "MS-DOS, OS/2 or NT FAT"},
    {"ami", "Amiga"},
    {"vms", "VMS"},
    {"unx", "Unix"},
    {"cms", "VM/CMS"},
    {"atr", "Atari ST"},
    {"hpf", "OS/2 or NT HPFS"},
    {"mac", "Macintosh HFS"},
    {"zzz", "Z-System"},
    {"cpm", "CP/M"},
    {"t20", "TOPS-20"},
    {"ntf", "NTFS"},
    {"qds", "SMS/QDOS"},
    {"aco", "Acorn RISC OS"},
    {"vft", "Win32 VFAT"},
    {"mvs", "MVS"},
    {"be ", "BeOS"},
    {"nsk", "Tandem NSK"},
    {"???", ""},
};
constexpr int unknownhost = HOST_OTHER;

// Indexed by method number, like methodslong. Each # is a place that methodshort overwrites from
// the entry's flags.
constexpr const char* methodsshort[] = {"stor", "shrk", "re:1", "re:2", "re:3", "re:4",
                                        "i#:#", "tokn", "def#", "edef", "dcli"};
constexpr const char* methodslong[] = {
    "none (stored)",      "shrunk",   "reduced (factor 1)", "reduced (factor 2)",
    "reduced (factor 3)", "reduced (factor 4)", "imploded", "tokenized",
    "deflated",           "deflated (enhanced)", "imploded (PK DCL)"};
// Bounds both method tables: a number from here on must go through latermethod and never index
// them.
constexpr unsigned knownmethods = METHOD_DCLIMPLODED + 1;

// The later methods, in the short form's four columns and in words.
struct LaterMethod {
  unsigned method;
  const char* shortname;
  const char* longname;
};
// Short names fill four columns, which is why "xz" carries two blanks.
constexpr LaterMethod latermethods[] = {
    {METHOD_BZIP2, "bzp2", "bzip2"}, {METHOD_LZMA, "lzma", "LZMA"},
    {METHOD_ZSTD, "zstd", "Zstandard"}, {METHOD_XZ, "xz  ", "xz"},
    {METHOD_PPMD, "ppmd", "PPMd"},
};

// Null for a number not in the table; the callers then print the number itself.
const LaterMethod* latermethod(unsigned method) {
  for (const LaterMethod& m : latermethods)
    if (m.method == method) return &m;
  return nullptr;
}

// Indexed by the two deflate bits of the flags, shifted down by one; subtypeletters follows the
// same order.
constexpr const char* subtypes[] = {"normal", "maximum", "fast", "superfast"};
constexpr char subtypeletters[] = "NXFS";

constexpr const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                  "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Suffixes that make a DOS file executable.
constexpr const char* dosexecutables[] = {"com", "exe", "btm", "cmd", "bat"};

int clamphost(int host) { return host < 0 || host > unknownhost ? unknownhost : host; }

// Folds ASCII letters only, so the result does not depend on the locale.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool dosexecutable(std::string_view name) {
  // The last dot counts: "a.tar.exe" is tested as "exe", and a name without a dot is not
  // executable.
  std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return false;
  std::string_view suffix = name.substr(dot + 1);
  for (const char* exe : dosexecutables) {
    bool same = true;
    // Compared over three characters: "exec" still counts as "exe".
    for (std::size_t i = 0; i < 3; ++i) {
      // The length test stands before the index, so a suffix shorter than three characters, such
      // as "ex", fails without being read past its end.
      if (i >= suffix.size() || lower(suffix[i]) != exe[i]) {
        same = false;
        break;
      }
    }
    if (same) return true;
  }
  return false;
}

// The version is held in tenths: 20 gives "2.0" and 45 gives "4.5". at must lie inside out, as the
// room left is computed from it.
void putversion(char (&out)[24], std::size_t at, unsigned version) {
  std::snprintf(out + at, sizeof out - at, "%u.%u", version / 10, version % 10);
}

}  // namespace

void appendf(std::string& out, const char* format, ...) {
  char buf[1024];
  va_list ap;
  va_start(ap, format);
  int n = std::vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  if (n <= 0) return;
  // vsnprintf returns the full length even when it had to cut the text, so the length is limited
  // to the 1023 characters buf really holds. Longer pieces are cut without notice.
  out.append(buf, static_cast<std::size_t>(n) < sizeof buf ? static_cast<std::size_t>(n)
                                                           : sizeof buf - 1);
}

std::string_view hostshortname(int host) { return hosts[clamphost(host)].shortname; }
std::string_view hostlongname(int host) { return hosts[clamphost(host)].longname; }

// Chooses the hosts whose attributes attributefield takes from the low byte, as DOS bits, and not
// from the upper half.
bool isdoslike(int host) {
  switch (host) {
    case HOST_FAT: case HOST_VMCMS: case HOST_HPFS: case HOST_NTFS: case HOST_ACORN:
    case HOST_VFAT: case HOST_MVS:
      return true;
    default:
      return false;
  }
}

// Flags with only bit 2 set give 4 >> 1 = 2, "fast".
std::string_view deflatesubtype(unsigned flags) { return subtypes[(flags & FLAG_DEFLATE_MASK) >> 1]; }

void methodshort(unsigned method, unsigned flags, char (&out)[12]) {
  if (method >= knownmethods) {
    if (const LaterMethod* m = latermethod(method))
      std::snprintf(out, sizeof out, "%s", m->shortname);
    else
      std::snprintf(out, sizeof out, "u%03u", method);
    return;
  }
  // The template is copied first and its # places are patched afterwards. An imploded entry with
  // both flags set turns "i#:#" into "i8:3"; a deflated one with neither bit set becomes "defN".
  std::snprintf(out, sizeof out, "%s", methodsshort[method]);
  if (method == METHOD_IMPLODED) {
    out[1] = (flags & FLAG_IMPLODE_8K) ? '8' : '4';      // sliding dictionary of 8 or 4 KiB
    out[3] = (flags & FLAG_IMPLODE_3TREES) ? '3' : '2';  // three or two Shannon-Fano trees
  } else if (method == METHOD_DEFLATED) {
    out[3] = subtypeletters[(flags & FLAG_DEFLATE_MASK) >> 1];
  }
}

void methodlong(unsigned method, char (&out)[24]) {
  // Looked up only from knownmethods on, so the last branch is reached only with a number that
  // methodslong holds.
  const LaterMethod* later = method >= knownmethods ? latermethod(method) : nullptr;
  if (later != nullptr)
    std::snprintf(out, sizeof out, "%s", later->longname);
  else if (method >= knownmethods)
    std::snprintf(out, sizeof out, "unknown (%u)", method);
  else
    std::snprintf(out, sizeof out, "%s", methodslong[method]);
}

// Writes ten characters and a terminator: the type, then three triples for owner, group and
// others. Mode 0104755 gives "-rwsr-xr-x".
void unixmodestring(unsigned mode, bool verbose, char (&out)[12]) {
  char type;
  switch (mode & UNIX_IFMT) {
    case 0xC000: type = 's'; break;
    case UNIX_IFLNK: type = 'l'; break;
    case UNIX_IFREG: type = '-'; break;
    case 0x6000: type = 'b'; break;
    case UNIX_IFDIR: type = 'd'; break;
    case 0x2000: type = 'c'; break;
    case 0x1000: type = 'p'; break;
    default: type = '?'; break;
  }
  out[0] = type;
  out[1] = (mode & 0400) ? 'r' : '-';
  out[2] = (mode & 0200) ? 'w' : '-';
  // The set-user-id bit shares the column of the execute bit: a small s means both are set, a
  // capital S that execute is missing. The sticky bit does the same below with t and T.
  if (mode & 0100)
    out[3] = (mode & 04000) ? 's' : 'x';
  else
    out[3] = (mode & 04000) ? 'S' : '-';
  out[4] = (mode & 040) ? 'r' : '-';
  out[5] = (mode & 020) ? 'w' : '-';
  if (mode & 010)
    out[6] = (mode & 02000) ? 's' : 'x';
  else
    // Set-group-id without group execute is mandatory locking.
    out[6] = (mode & 02000) ? (verbose ? 'l' : 'S') : '-';
  out[7] = (mode & 04) ? 'r' : '-';
  out[8] = (mode & 02) ? 'w' : '-';
  if (mode & 01)
    out[9] = (mode & 01000) ? 't' : 'x';
  else
    out[9] = (mode & 01000) ? 'T' : '-';
  out[10] = '\0';
}

// Writes nine characters: the kind, then one letter for each set bit from 0x80 down to 0x01. Bits
// 0x40F give "-----rwed".
void amigastring(unsigned bits, char (&out)[12]) {
  unsigned kind = bits & 0xC00;
  out[0] = kind == 0x400 ? '-' : kind == 0x800 ? 'd' : '?';
  constexpr char letters[] = "hsparwed";
  for (int i = 0; i < 8; ++i) out[1 + i] = (bits & (0x80u >> i)) ? letters[i] : '-';
  out[9] = '\0';
}

void vmsgroup(unsigned mode, int group, char (&out)[12]) {
  // Group 0 uses bits 0x100 0x80 0x40, group 1 0x20 0x10 0x08, group 2 0x04 0x02 0x01.
  unsigned shift = static_cast<unsigned>(2 - group) * 3;
  // Group 0 is shifted by 6, so mode 0x180 gives bits 6 and the letters "RWD".
  unsigned bits = (mode >> shift) & 7;
  std::size_t n = 0;
  if (bits & 4) out[n++] = 'R';
  if (bits & 2) out[n++] = 'W';
  if (bits & 1) out[n++] = 'E';
  // There is no bit of its own for D: the write bit yields both W and D, so a group has at most
  // four letters.
  if (bits & 2) out[n++] = 'D';
  out[n] = '\0';
}

void attributefield(int host, unsigned version, std::uint32_t extattr, std::string_view name,
                    char (&out)[24]) {
  // The column is 15 wide and filled with blanks first, because the branches copy their letters
  // without a terminator. The version goes in at offset 12, and putversion ends the string anew.
  std::memset(out, ' ', 15);
  out[15] = '\0';
  unsigned h = extattr >> 16;
  if (isdoslike(host)) {
    unsigned a = extattr & 0xFF;
    // Only seven of the characters are copied, which leaves blanks up to the version. Archive bit
    // set, name "setup.exe" and version 20 give "-rwxa--", five blanks and "2.0".
    std::memcpy(out, "-r------", 7);
    out[2] = (a & DOSATTR_READONLY) ? '-' : 'w';
    if (a & DOSATTR_HIDDEN) out[5] = 'h';
    if (a & DOSATTR_SYSTEM) out[6] = 's';
    if (a & DOSATTR_ARCHIVE) out[4] = 'a';
    if (a & DOSATTR_DIRECTORY) {
      out[0] = 'd';
      out[3] = 'x';
    }
    // A volume label overrides the d of a directory and skips the test of the name's suffix.
    if (a & DOSATTR_VOLUME)
      out[0] = 'V';
    else if (dosexecutable(name))
      out[3] = 'x';
    putversion(out, 12, version);
    return;
  }
  if (host == HOST_AMIGA) {
    char bits[12];
    amigastring(h, bits);
    std::memcpy(out, bits, 9);
    putversion(out, 12, version);
    return;
  }
  if (host == HOST_VMS) {
    std::size_t at = 0;
    for (int g = 0; g < 3; ++g) {
      char letters[12];
      vmsgroup(h, g, letters);
      for (const char* p = letters; *p; ++p) out[at++] = *p;
      // Three groups of four letters with their commas take 15 characters, which just fills the
      // column before its terminator.
      out[at++] = ',';
    }
    out[at - 1] = ' ';
    // The last comma has become a blank. The version is printed only if that blank lies before
    // offset 12: "RWED,RWED,R" leaves room, "RWED,RWED,RWED" does not.
    if (at - 1 < 12) putversion(out, 12, version);
    return;
  }
  // Every other host is shown with Unix permissions from the upper half of the attributes.
  char mode[12];
  unixmodestring(h, false, mode);
  std::memcpy(out, mode, 10);
  putversion(out, 12, version);
}

// Uses the Unix time if one is given and can be converted, else the DOS time. For 2025-03-15
// 14:30:20 the forms are "2025 Mar 15 14:30:20" (verbose), "20250315.143020" (decimal) and
// "15-Mar-25 14:30".
TimeText formattime(bool verbose, bool decimal, std::uint32_t dostime,
                    const std::int64_t* unixtime, bool utc) {
  TimeText t{};
  unsigned year, month, day, hour, minute, second;
  bool fromunix = false;
  if (unixtime) {
    std::time_t when = static_cast<std::time_t>(*unixtime);
    std::tm tm{};
    if ((utc ? gmtime_r(&when, &tm) : localtime_r(&when, &tm)) != nullptr) {
      // tm_year counts from 1900, and the DOS branch adds 80 to match, so both share the year +
      // 1900 below.
      year = static_cast<unsigned>(tm.tm_year);
      month = static_cast<unsigned>(tm.tm_mon + 1);
      day = static_cast<unsigned>(tm.tm_mday);
      hour = static_cast<unsigned>(tm.tm_hour);
      minute = static_cast<unsigned>(tm.tm_min);
      second = static_cast<unsigned>(tm.tm_sec);
      fromunix = true;
    } else if (verbose) {
      std::snprintf(t.text, sizeof t.text, "???? ??? ?? ??:??:??");
      return t;
    }
  }
  if (!fromunix) {
    // The date is the upper half, the time the lower, with seconds in steps of two. 0x5A6F73CA
    // gives year 45 + 80 = 125, month 3, day 15, 14:30 and 10 * 2 = 20 seconds.
    year = (dostime >> 25) + 80;
    month = (dostime >> 21) & 15;
    day = (dostime >> 16) & 31;
    hour = (dostime >> 11) & 31;
    minute = (dostime >> 5) & 63;
    second = (dostime & 31) * 2;
  }
  char monthname[8];
  // The four-bit DOS month can be 0 or 13 to 15; such a value is printed as a number, "013", and
  // never indexes months.
  if (month >= 1 && month <= 12)
    std::snprintf(monthname, sizeof monthname, "%s", months[month - 1]);
  else
    std::snprintf(monthname, sizeof monthname, "%03u", month % 1000);
  if (verbose)
    std::snprintf(t.text, sizeof t.text, "%u %s %u %02u:%02u:%02u", year + 1900, monthname, day,
                  hour, minute, second);
  else if (decimal)
    std::snprintf(t.text, sizeof t.text, "%04u%02u%02u.%02u%02u%02u", year + 1900, month, day,
                  hour, minute, second);
  else
    std::snprintf(t.text, sizeof t.text, "%2u-%s-%02u %02u:%02u", day, monthname, year % 100,
                  hour, minute);
  return t;
}

// codes must hold eight bytes, four of the type and then four of the creator. The text opens with
// a period that ends the caller's sentence, and adds no newline after it.
void appendmactype(std::string& out, const unsigned char* codes) {
  bool printable = true;
  // One byte outside printable ASCII switches both codes to hexadecimal: "TEXT" with a creator of
  // four zero bytes shows as 0x54455854 and 0x0.
  for (int i = 0; i < 8; ++i)
    if (codes[i] < 0x20 || codes[i] > 0x7E) printable = false;
  if (printable) {
    appendf(out,
            ".\n    The associated file has type code `%c%c%c%c' and creator code `%c%c%c%c'",
            codes[0], codes[1], codes[2], codes[3], codes[4], codes[5], codes[6], codes[7]);
    return;
  }
  // Each high byte is widened before its shift, since a byte of 0x80 or more shifted by 24 would
  // not fit an int.
  auto be32 = [](const unsigned char* p) {
    return static_cast<unsigned long>(p[0]) << 24 | static_cast<unsigned long>(p[1]) << 16 |
           static_cast<unsigned long>(p[2]) << 8 | p[3];
  };
  appendf(out, ".\n    The associated file has type code `0x%lx' and creator code `0x%lx'",
          be32(codes), be32(codes + 4));
}

}  // namespace ravlin
