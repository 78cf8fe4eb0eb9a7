// The list personality: the per-archive header and end-record report, and the walk over the central directory that hands each selected
// entry to the printers of the chosen format.
#include "extractor/listing/listmode.h"

#include <algorithm>
#include <cinttypes>
#include <cstring>
#include <memory>
#include <new>

#include "common/namelist.h"
#include "common/records.h"
#include "extractor/listing/listformats.h"
#include "extractor/listing/listing.h"
#include "extractor/listing/listshared.h"
#include "extractor/messages/messages.h"
#include "extractor/reading/input.h"
#include "extractor/reading/zip64end.h"

namespace ravlin {

namespace {

// Names are selected before the extra field is read for the listing, so
// a Unicode path block is looked up ahead, and the field read again later.
int peekunicodepath(ExtractorState& st) {
  const unsigned length = st.headers.centralheader.extralen;
  if (length == 0) return ES_OK;
  const std::int64_t start = archiveoffset(st);
  if (readfield(st, length, RF_EXTRA) == ES_OK) useunicodepath(st);
  releaseextra(st);
  return seekarchive(st, start);
}

}  // namespace

namespace {

// Marks of the include or exclude patterns that matched at least once.
// Without memory for them the list's "not matched" report is left out.
class Marks {
 public:
  explicit Marks(int count)
      : count_(count > 0 ? count : 0),
        marks_(count_ > 0 ? new (std::nothrow) unsigned char[count_]() : nullptr) {}
  void set(int i) {
    if (marks_) marks_[i] = 1;
  }
  bool kept() const { return marks_ != nullptr; }
  bool marked(int i) const { return marks_ && marks_[i]; }

