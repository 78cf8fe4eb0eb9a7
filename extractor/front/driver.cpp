// The archive driver: expands the archive argument, opens each archive,
// finds and checks its end record, compensates bytes in front of it, and
// dispatches to a listing or the extraction loop.
#include "extractor/front/driver.h"

#include <cerrno>
#include <cinttypes>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/crc32.h"
#include "common/records.h"
#include "common/wildmatch.h"
#include "extractor/decompress/inflate.h"
#include "extractor/extract/decrypt.h"
#include "extractor/extract/loop.h"
#include "extractor/extract/pathbuilder.h"
#include "extractor/extract/speculate.h"
#include "extractor/extract/stamparchive.h"
#include "extractor/front/console.h"
#include "extractor/front/streamarchive.h"
#include "extractor/listing/listing.h"
#include "extractor/listing/listmode.h"
#include "extractor/reading/buffers.h"
#include "extractor/reading/input.h"
#include "extractor/reading/zip64end.h"

namespace ravlin {

namespace {

constexpr const char* SEEKADVICE =
    "  (please check that you have transferred or created the zipfile in the\n"
    "  appropriate BINARY mode and that you have compiled Ravlin properly)\n";
constexpr std::int64_t ENDSEARCH = 66000;  // room for the longest comment

const char* programname(const ExtractorState& st) {
  return st.options.listmode ? "ostrel" : "ravlin";
}

void closearchive(ExtractorState& st) {
  endspeculation(st.driver.speculation);
  st.driver.speculation = nullptr;
  if (st.driver.archivefd >= 0) ::close(st.driver.archivefd);
  st.driver.archivefd = -1;
}

bool isendsig(const unsigned char* p) { return le32(p) == END_SIG; }

// Reads want bytes at file position at into the input buffer; false on a
// short read or an error.
bool readat(ExtractorState& st, std::int64_t at, std::size_t want) {
  return loadinput(st, at, want);
}

// Scans the buffer from position `from` down to 0 for the end signature;
// the position or -1. Bytes past the block come from the hold area.
std::ptrdiff_t scanback(const ExtractorState& st, std::ptrdiff_t from) {
  for (std::ptrdiff_t i = from; i >= 0; --i)
    if (isendsig(st.input.inbuf + i)) return i;
  return -1;
}

void notfound(ExtractorState& st) {
  if (st.options.quiet || st.options.listmode)
    msgf(st.console, MSG_ERROR, "[%s]\n", st.driver.archivefile);
  msgf(st.console, MSG_ERROR | MSG_ERRCLASS,
       "  End-of-central-directory signature not found.  Either this file is not\n"
       "  a zipfile, or it constitutes one disk of a multi-part archive.  In the\n"
       "  latter case the central directory and zipfile comment will be found on\n"
       "  the last disk(s) of this archive.\n");
}

const char* plural(int n, const char* one, const char* many) { return n == 1 ? one : many; }

// The next directory entry of the open wildcard directory that matches, as
// a full name; null when the directory is exhausted.
const char* nextmatch(WildState& w) {
  while (struct dirent* d = readdir(w.dir)) {
    const char* name = d->d_name;
    if (name[0] == '.' && w.pattern[0] != '.') continue;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
    if (!wildmatch(name, w.pattern, false)) continue;
    w.name.assign(w.havedir ? w.dirpart : std::string());
    w.name += name;
    return w.name.c_str();
  }
  return nullptr;
}

const char* copyargument(WildState& w, const char* argument) {
  w.name.assign(argument);
  return w.name.c_str();
}

void enddirectory(WildState& w) {
  if (w.dir) closedir(w.dir);
  w.dir = nullptr;
  w.dirpart.clear();
}

}  // namespace

const std::uint32_t* crctable(ExtractorState& st) {
  if (!st.driver.crctab) st.driver.crctab = makecrctable();
  return st.driver.crctab;
}

void freebuffers(ExtractorState& st) {
  releasefixed(st.inflate);
  checkdir(st, nullptr, CD_END);
  freecrctable(st.driver.crctab);
  st.driver.crctab = nullptr;
  st.decrypt.keys.table = nullptr;
  forgetpassword(st);
  st.driver.outbufstore.reset();
  st.driver.outbuf = nullptr;
  st.driver.inbufstore.reset();
  st.input.inbuf = nullptr;
  st.input.inptr = nullptr;
  st.input.incount = 0;
}

const char* nextarchive(ExtractorState& st, const char* argument) {
  WildState& w = st.driver.wild;
  if (w.firstcall) {
    w.firstcall = 0;
    if (!haswild(argument)) return copyargument(w, argument);
    const char* slash = std::strrchr(argument, '/');
    std::size_t dirlength = slash ? static_cast<std::size_t>(slash - argument) + 1 : 1;
    if (slash) {
      w.dirpart.assign(argument, dirlength);
      w.pattern = slash + 1;
    } else {
      w.dirpart = ".";
      w.pattern = argument;
    }
    w.havedir = slash != nullptr;
    w.dirlength = dirlength;
    w.dir = opendir(w.dirpart.c_str());
    if (!w.dir) return copyargument(w, argument);
    if (const char* m = nextmatch(w)) return m;
    closedir(w.dir);
    w.dir = nullptr;
    return copyargument(w, argument);
  }
  if (w.dir)
    if (const char* m = nextmatch(w)) return m;
  enddirectory(w);
  w.firstcall = 1;
  return nullptr;
}

namespace {

// An archive is read from a regular file or a block device (which can
// seek); a FIFO, socket or character device could block or never end.
bool archivetype(const struct stat& sb) { return S_ISREG(sb.st_mode) || S_ISBLK(sb.st_mode); }

// The size of the archive open on fd, from fstat for a regular file and by
// seeking to the end for a block device; -1 when it is neither or cannot
// seek.
std::int64_t archivelength(int fd) {
  struct stat sb {};
  if (::fstat(fd, &sb) != 0 || !archivetype(sb)) return -1;
  if (S_ISREG(sb.st_mode)) return static_cast<std::int64_t>(sb.st_size);
  off_t end = ::lseek(fd, 0, SEEK_END);
  if (end < 0 || ::lseek(fd, 0, SEEK_SET) != 0) return -1;
  return static_cast<std::int64_t>(end);
}

}  // namespace

int openarchive(ExtractorState& st) {
  if (st.driver.streamarchive) return openstreamarchive(st);
  int fd;
  // Without blocking: whatever the name has come to stand for since it was
  // looked at, the open returns and the descriptor is checked.
  do {
    fd = ::open(st.driver.archivefile, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  const std::int64_t length = fd >= 0 ? archivelength(fd) : -1;
  const int flags = length >= 0 ? ::fcntl(fd, F_GETFL) : -1;
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    if (fd >= 0) ::close(fd);
    msgf(st.console, MSG_ERROR | MSG_ERRCLASS,
         "error:  cannot open zipfile [ %s ]\n", st.driver.archivefile);
    return 1;
  }
  st.driver.archivefd = fd;
  st.driver.archivesize = length;
  return 0;
}

namespace {

// Searches the archive's last searchlength bytes backwards, one input block
// at a time, for the end signature: its position in the input buffer, or
// -1. start and blocklength tell the block held then.
std::ptrdiff_t searchend(ExtractorState& st, std::int64_t searchlength, std::int64_t& start,
                         std::size_t& blocklength) {
  InputState& in = st.input;
  unsigned char* hold = in.inbuf + INPUT_BUFFER_SIZE;
  const std::int64_t size = st.driver.archivesize;
  std::ptrdiff_t found = -1;
  if (size <= static_cast<std::int64_t>(INPUT_BUFFER_SIZE)) {
    blocklength = static_cast<std::size_t>(size);
    std::memset(hold, 0, INBUFHOLD);
    if (readat(st, 0, blocklength) && size >= static_cast<std::int64_t>(END_SIZE))
      found = scanback(st, static_cast<std::ptrdiff_t>(size - END_SIZE));
  } else {
    const std::int64_t tail = size % static_cast<std::int64_t>(INPUT_BUFFER_SIZE);
    start = size - tail;
    bool readfailed = false;
    // The hold area starts empty so that it cannot complete a signature.
    std::memset(hold, 0, INBUFHOLD);
    if (tail > 18) {
      blocklength = static_cast<std::size_t>(tail);
      if (!readat(st, start, blocklength)) {
        readfailed = true;
      } else {
        if (tail >= static_cast<std::int64_t>(END_SIZE))
          found = scanback(st, static_cast<std::ptrdiff_t>(tail - END_SIZE));
        std::memcpy(hold, in.inbuf, 3);
      }
    }
    searchlength -= tail;
    std::int64_t blocks = (searchlength + static_cast<std::int64_t>(INPUT_BUFFER_SIZE) - 1) /
                          static_cast<std::int64_t>(INPUT_BUFFER_SIZE);
    for (std::int64_t k = 0; !readfailed && found < 0 && k < blocks &&
                             start >= static_cast<std::int64_t>(INPUT_BUFFER_SIZE);
         ++k) {
      start -= static_cast<std::int64_t>(INPUT_BUFFER_SIZE);
      blocklength = INPUT_BUFFER_SIZE;
      if (!readat(st, start, blocklength)) break;
      found = scanback(st, static_cast<std::ptrdiff_t>(INPUT_BUFFER_SIZE) - 1);
      std::memcpy(hold, in.inbuf, 3);
    }
  }
  return found;
}

// The fields of the end record as the driver keeps them.
void takeendrecord(DriverState& d, const EndRecord& r) {
  DecodedEnd& e = d.endrecord;
  e.thisdisk = r.thisdisk;
  e.centraldisk = r.centraldisk;
  e.diskentries = r.diskentries;
  e.totalentries = r.totalentries;
  e.centralsize = r.centralsize;
  e.centraloffset = r.centraloffset;
  e.commentlen = r.commentlen;
  d.expectedendoffset = static_cast<std::int64_t>(e.centraloffset + e.centralsize);
  d.directoryend = d.endoffset;
  d.zip64 = Zip64End{};
}

}  // namespace

int findendrecord(ExtractorState& st, std::int64_t searchlength) {
  InputState& in = st.input;
  DriverState& d = st.driver;
  std::int64_t start = 0;
  std::size_t blocklength = 0;
  const std::ptrdiff_t found = searchend(st, searchlength, start, blocklength);
  if (found < 0) {
    notfound(st);
    return ES_ERR;
  }
  // Reading goes on at the record; the file stands behind the block.
  in.bufferstart = start;
  in.inptr = in.inbuf + found;
  in.incount = static_cast<int>(blocklength) - static_cast<int>(found);
  d.endoffset = start + found;
  unsigned char record[END_SIZE];
  if (readbytes(st, record, END_SIZE) < END_SIZE) return ES_TRUNCATED;
  takeendrecord(d, decodeend(std::span<const unsigned char, END_REST>(record + 4, END_REST)));
  return ES_OK;
}

int showarchivecomment(ExtractorState& st) {
  const OptionsState& o = st.options;
  if (st.driver.endrecord.commentlen == 0) return 0;
  if (o.listcomment > 0 || (o.listcomment == 0 && !o.stampmode && !o.quiet)) {
    if (readfield(st, st.driver.endrecord.commentlen, RF_DISPLAY) != ES_OK) {
      msgf(st.console, MSG_ERROR | MSG_ERRCLASS, "\ncaution:  zipfile comment truncated\n");
      return 1;
    }
  }
  return 0;
}

namespace {

// Whether the archive file is there and is one: ES_OK to go on, else the
// status to end with (after the message, on the last chance).
int locatearchive(ExtractorState& st, int lastchance, bool& maybeexecutable) {
  const OptionsState& o = st.options;
  DriverState& d = st.driver;
  d.streamarchive = isstdinname(d.archivefile);
  if (d.streamarchive) return ES_OK;
  struct stat sb {};
  const bool found = ::stat(d.archivefile, &sb) == 0;
  // Only the name as given is read as a stream, never one a wildcard or a
  // fallback made up, which could block the run.
  const bool asgiven = !haswild(o.archivearg) && std::strcmp(d.archivefile, o.archivearg) == 0;
  if (found && readasstream(sb, asgiven)) {
    d.streamarchive = 1;
    return ES_OK;
  }
  if (!found || !archivetype(sb)) {
    if (lastchance) {
      if (d.noenddir)
        msgf(st.console, MSG_ERROR,
             "%s:  cannot find zipfile directory in one of %s or\n"
             "        %s%s.zip, and cannot find %s, period.\n",
             programname(st), o.archivearg, o.listmode ? "  " : "", o.archivearg,
             d.archivefile);
      else
        msgf(st.console, MSG_ERROR, "%s:  cannot find %s, %s.zip or %s.\n", programname(st),
             o.archivearg, o.archivearg, d.archivefile);
    }
    return found && S_ISDIR(sb.st_mode) ? ES_ISDIR : ES_NOARCHIVE;
  }
  maybeexecutable = (sb.st_mode & S_IXUSR) != 0;
  return ES_OK;
}

// Opens the archive and readies what every run over it needs: the CRC
// table, the extraction directory, an empty input buffer. ES_OK to go on,
// else the status to end with (the archive closed).
int openforrun(ExtractorState& st) {
  const OptionsState& o = st.options;
  if (openarchive(st) != 0) return ES_NOARCHIVE;
  const std::uint32_t* table = crctable(st);
  if (!table) {
    closearchive(st);
    return ES_MEM;
  }
  st.decrypt.keys.table = table;

  if (o.exdir && o.extracting) {
    st.extract.createdirs = !o.freshen;
    int r = checkdir(st, o.exdir, CD_SETROOT);
    if (r > ES_ERR) {
      closearchive(st);
      return r;
    }
  }

  // Nothing is in the buffer yet; the first sequential read lands at 0.
  InputState& in = st.input;
  in.bufferstart = -static_cast<std::int64_t>(INPUT_BUFFER_SIZE);
  in.nextread = 0;
  in.inptr = in.inbuf;
  in.incount = 0;
  in.leftovercount = 0;
  st.driver.extrabytes = 0;

  if (!o.listmode && !o.quiet && !o.stampmode) msgf(st.console, 0, "Archive:  %s\n", st.driver.archivefile);
  return ES_OK;
}

// The end records, then the list header or the archive comment. false when
// the run ends here with status (the archive closed).
bool readends(ExtractorState& st, int lastchance, bool maybeexecutable, int& status) {
  const OptionsState& o = st.options;
  DriverState& d = st.driver;
  int second;
  int zip64status = ES_OK;
  if (o.listmode) {
    status = findendrecord(st, d.archivesize);
    if (status == ES_OK) zip64status = readzip64end(st);
    second = status == ES_OK ? listhead(st) : 0;
  } else {
    status = findendrecord(st, d.archivesize < ENDSEARCH ? d.archivesize : ENDSEARCH);
    if (status == ES_OK) zip64status = readzip64end(st);
    second = status == ES_OK ? showarchivecomment(st) : 0;
  }
  if (status != ES_OK || second > 1) {
    if (status == ES_OK) status = second;
    closearchive(st);
    if (maybeexecutable)
      msgf(st.console, MSG_ERROR, "note:  %s may be a plain executable, not an archive\n",
           d.archivefile);
    if (lastchance) return false;
    d.noenddir = 1;
    status = ES_NOARCHIVE;
    return false;
  }
  status = worse(second, zip64status);
  return true;
}

// The disk numbers of the end record. false when the run ends here with
// status (the archive closed).
bool checkdisks(ExtractorState& st, int& status) {
  const DriverState& d = st.driver;
  const DecodedEnd& e = d.endrecord;
  if (st.options.listmode) {
    if (e.thisdisk > e.centraldisk) {
      msgf(st.console, MSG_ERROR,
           "\n   [%s]:\n     Zipfile is disk %u of a multi-disk archive, and this is not the disk on\n"
           "     which the central zipfile directory begins (disk %u).\n",
           d.archivefile, e.thisdisk, e.centraldisk);
      closearchive(st);
      status = ES_NOMATCH;
      return false;
    }
    if (e.thisdisk < e.centraldisk) {
      msgf(st.console, MSG_ERROR,
           "\nwarning [%s]:  end-of-central-directory record claims this\n"
           "  is disk %u but that the central directory starts on disk %u; this is a\n"
           "  contradiction.  Attempting to process anyway.\n",
           d.archivefile, e.thisdisk, e.centraldisk);
      status = worse(status, ES_WARN);
    }
  } else if (e.thisdisk != 0) {
    msgf(st.console, MSG_ERROR,
         "warning [%s]:  zipfile claims to be last disk of a multi-part archive;\n"
         "  attempting to process anyway, assuming all parts have been concatenated\n"
         "  together in order.  Expect \"errors\" and warnings...true multi-part support\n"
         "  doesn't exist yet (coming soon).\n",
         d.archivefile);
    status = worse(status, ES_WARN);
  }
  return true;
}

// Bytes in front of the archive or missing from it, from where the end
// record says the directory ends; returns where the directory starts.
std::int64_t measureoffsets(ExtractorState& st, int& status) {
  DriverState& d = st.driver;
  const DecodedEnd& e = d.endrecord;
  std::int64_t centraloffset = fileposition(e.centraloffset, 0);
  d.extrabytes = d.directoryend - d.expectedendoffset;
  if (d.extrabytes < 0) {
    msgf(st.console, MSG_ERROR,
         "error [%s]:  missing %" PRId64 " bytes in zipfile\n  (attempting to process anyway)\n",
         d.archivefile, -d.extrabytes);
    status = worse(status, ES_ERR);
  } else if (d.extrabytes > 0) {
    if (e.centraloffset == 0 && e.centralsize != 0) {
      msgf(st.console, MSG_ERROR,
           "error [%s]:  NULL central directory offset\n  (attempting to process anyway)\n",
           d.archivefile);
      centraloffset = d.extrabytes;
      d.endrecord.centraloffset = static_cast<std::uint64_t>(d.extrabytes);
      d.extrabytes = 0;
      status = worse(status, ES_ERR);
    } else {
      msgf(st.console, MSG_ERROR,
           "warning [%s]:  %" PRId64 " extra byte%s at beginning or within zipfile\n"
           "  (attempting to process anyway)\n",
           d.archivefile, d.extrabytes, d.extrabytes == 1 ? "" : "s");
      status = worse(status, ES_WARN);
    }
  }
  return centraloffset;
}

// Whether the archive holds no entries at all (said, and the archive closed).
bool emptyarchive(ExtractorState& st, int& status) {
  const DriverState& d = st.driver;
  if (d.expectedendoffset != 0 || d.endrecord.centralsize != 0) return false;
  if (st.options.listmode)
    msgf(st.console, 0, "%sEmpty zipfile.\n", st.options.listformat >= 10 ? "\n  " : "");
  else
    msgf(st.console, MSG_ERROR | MSG_ERRCLASS, "warning [%s]:  zipfile is empty\n", d.archivefile);
  closearchive(st);
  status = worse(status, ES_WARN);
  return true;
}

// Whether a central header starts at offset (the read position moved).
int centralat(ExtractorState& st, std::int64_t offset, bool& there) {
  int r = seekarchive(st, offset);
  if (r != ES_OK) return r;
  unsigned char sig[4];
  there = readbytes(st, sig, 4) == 4 && le32(sig) == CENTRAL_SIG;
  return ES_OK;
}

// The central directory must start where the end record says, after
// compensation; failing that, where it says without compensation. Leaves
// the archive positioned there; false when the run ends here with status
// (the archive closed).
bool findcentral(ExtractorState& st, std::int64_t centraloffset, int& status) {
  DriverState& d = st.driver;
  bool there = false;
  int r = centralat(st, centraloffset, there);
  if (r != ES_OK) {
    closearchive(st);
    status = r;
    return false;
  }
  if (!there) {
    const std::int64_t tried = d.extrabytes;
    d.extrabytes = 0;
    r = centralat(st, centraloffset, there);
    if (r != ES_OK) {
      closearchive(st);
      status = r;
      return false;
    }
    if (!there) {
      msgf(st.console, MSG_ERROR,
           "error [%s]:  start of central directory not found;\n  zipfile corrupt.\n%s",
           d.archivefile, SEEKADVICE);
      closearchive(st);
      status = ES_BADERR;
      return false;
    }
    msgf(st.console, MSG_ERROR,
         "error [%s]:  reported length of central directory is\n"
         "  %" PRId64 " bytes too long (some archivers that append to existing archives get this\n"
         "  wrong)",
         d.archivefile, -tried);
    msgf(st.console, MSG_ERROR, ".  Compensating...\n");
    status = worse(status, ES_ERR);
  }
  r = seekarchive(st, centraloffset);
  if (r != ES_OK) {
    closearchive(st);
    status = worse(r, status);
    return false;
  }
  return true;
}

// The walk the options ask for over the central directory; then the
// archive is closed and, for -T, given the time of its newest entry.
int walkarchive(ExtractorState& st, int status) {
  const OptionsState& o = st.options;
  std::int64_t newest = 0;
  unsigned long considered = 0;
  int r;
  if (o.listmode)
    r = listwalk(st);
  else if (o.stampmode)
    r = latesttime(st, newest, considered);
  else if (o.listlevel && !o.testonly && !o.tostdout)
    r = listentries(st);
  else
    r = extractentries(st);
  status = worse(status, r);

  closearchive(st);
  if (o.stampmode && !o.listmode && considered > 0 && !isstdinname(st.driver.archivefile)) {
    if (stamparchive(st, st.driver.archivefile, newest) != 0) {
      msgf(st.console, MSG_ERROR, "warning:  cannot set time for %s\n", st.driver.archivefile);
      status = worse(status, ES_WARN);
    }
  }
  return status;
}

}  // namespace

int onearchive(ExtractorState& st, int lastchance) {
  bool maybeexecutable = false;
  int status = locatearchive(st, lastchance, maybeexecutable);
  if (status != ES_OK) return status;
  status = openforrun(st);
  if (status != ES_OK) return status;
  if (!readends(st, lastchance, maybeexecutable, status)) return status;

  if (st.options.listcomment > 0 && !st.options.listmode) {
    closearchive(st);
    return status;
  }
  if (!checkdisks(st, status)) return status;
  const std::int64_t centraloffset = measureoffsets(st, status);
  if (emptyarchive(st, status)) return status;
  if (!findcentral(st, centraloffset, status)) return status;
  return walkarchive(st, status);
}

namespace {

// The outcome of the archives of one run, by kind.
struct RunTally {
  int successful = 0;
  int warnings = 0;
  int fatal = 0;
  int nodirectory = 0;
  int directories = 0;
  int combined = ES_OK;  // the worst status, directories left out

  int seen() const { return successful + warnings + fatal + nodirectory; }
  // Counts one archive's status; a name that is no archive counts as one
  // without a directory unless it is the fallback's.
  void count(int status, bool countnoarchive) {
    if (status == ES_WARN) ++warnings;
    else if (status == ES_ISDIR) ++directories;
    else if (status == ES_NOARCHIVE) nodirectory += countnoarchive;
    else if (status != ES_OK) ++fatal;
    else ++successful;
  }
};

// A single name that was no archive is tried again with ".zip", then
// ".ZIP", the last time with the "cannot find" message. However long the
// name, the fallbacks are tried, so that a name the system refuses ends
// with that message like any other.
void tryfallbacks(ExtractorState& st, const std::string& lastname, RunTally& t) {
  DriverState& d = st.driver;
  auto withsuffix = [&](const char* suffix) {
    d.fallbackname = lastname + suffix;
    d.archivefile = d.fallbackname.c_str();
  };
  t.directories = t.nodirectory = 0;
  if (t.combined == ES_NOARCHIVE) t.combined = ES_OK;
  withsuffix(".zip");
  int status = onearchive(st, 0);
  if (status == ES_NOARCHIVE || status == ES_ISDIR) {
    if (status == ES_ISDIR) t.directories = 1;
    withsuffix(".ZIP");
    status = onearchive(st, 1);
  }
  t.count(status, false);
  t.combined = worse(t.combined, status);
}

// The summary of a wildcard run.
void showtally(ExtractorState& st, const RunTally& t) {
  const OptionsState& o = st.options;
  if (t.fatal + t.warnings + t.nodirectory > 0 || t.successful != 1) {
    if (!((o.stampmode && !o.listmode) || (o.testonly && o.quiet > 1)))
      msgf(st.console, MSG_ERROR, "\n");
    if (t.successful > 0)
      msgf(st.console, MSG_ERROR, "%d archive%s successfully processed.\n", t.successful,
           plural(t.successful, " was", "s were"));
  } else if (t.directories > 0) {
    msgf(st.console, MSG_ERROR, "%d archive%s successfully processed.\n", t.successful,
         plural(t.successful, " was", "s were"));
  }
  if (t.warnings > 0)
    msgf(st.console, MSG_ERROR, "%d archive%s had warnings but no fatal errors.\n", t.warnings,
         plural(t.warnings, "", "s"));
  if (t.fatal > 0)
    msgf(st.console, MSG_ERROR, "%d archive%s had fatal errors.\n", t.fatal, plural(t.fatal, "", "s"));
  if (t.nodirectory > 0)
    msgf(st.console, MSG_ERROR, "%d file%s had no zipfile directory.\n", t.nodirectory,
         plural(t.nodirectory, "", "s"));
  if (t.directories == 1)
    msgf(st.console, MSG_ERROR, "1 \"zipfile\" was a directory.\n");
  else if (t.directories > 1)
    msgf(st.console, MSG_ERROR, "%d \"zipfiles\" were directories.\n", t.directories);
  if (t.successful + t.fatal + t.warnings == 0) msgf(st.console, MSG_ERROR, "No zipfiles found.\n");
}

}  // namespace

int allarchives(ExtractorState& st) {
  const OptionsState& o = st.options;
  if (allocbuffers(st) != ES_OK) {
    msgf(st.console, MSG_ERROR | MSG_ERRCLASS, "error:  cannot allocate ravlin buffers\n");
    freebuffers(st);
    return ES_MEM;
  }
  tzset();

  RunTally t;
  int previous = 0;
  bool produced = false;
  std::string lastname;
  while (const char* name = nextarchive(st, o.archivearg)) {
    produced = true;
    lastname.assign(name);
    if (o.quiet == 0 && previous != ES_NOARCHIVE && previous != ES_ISDIR &&
        (!o.stampmode || o.listmode) && t.seen() > 0)
      msgf(st.console, 0, "\n");
    st.driver.archivefile = name;
    int status = onearchive(st, 0);
    t.count(status, true);
    if (status != ES_ISDIR) t.combined = worse(t.combined, status);
    previous = status;
  }
  // Standard input has no name to add a suffix to.
  if (t.successful + t.warnings + t.fatal == 0 && t.directories + t.nodirectory == 1 && produced &&
      !isstdinname(lastname.c_str()))
    tryfallbacks(st, lastname, t);
  if (haswild(o.archivearg) && o.quiet <= 2 && !(o.stampmode && o.quiet && !o.listmode))
    showtally(st, t);

  freebuffers(st);
  return outputstatus(st.console, t.combined);
}

}  // namespace ravlin
