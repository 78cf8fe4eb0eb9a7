// The -l and -v listings and the newest-time walk for -T: both read the
// central directory entry by entry (nothing is kept between entries, so an
// archive of any size is listed in constant memory).
#include "extractor/listing/listing.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <limits>
#include <string>

#include "common/namelist.h"
#include "common/records.h"
#include "extractor/listing/listformats.h"
#include "extractor/listing/listshared.h"
#include "extractor/messages/messages.h"
#include "extractor/reading/headers.h"
#include "extractor/reading/input.h"

namespace ravlin {

namespace {

// Walks the central directory in one pass, either printing each selected entry and summing sizes
// for the totals, or looking for the newest modification time. Both walks install a private
// current-entry record, read an entry's head into st.headers, test its name against the patterns,
// and consume its comment, which leaves the input at the next header. A warning from a comment is
// remembered to the end, while anything worse stops the walk at once. The check of the directory's
// end comes before an empty selection is reported. The table below is indexed directly by method
// number.
constexpr const char* methodnames[] = {"Stored", "Shrunk",  "Reduce1", "Reduce2",
                                       "Reduce3", "Reduce4", "Implode", "Token",
                                       "Defl:#", "EnhDefl", "ImplDCL"};

// Names of the later methods this extractor decodes or knows of.
struct LaterName {
  unsigned method;
  const char* name;
};
// Looked up by value in methodname, so the order is free here, unlike in methodnames, where the
// position is the method number.
constexpr LaterName laternames[] = {
    {METHOD_BZIP2, "BZip2"}, {METHOD_LZMA, "LZMA"}, {METHOD_ZSTD, "Zstd"},
    {METHOD_XZ, "XZ"},       {METHOD_PPMD, "PPMd"},
};

// The walks of this file select without keeping marks.
class Selection {
 public:
  // Without include patterns everything is included; selectall also drops the include patterns,
  // but the exclude patterns still apply.
  explicit Selection(const OptionsState& o)
      : all_(o.selectall || o.includecount == 0),
        includes_(all_ ? NameList() : NameList(span(o.includes, o.includecount), o.nocase != 0)),
        excludes_(span(o.excludes, o.excludecount), o.nocase != 0) {}

  bool takes(const char* name) const {
    if (!all_ && !includes_.matches(name)) return false;
    return !excludes_.matches(name);
  }

 private:
  // A negative count becomes an empty span; cast directly it would turn into a huge length.
  static std::span<const char* const> span(const char* const* list, int count) {
    return {list, count > 0 ? static_cast<std::size_t>(count) : 0};
  }
  // Must stay declared before includes_, whose initializer reads it: members are initialized in
  // declaration order.
  bool all_;
  NameList includes_, excludes_;
};

// Directories count for nothing when the archive's time is worked out.
bool isdirectory(const ExtractorState& st, const char* name) {
  std::size_t n = std::strlen(name);
  // An empty name has no last character to look at.
  if (n == 0) return false;
  if (name[n - 1] == '/') return true;
  // A trailing backslash marks a directory only for a FAT host and a name without any slash:
  // "DIR\" counts, "a/b\" does not.
  return st.headers.current->host == static_cast<int>(HOST_FAT) && std::strchr(name, '/') == nullptr &&
         name[n - 1] == '\\';
}

// Keeps the current-entry slot pointing at a private record for the walk.
class PrivateEntry {
 public:
  // The slot points into this object, so the object must outlive the walk; the destructor puts the
  // old pointer back on every return path.
  explicit PrivateEntry(ExtractorState& st) : st_(st), saved_(st.headers.current) {
    st.headers.current = &entry_;
  }
  ~PrivateEntry() { st_.headers.current = saved_; }
  PrivateEntry(const PrivateEntry&) = delete;
  PrivateEntry& operator=(const PrivateEntry&) = delete;