 private:
  int count_;
  std::unique_ptr<unsigned char[]> marks_;
};

void raise(int& status, int r) { status = worse(status, r); }

// The Zip64 locator and end record, field by field.
void reportzip64(ExtractorState& st) {
  const Zip64End& z = st.driver.zip64;
  const Zip64EndRecord& r = z.record;
  const auto at = static_cast<std::uint64_t>(z.locatorposition);
  std::string out;
  out += "Zip64 end-of-central-directory locator:\n"
         "--------------------------------------\n\n";
  appendf(out, "  offset of the locator:                            %" PRIu64 " (%.8" PRIX64 "h)\n",
          at, at);
  appendf(out, "  disk holding the Zip64 end record:                disk %u\n",
          z.locator.enddisk + 1u);
  appendf(out, "  recorded offset of the Zip64 end record:          %" PRIu64 " (%.8" PRIX64 "h)\n",
          z.locator.endoffset, z.locator.endoffset);
  appendf(out, "  total number of disks:                            %u\n\n", z.locator.totaldisks);
  const auto found = static_cast<std::uint64_t>(z.recordposition);
  out += "Zip64 end-of-central-directory record:\n"
         "-------------------------------------\n\n";
  appendf(out, "  actual offset of the Zip64 end record:            %" PRIu64 " (%.8" PRIX64 "h)\n",
          found, found);
  appendf(out, "  size of the rest of the record:                   %" PRIu64 " bytes\n",
          r.recordsize);
  appendf(out, "  version of encoding software:                     %u.%u\n",
          VersionField{r.madeby}.version() / 10, VersionField{r.madeby}.version() % 10);
  appendf(out, "  minimum software version required to extract:     %u.%u\n",
          VersionField{r.needed}.version() / 10, VersionField{r.needed}.version() % 10);
  appendf(out, "  number of this disk:                              disk %u\n", r.thisdisk + 1u);
  appendf(out, "  disk on which the central directory begins:       disk %u\n",
          r.centraldisk + 1u);
  appendf(out, "  entries in the central directory on this disk:    %" PRIu64 "\n", r.diskentries);
  appendf(out, "  entries in the central directory:                 %" PRIu64 "\n", r.totalentries);
  appendf(out, "  size of the central directory:                    %" PRIu64 " (%.8" PRIX64
          "h) bytes\n", r.centralsize, r.centralsize);
  appendf(out,
          "  offset of the central directory:                  %" PRIu64 " (%.8" PRIX64 "h)\n\n",
          r.centraloffset, r.centraloffset);
  listout(st, out);
}

// Where the end record is and where the directory says it should be.
void describeendoffsets(ExtractorState& st) {
  // With a Zip64 end record the directory's size and offset lead to that
  // record; the end record is expected as far behind it as it is found.
  const std::int64_t actual = st.driver.endoffset;
  const Zip64End& zip64 = st.driver.zip64;
  const std::int64_t expected =
      fileposition(static_cast<std::uint64_t>(st.driver.expectedendoffset),
                   zip64.present ? st.driver.endoffset - zip64.recordposition : 0);
  msgf(st.console, 0, "\nEnd-of-central-directory record:\n-------------------------------\n\n");
  msgf(st.console, 0,
       "  Actual offset of end-of-central-dir record:   %9" PRId64 " (%.8" PRIX64 "h)\n"
       "  Expected offset of end-of-central-dir record: %9" PRId64 " (%.8" PRIX64 "h)\n"
       "  (based on the length of the central directory and its expected offset)\n\n",
       actual, static_cast<std::uint64_t>(actual), expected,
       static_cast<std::uint64_t>(expected));
  if (st.driver.zip64.present) reportzip64(st);
}

// The disks, the directory's size and its offset.
void describedirectory(ExtractorState& st) {
  const DecodedEnd& e = st.driver.endrecord;
  const std::uint64_t size = e.centralsize, offset = e.centraloffset;
  const char* entries = e.totalentries == 1 ? "entry" : "entries";
  if (e.thisdisk == 0) {
    msgf(st.console, 0,
         "  This zipfile constitutes the sole disk of a single-part archive; its\n"
         "  central directory contains %" PRIu64 " %s.  The central directory is %" PRIu64 "\n"
         "  (%.8" PRIX64 "h) bytes long, and its (expected) offset in bytes from the\n",
         e.totalentries, entries, size, size);
    msgf(st.console, 0, "  beginning of the zipfile is %" PRIu64 " (%.8" PRIX64 "h).\n\n", offset, offset);
  } else {
    msgf(st.console, 0,
         "  This zipfile constitutes disk %u of a multi-part archive.  The central\n"
         "  directory starts on disk %u; %" PRIu64 " of its entries %s contained within\n",
         e.thisdisk + 1u, e.centraldisk + 1u, e.diskentries, e.diskentries == 1 ? "is" : "are");
    msgf(st.console, 0,
         "  this zipfile, out of a total of %" PRIu64 " %s.  The entire central\n"
         "  directory is %" PRIu64 " (%.8" PRIX64 "h) bytes long, and its offset in bytes from\n",
         e.totalentries, entries, size, size);
    msgf(st.console, 0,
         "  the beginning of the zipfile in which it begins is %" PRIu64 " (%.8" PRIX64 "h).\n\n",
         offset, offset);
  }
}

// The archive comment of the verbose header.
int describearchivecomment(ExtractorState& st) {
  const DecodedEnd& e = st.driver.endrecord;
  if (e.commentlen == 0) {
    msgf(st.console, 0, "  There is no zipfile comment.\n");
    return ES_OK;
  }
  msgf(st.console, 0, "  The zipfile comment is %u bytes long and contains the following text:\n\n",
       e.commentlen);
  msgf(st.console, 0, "======================== zipfile comment begins ==========================\n");
  int r = readfield(st, e.commentlen, RF_DISPLAY);
  msgf(st.console, 0, "========================= zipfile comment ends ===========================\n");
  if (r != ES_OK) {
    msgf(st.console, 0, "\n  The zipfile comment is truncated.\n");
    return ES_WARN;
  }
  return ES_OK;
}

}  // namespace

int listhead(ExtractorState& st) {
  const DecodedEnd& e = st.driver.endrecord;
  const char* name = st.driver.archivefile;
  if (st.list.listheader) {
    if (std::strlen(name) >= 39)
      msgf(st.console, 0, "Archive:  %s   %" PRId64 "   %" PRIu64 "\n", name, st.driver.archivesize,
           e.totalentries);
    else
      msgf(st.console, 0, "Archive:  %s   %" PRId64 " bytes   %" PRIu64 " file%s\n", name,
           st.driver.archivesize,
           e.totalentries, e.totalentries == 1 ? "" : "s");
  }

  if (st.options.listformat < LF_VERBOSE) {
    if (st.options.listcomment && e.commentlen != 0 &&
        readfield(st, e.commentlen, RF_DISPLAY) != ES_OK) {
      msgf(st.console, MSG_ERRORMSG, "\ncaution:  zipfile comment truncated\n");
      return ES_WARN;
    }
    return ES_OK;
  }

  describeendoffsets(st);
  describedirectory(st);
  return describearchivecomment(st);
}

namespace {

// The include and exclude names of the list run, and which of them have
// matched an entry.
struct Selection {
  explicit Selection(const OptionsState& o)
      : includes(o.selectall ? 0 : o.includecount),
        excludes(o.excludecount),
        includemarks(includes),
        excludemarks(excludes),
        includelist({o.includes, static_cast<std::size_t>(std::max(includes, 0))}, o.nocase != 0),
        excludelist({o.excludes, static_cast<std::size_t>(std::max(excludes, 0))}, o.nocase != 0) {}

  // Whether name is listed: included (or everything is) and not excluded.
  bool selects(const char* name) {
    bool selected = includes == 0;
    if (!selected) {
      std::size_t i = includelist.firstmatch(name);
      if (i != NameList::nomatch) {
        includemarks.set(static_cast<int>(i));
        selected = true;
      }
    }
    if (selected) {
      std::size_t i = excludelist.firstmatch(name);
      if (i != NameList::nomatch) {
        excludemarks.set(static_cast<int>(i));
        selected = false;
      }
    }
    return selected;
  }