 private:
  ExtractorState& st_;
  EntryInfo* saved_;
  EntryInfo entry_{};
};

void printheading(ExtractorState& st, bool verbose) {
  const char* line1 = verbose ? " Length   Method    Size  Ratio   Date   Time   CRC-32    Name"
                              : "  Length     Date   Time    Name";
  const char* line2 = verbose ? "--------  ------  ------- -----   ----   ----   ------    ----"
                              : " --------    ----   ----    ----";
  if (st.options.lowercase)
    msgf(st.console, 0, "%s (\"^\" ==> case\n%s   conversion)\n", line1, line2);
  else
    msgf(st.console, 0, "%s\n%s\n", line1, line2);
}

}  // namespace

// For size 1000 and compressed 400 the difference is 600, and (600 * 1000 + 500) / 1000 gives 600,
// that is 60.0%. The difference is taken larger minus smaller, since unsigned subtraction would
// wrap, and the sign is put back at the end.
long permille(std::uint64_t size, std::uint64_t compressed) {
  if (size == 0) return 0;
  const bool saved = size >= compressed;
  const std::uint64_t difference = saved ? size - compressed : compressed - size;
  constexpr std::uint64_t largest = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t tenths = PERMILLE_LIMIT;
  // Small sizes multiply first to keep precision. Larger ones divide by size / 1000 instead:
  // 3000000 against 1500000 gives (1500000 + 1500) / 3000 = 500.
  if (size <= 2000000) {
    // Even with a small size the compressed size may be enormous; when the product would overflow,
    // tenths stays at the limit.
    if (difference <= (largest - size / 2) / 1000) tenths = (difference * 1000 + size / 2) / size;
  } else if (difference <= largest - size / 2000) {
    tenths = (difference + size / 2000) / (size / 1000);
  }
  const long r = static_cast<long>(std::min(tenths, PERMILLE_LIMIT));
  return saved ? r : -r;
}

// Rounds tenths to whole percent, so 604 gives " 60%" and 605 gives " 61%". The sign is taken
// before rounding, which is why -3 shows as "-0%".
void ratiotext(long r, char (&out)[24]) {
  char sign = ' ';
  if (r < 0) {
    sign = '-';
    r = -r;
  }
  long percent = (r + 5) / 10;
  // Leaving out the sign place keeps this to the four characters of the column; values from 995 up
  // already round to it.
  if (percent == 100)
    std::snprintf(out, sizeof out, "100%%");
  else
    std::snprintf(out, sizeof out, "%c%ld%%", sign, percent);
}

void methodname(unsigned method, unsigned flags, char (&out)[16]) {
  // Numbers past the end of methodnames must not reach the index below.
  if (method > METHOD_DCLIMPLODED) {
    for (const LaterName& m : laternames) {
      if (m.method != method) continue;
      std::snprintf(out, sizeof out, "%s", m.name);
      return;
    }
    std::snprintf(out, sizeof out, "Unk:%03u", method);
    return;
  }
  std::snprintf(out, sizeof out, "%s", methodnames[method]);
  // Position 5 is the "#" of "Defl:#". The two flag bits pick the letter: flags with just bit 1
  // set give index 1, so "Defl:X".
  if (method == METHOD_DEFLATED) out[5] = "NXFS"[(flags & FLAG_DEFLATE_MASK) >> 1];
}

void printname(ExtractorState& st) {
  std::string line;
  appendname(st, line);
  listout(st, line);
}

namespace {

// An entry's time as -l shows it: from its universal-time block when it
// has one, else its DOS time.
struct ShownTime {
  unsigned month, day, year, hour, minute;
};

ShownTime entrytime(ExtractorState& st, const DecodedCentral& c) {
  // DOS years count from 1980, so 2024 is stored as 44, and (44 + 80) % 100 shows 24.
  ShownTime shown{dosmonth(c.dostime), dosday(c.dostime), ((c.dostime >> 25) + 80) % 100,
                  doshour(c.dostime), dosminute(c.dostime)};
  std::int64_t modtime;
  if (!centralmodtime(st, modtime)) return shown;
  std::time_t t = static_cast<std::time_t>(modtime);
  std::tm tm{};
  // A time the C library cannot break down falls back to the DOS time.
  if (localtime_r(&t, &tm) == nullptr) return shown;
  // tm_mon starts at 0 and tm_year at 1900, so 2024 arrives as 124 and shows as 24.
  return ShownTime{static_cast<unsigned>(tm.tm_mon + 1), static_cast<unsigned>(tm.tm_mday),
                   static_cast<unsigned>(tm.tm_year % 100), static_cast<unsigned>(tm.tm_hour),
                   static_cast<unsigned>(tm.tm_min)};
}

// One entry's line of -l (-v: with method, compressed size, ratio, CRC);
// returns the compressed size counted.
std::uint64_t listline(ExtractorState& st, const DecodedCentral& c, bool verbose) {
  const ShownTime when = entrytime(st, c);
  const std::uint64_t compressed = datasize(st, c);
  char ratio[24];
  ratiotext(permille(c.size, compressed), ratio);
  char mark = (st.headers.current->flags & EI_LOWERCASE) ? '^' : ' ';

  std::string line;
  if (verbose) {
    char method[16];
    methodname(listedmethod(st, c), c.flags, method);
    // The widths line up with printheading and listtotals, so change them together. They are
    // minimums: a larger number shifts the rest of its line and is not cut.
    appendf(line, "%8" PRIu64 "  %-7s%8" PRIu64 " %4s  %02u-%02u-%02u %02u:%02u  %08lx %c",
            c.size, method, compressed, ratio, when.month, when.day, when.year, when.hour,
            when.minute, static_cast<unsigned long>(c.crc), mark);
  } else {
    appendf(line, "%9" PRIu64 "  %02u-%02u-%02u %02u:%02u  %c", c.size, when.month, when.day,
            when.year, when.hour, when.minute, mark);
  }
  appendname(st, line);
  listout(st, line);
  return compressed;
}

// The totals under the list.
void listtotals(ExtractorState& st, bool verbose, unsigned long members, std::uint64_t totalsize,
                std::uint64_t totalcompressed) {
  char ratio[24];
  // The ratio comes from the sums, not from averaging the entries: 1000 to 500 and 9000 to 900
  // give 86%, not 70%.
  ratiotext(permille(totalsize, totalcompressed), ratio);
  const char* plural = members == 1 ? "" : "s";
  if (verbose)
    msgf(st.console, 0,
         "--------          -------  ---                            -------\n"
         "%8" PRIu64 "         %8" PRIu64 " %4s                            %lu file%s\n",
         totalsize, totalcompressed, ratio, members, plural);
  else
    msgf(st.console, 0,
         " --------                   -------\n"
         "%9" PRIu64 "                   %lu file%s\n",
         totalsize, members, plural);
}

}  // namespace

int listentries(ExtractorState& st) {
  PrivateEntry entry(st);
  const bool verbose = st.options.listlevel > 1;
  // Quiet works in steps: at 1 the entry comments go, above 1 the heading and totals go too.
  const bool quiet = st.options.quiet > 1;
  int status = ES_OK;
  unsigned long members = 0;
  std::uint64_t totalsize = 0, totalcompressed = 0;

  const Selection selection(st.options);
  if (!quiet) printheading(st, verbose);

  for (EntryCounter j(st); j.next(st);) {
    int r = readentryhead(st, j.number(), status);
    if (r != ES_OK) return r;
    const DecodedCentral& c = st.headers.centralheader;
    if (!selection.takes(st.headers.filename)) {
      // A passed-over entry's comment still has to be read past, or the next header would be
      // looked for inside it.
      r = readfield(st, c.commentlen, RF_SKIP);
      if (r > ES_WARN) return r;
      if (r == ES_WARN) status = ES_WARN;
      continue;
    }
    const std::uint64_t compressed = listline(st, c, verbose);
    // This must follow listline, because the comment is displayed beneath its entry's line.
    r = readfield(st, c.commentlen, st.options.quiet == 0 ? RF_DISPLAYCP : RF_SKIP);
    if (r > ES_WARN) return r;
    if (r == ES_WARN) status = ES_WARN;

    totalsize += c.size;
    totalcompressed += compressed;
    ++members;
  }
  if (!quiet) listtotals(st, verbose, members, totalsize, totalcompressed);

  int r = endofdirectory(st, status);
  if (r != ES_OK) return r;
  // Nothing selected replaces a mere warning, but a more serious status is kept.
  if (members == 0 && status <= ES_WARN) return ES_NOMATCH;
  return status;
}

// On an early error return, newest and count hold what was found up to that entry.
int latesttime(ExtractorState& st, std::int64_t& newest, unsigned long& count) {
  PrivateEntry entry(st);
  newest = 0;
  count = 0;
  int status = ES_OK;
  const Selection selection(st.options);
  for (EntryCounter j(st); j.next(st);) {
    int r = readentryhead(st, j.number(), status);
    if (r != ES_OK) return r;
    const DecodedCentral& c = st.headers.centralheader;
    const char* name = st.headers.filename;
    if (selection.takes(name) && !isdirectory(st, name)) {
      std::int64_t when;
      // The DOS time is converted only when the entry supplies no modification time of its own.
      if (!centralmodtime(st, when)) when = static_cast<std::int64_t>(unixfromdos(c.dostime));
      // newest starts at 0, so an entry dated 1970 or earlier is counted without changing it;
      // count, not newest, tells whether anything was found.
      if (when > newest) newest = when;
      ++count;
    }
    r = readfield(st, c.commentlen, RF_SKIP);
    if (r > ES_WARN) return r;
    if (r == ES_WARN) status = ES_WARN;
  }
  int r = endofdirectory(st, status);
  if (r != ES_OK) return r;
  // Directories are not counted, so a selection made up solely of them also ends as no match.
  if (count == 0 && status <= ES_WARN) return ES_NOMATCH;
  return status;
}

}  // namespace ravlin