  // A caution for each name that matched nothing.
  void reportunmatched(ExtractorState& st) const {
    const OptionsState& o = st.options;
    if (includemarks.kept())
      for (int i = 0; i < includes; ++i)
        if (!includemarks.marked(i))
          msgf(st.console, MSG_ERRORMSG, "caution: filename not matched:  %s\n", o.includes[i]);
    if (excludemarks.kept())
      for (int i = 0; i < excludes; ++i)
        if (!excludemarks.marked(i))
          msgf(st.console, MSG_ERRORMSG, "caution: excluded filename not matched:  %s\n", o.excludes[i]);
  }

  const int includes;
  const int excludes;
  Marks includemarks, excludemarks;
  const NameList includelist;
  const NameList excludelist;
};

// Extra field and comment of an entry that is not printed in full.
int skiprest(ExtractorState& st) {
  const DecodedCentral& c = st.headers.centralheader;
  int r = readfield(st, c.extralen, RF_SKIP);
  if (r == ES_OK) r = readfield(st, c.commentlen, RF_SKIP);
  return r;
}

int skipcomment(ExtractorState& st) {
  return readfield(st, st.headers.centralheader.commentlen, RF_SKIP);
}

// One selected entry in the list format asked for.
int listselected(ExtractorState& st, unsigned long number, std::int64_t& expected, int extrastatus) {
  switch (st.options.listformat) {
    case LF_NAMES:
    case LF_NAMESPLUS:
      printname(st);
      return extrastatus > ES_WARN ? extrastatus : skipcomment(st);
    case LF_SHORT:
    case LF_MEDIUM:
    case LF_LONG:
      return listshort(st, extrastatus);
    case LF_VERBOSE:
      msgf(st.console, 0, "\nCentral directory entry #%lu:\n---------------------------\n\n", number);
      return listlong(st, expected, extrastatus);
    default:
      return extrastatus > ES_WARN ? extrastatus : skipcomment(st);
  }
}

// The totals line of -t.
void showtotals(ExtractorState& st, unsigned long members, std::uint64_t totalsize,
                std::uint64_t totalcompressed) {
  long r = permille(totalsize, totalcompressed);
  const char* sign = "";
  if (r < 0) {
    sign = "-";
    r = -r;
  }
  msgf(st.console, 0,
       "%lu file%s, %" PRIu64 " bytes uncompressed, %" PRIu64 " bytes compressed:  %s%ld.%ld%%\n",
       members, members == 1 ? "" : "s", totalsize, totalcompressed, sign, r / 10, r % 10);
}

// The record behind the last central header must be the end record; false
// when nothing can be read there.
bool checkdirectoryend(ExtractorState& st, int& status) {
  unsigned char sig[4];
  if (readbytes(st, sig, 4) != 4) return false;
  if (!isdirectoryend(st, le32(sig))) {
    msgf(st.console, MSG_ERRORMSG,
         "\nnote:  didn't find end-of-central-dir signature at end of central dir.\n");
    raise(status, ES_WARN);
  }
  return true;
}

}  // namespace

int listwalk(ExtractorState& st) {
  OptionsState& o = st.options;
  // Names are listed as stored.
  o.lowercase = 0;
  Selection selection(o);

  // A first local header at offset 4 follows a spanning marker; otherwise
  // the first entry is not compared.
  std::int64_t expected = st.headers.centralheader.offset == 4 ? 4 : 0;

  int status = ES_OK;
  unsigned long members = 0;
  std::uint64_t totalsize = 0, totalcompressed = 0;
  for (EntryCounter j(st); j.next(st);) {
    int r = readcentralentry(st, j.number(), Advice::omitted);
    if (r != ES_OK) return r;
    const DecodedCentral& c = st.headers.centralheader;
    r = readfield(st, c.namelen, RF_NAME);
    if (r > ES_WARN) return r;
    raise(status, r);
    r = peekunicodepath(st);
    if (r > ES_WARN) return r;

    if (!selection.selects(st.headers.filename)) {
      r = skiprest(st);
      if (r > ES_WARN) return r;
      raise(status, r);
      continue;
    }
    const int extrastatus = readcentralextra(st, status);
    r = listselected(st, j.number(), expected, extrastatus);
    if (r > ES_WARN) return r;
    raise(status, r);

    ++members;
    totalsize += c.size;
    totalcompressed += datasize(st, c);
  }

  if (o.testonly) showtotals(st, members, totalsize, totalcompressed);
  selection.reportunmatched(st);
  if (!checkdirectoryend(st, status)) return ES_TRUNCATED;
  if (members == 0 && status <= ES_WARN) status = ES_NOMATCH;
  if (o.listformat == LF_VERBOSE) msgf(st.console, 0, "\n");
  return status;
}

}  // namespace ravlin
