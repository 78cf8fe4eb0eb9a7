// Packing one entry into the new archive: opening its file, writing the
// local header, storing or deflating the data (or taking a worker's result
// made ahead), encrypting, and rewriting or completing the header after.
#include "archiver/compress/packentry.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <new>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

#include "archiver/directory/filetimes.h"
#include "archiver/deflate/deflate.h"
#include "archiver/compress/method.h"
#include "archiver/compress/packedfile.h"
#include "archiver/compress/aeswrite.h"
#include "archiver/directory/records.h"
#include "archiver/errors/fatal.h"
#include "archiver/errors/messages.h"
#include "archiver/workers/packahead.h"
#include "archiver/workers/pieces.h"
#include "common/crc32.h"
#include "common/crypt.h"
#include "common/records.h"
#include "common/zip64.h"
#include "common/utf8.h"

namespace arvik {

namespace {

constexpr std::size_t storebuffersize = 16384;
// What deflate may add to its input at worst: a stored block's 5 bytes of
// framing for every 16383 bytes, and the end of the stream; generously.
constexpr std::uint64_t deflateslack(std::uint64_t size) { return size / 4096 + 1024; }

CipherKeys* cipher(ArchiverState& st) {
  return st.options.password && !st.options.aes ? &st.pack.keys : nullptr;
}

// Entry data on their way to the archive, through the entry's cipher;
// returns the bytes written.
std::size_t putdata(ArchiverState& st, const void* data, std::size_t n, std::FILE* output) {
  if (st.pack.aes != nullptr) return aeswrite(*st.pack.aes, data, n, output);
  return cryptwrite(cipher(st), data, 1, n, output);
}

// A name longer than its 16-bit length field cannot be stored: refuse it
// while the old archive is still untouched (fatal removes the temporary one).
[[noreturn]] void toolarge(ArchiverState& st, const std::string& name) {
  char detail[1100];
  std::snprintf(detail, sizeof detail, "%.1024s: name longer than the zip format's 16-bit length field", name.c_str());
  fatal(st, AR_TOOBIG, detail);
}

// Whether the sizes of an input of filesize bytes (-1: not known) may
// reach the 32-bit fields' marker once stored, so that the local header
// must carry a Zip64 block from the start: its length cannot change when
// the header is rewritten. An input of unknown size gets none; should it
// pass 4 GiB, a descriptor with 8-byte sizes follows its data instead.
bool mayneedzip64(const OptionsState& o, std::int64_t filesize, int method) {
  if (filesize < 0) return false;
  std::uint64_t worst = static_cast<std::uint64_t>(filesize);
  if (o.lineconversion == 1) worst *= 2;
  if (method != METHOD_STORED) worst += deflateslack(worst);
  if (o.password) worst += o.aes ? aesoverhead(AES_WRITE_STRENGTH) : CRYPT_HEADER_SIZE;
  return worst >= ZIP64_MARK32;
}

long readraw(PackState& p, unsigned char* buffer, std::size_t size) {
  for (;;) {
    ssize_t n = p.readcall(p.inputfd, buffer, size);
    if (n >= 0 || errno != EINTR) return static_cast<long>(n);
  }
}

// -ll: copies buffer[0..n) down, dropping every CR that stands before an
// LF. A CR or Ctrl-Z at the end is held back in p.heldbyte (not returned)
// until the next chunk shows what follows it.
long droplinecr(PackState& p, unsigned char* b, long n) {
  long out = 0;
  for (long i = 0; i < n; ++i) {
    if (b[i] == '\r' && i + 1 < n && b[i + 1] == '\n') continue;
    b[out++] = b[i];
  }
  if (out > 0 && (b[out - 1] == '\r' || b[out - 1] == 0x1A)) {
    p.heldbyte = b[out - 1];
    --out;
  }
  return out;
}

// On a terminal, the progress line the run has just written ("  adding: ",
// "updating: " or "freshening: " and the name) gets a meter for the file's
// size (unknown for standard input).
void startmeter(ArchiverState& st, const ArchiveEntry& e, std::int64_t filesize, std::FILE* msg) {
  constexpr std::size_t longestverb = 12;
  std::fflush(msg);
  meterstart(st.pack.meter, fileno(msg), filesize > 0 ? static_cast<std::uint64_t>(filesize) : 0,
             static_cast<unsigned>(longestverb + e.displayname.size()));
}

// A file that could not be read to its end is never stored as if it were
// whole. Where the output holds what was written where it was aimed, the
// entry is cut off again and the old entry's fields come back (an update
// then copies the old entry); elsewhere nothing can be taken back and the
// run has to fail.
int leaveout(ArchiverState& st, ArchiveEntry& e, const ArchiveEntry& before, std::FILE* output) {
  WriteState& w = st.write;
  off_t start = static_cast<off_t>(w.outputbase + e.offset);
  if (w.norewrite || !isseekable(output) || std::fflush(output) != 0 ||
      ftruncate(fileno(output), start) != 0 || fseeko(output, start, SEEK_SET) != 0)
    return AR_READFAIL;
  w.outputoffset = e.offset;
  ArchiveEntry* next = e.next;
  e = before;
  e.next = next;
  return AR_INCOMPLETE;
}

ArchiverState& owner(void* context) { return *static_cast<ArchiverState*>(context); }

// The compressor's two ends for an entry: the input file through readinput,
// a dot on standard error for every slide of the window under -v, and the
// archive through flushdeflated.
long readforwindow(DeflateInput& input, std::span<unsigned char> buffer) {
  return readinput(owner(input.context), buffer);
}

void showslide(DeflateInput&) { progressdot(); }

void toarchive(ByteSink& sink, std::span<const unsigned char> data) {
  std::size_t count = data.size();
  flushdeflated(owner(sink.context), data.data(), count);
}

bool archiverewritable(ByteSink& sink) { return outputseekable(owner(sink.context)); }

// A worker's result in place of the file's data: what deflatefile or the
// store loop would have written, the dots of -v included. Returns the
// bytes written, or -1 when the output took fewer.
std::int64_t putready(ArchiverState& st, ArchiveEntry& e, const PackedFile& ready, std::FILE* output) {
  PackState& p = st.pack;
  if (st.options.verbosity != 0)
    for (std::uint64_t i = 0; i < ready.dots; ++i) progressdot();
  p.inputcrc = ready.crc;
  p.inputsize = ready.insize;
  if (ready.askedmethod == 8) {
    e.intattr = ready.intattr;
    e.flags = static_cast<std::uint16_t>(e.flags | ready.flagbits);
  }
  const std::size_t n = ready.data.size();
  if (n != 0 && putdata(st, ready.data.data(), n, output) != n) return -1;
  return static_cast<std::int64_t>(n);
}

}  // namespace

const char* deflatefailure(int failure) {
  switch (failure) {
    case DEFLATE_BADLEVEL:
      return "bad pack level";
    case DEFLATE_BLOCKLOST:
      return "block vanished";
    default:
      return "output buffer too small for in-memory compression";
  }
}

std::uint64_t deflatefile(ArchiverState& st, ArchiveEntry& entry, std::FILE* output, int& method,
                          std::int64_t filesize) {
  st.pack.compressout = output;
  DeflateState& d = st.deflate;
  d.input = DeflateInput{readforwindow, st.options.verbosity != 0 ? showslide : nullptr, &st};
  d.output = ByteSink{toarchive, &st};
  d.canstore = archiverewritable;
  PieceRun& run = st.workers.piecerun;
  run.workers = packworkers();
  run.running = &st.workers.pieces;
  st.pack.crclater = true;
  const PieceOutcome r = deflatepieces(run, d, st.options.deflatelevel, filesize, entry.flags, entry.intattr, method);
  st.pack.crclater = false;
  if (r.nomemory) fatal(st, AR_NOMEMORY, "was compressing a file");
  st.pack.inputcrc = r.crc;
  if (r.failure != DEFLATE_OK) error(st, deflatefailure(r.failure));
  return r.outsize;
}

long readinput(ArchiverState& st, std::span<unsigned char> buffer) {
  return readconverted(st.pack, st.options.lineconversion, buffer);
}

long readconverted(PackState& p, int lineconversion, std::span<unsigned char> buffer) {
  unsigned char* b = buffer.data();
  std::size_t size = buffer.size();
  long n;
  switch (lineconversion) {
    case 0:
      n = readraw(p, b, size);
      break;
    case 1: {
      // LF to CR LF: read into the upper half, expand downwards.
      std::size_t half = size / 2;
      n = readraw(p, b + size - half, half);
      if (n <= 0) break;
      const unsigned char* in = b + size - half;
      long out = 0;
      for (long i = 0; i < n; ++i) {
        if (in[i] == '\n') b[out++] = '\r';
        b[out++] = in[i];
      }
      n = out;
      break;
    }
    default: {
      // CR LF to LF. A byte held back from the previous chunk goes first.
      // A chunk that shrinks to nothing (it was only a held byte) reads on.
      for (;;) {
        std::size_t start = 0;
        if (p.heldbyte >= 0 && size > 1) {
          b[0] = static_cast<unsigned char>(p.heldbyte);
          start = 1;
        }
        long got = readraw(p, b + start, size - start);
        if (got <= 0) {
          if (got < 0 || start == 0) {
            n = got;
            break;
          }
          // End of input: a held CR is data; a held Ctrl-Z is the old
          // end-of-file mark and is dropped.
          p.heldbyte = -1;
          n = b[0] == '\r' ? 1 : 0;
          break;
        }
        p.heldbyte = -1;
        n = droplinecr(p, b, got + static_cast<long>(start));
        if (n > 0) break;
      }
      break;
    }
  }
  if (n < 0) p.readfailed = true;
  if (n <= 0) return n;
  meteradvance(p.meter, static_cast<std::uint64_t>(n));
  if (!p.crclater) p.inputcrc = crcupdate(p.inputcrc, b, static_cast<std::size_t>(n));
  p.inputsize += static_cast<std::uint64_t>(n);
  return n;
}

void flushdeflated(ArchiverState& st, const unsigned char* buffer, std::size_t& count) {
  PackState& p = st.pack;
  if (!p.compressout) error(st, "output buffer too small for in-memory compression");
  if (count != 0) {
    putdata(st, buffer, count, p.compressout);
    if (std::ferror(p.compressout)) fatal(st, AR_WRITEFAIL, "write error on zip file");
  }
  count = 0;
}

bool outputseekable(ArchiverState& st) {
  if (st.write.norewrite || !st.pack.compressout) return false;
  return isseekable(st.pack.compressout);
}

int ratio(std::uint64_t insize, std::uint64_t outsize) {
  // Scaled down so the product below stays small.
  while (insize > 0xFFFFFF) {
    insize = (insize + 128) / 256;
    outsize = (outsize + 128) / 256;
  }
  if (insize <= outsize) return 0;
  return static_cast<int>(((insize - outsize) * 200 / insize + 1) / 2);
}

namespace {

// What packentry learns of an entry on its way, step to step.
struct Packing {
  ArchiveEntry before;      // the entry as it came, for giving up
  std::FILE* msg = nullptr;  // where progress lines go
  std::uint32_t attr = 0;    // from filestamp
  struct stat seen {};       // what filestamp looked at: the file at its turn
  std::int64_t filesize = -1;
  DosDateTime stamp = 0;
  bool isdir = false;
  bool islink = false;
  bool useready = false;     // a worker's result stands for the file's data
  bool settled = false;      // the local header went out with its final fields
  bool sizeknown = false;
  std::string linktarget;
  int method = 0;
  off_t datastart = 0;       // where the data begin in the output, or -1
  std::uint64_t written = 0;  // data bytes written, encryption header not counted
  // The entry's cipher: the traditional one (directories too), or AES
  // (-E; directories are not encrypted), with what it puts before and
  // after the data, and the AES vendor version of the first header.
  bool traditional = false;
  bool aes = false;
  std::uint64_t prefix = 0;
  std::uint64_t suffix = 0;
  std::uint16_t aesversion = 0;
  AesWriter aeswriter;
};

// Points the data's writes at the entry's AES cipher while it is packed.
class AesInUse {
 public:
  explicit AesInUse(PackState& p) : pack_(p) {}
  AesInUse(const AesInUse&) = delete;
  AesInUse& operator=(const AesInUse&) = delete;
  ~AesInUse() { pack_.aes = nullptr; }

 private:
  PackState& pack_;
};

// The method field of the headers: the actual method, or AES's own.
std::uint16_t headermethod(const Packing& k) {
  return static_cast<std::uint16_t>(k.aes ? METHOD_AES : k.method);
}

std::uint16_t neededversion(const Packing& k, bool zip64) {
  if (k.aes) return VERSION_NEEDED_AES;
  return zip64 ? VERSION_NEEDED_ZIP64 : neededfor(static_cast<unsigned>(k.method));
}

// An AES entry's vendor version, with the CRC it keeps, and its actual
// method in both headers' 0x9901 blocks.
void finishaes(ArchiveEntry& e, const Packing& k, std::uint16_t version) {
  if (version == AES_VERSION_AE2) e.crc = 0;
  aessetblock(e, version, static_cast<unsigned>(k.method));
}

// The longest name a 16-bit length field holds.
constexpr std::size_t NAME_MAX16 = 0xFFFF;

// Puts the entry back as it came, the list link kept; returns code.
int giveup(ArchiveEntry& e, const ArchiveEntry& before, int code) {
  ArchiveEntry* next = e.next;
  e = before;
  e.next = next;
  return code;
}

void closeinput(PackState& p) {
  meterstop(p.meter);
  if (p.inputfd > 0) close(p.inputfd);
  p.inputfd = -1;
}

// The name's length, and the file's time, attributes and size: AR_CANTOPEN
// for a file that is gone, AR_SKIPPED for one that is no longer the kind
// (directory or not) its name says.
int examinefile(ArchiverState& st, ArchiveEntry& e, Packing& k) {
  if (e.storedname.size() > NAME_MAX16) toolarge(st, e.diskname);
  e.namelen = static_cast<std::uint16_t>(e.storedname.size());
  k.isdir = !e.storedname.empty() && e.storedname.back() == '/';
  FileTimes times;
  k.stamp = filestamp(st, e.diskname.c_str(), &k.attr, &k.filesize, &times, k.seen);
  if (k.stamp == 0) return AR_CANTOPEN;
  if (st.options.sourcedate && times.mtime > *st.options.sourcedate)
    k.stamp = unixtodos(static_cast<std::time_t>(*st.options.sourcedate));
  if (((k.attr & DOSATTR_DIRECTORY) != 0) != k.isdir) return AR_SKIPPED;
  return AR_SUCCESS;
}

void clearattributes(ArchiveEntry& e) {
  e.intattr = TEXT_UNGUESSED;
  e.extattr = 0;
  e.locextra.clear();
  e.cenextra.clear();
  e.sharedextra = false;
  e.locextralen = 0;
  e.cenextralen = 0;
}

// Opens a regular file without blocking and reads it only when it is one:
// a name that became a FIFO or device since it was found (or an old
// entry's file, under -u or -f) must not stall the run or feed it endless
// data.
int openregular(PackState& p, const std::string& name) {
  p.inputfd = open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (p.inputfd < 0) return AR_CANTOPEN;
  struct stat sb;
  if (fstat(p.inputfd, &sb) != 0 || !S_ISREG(sb.st_mode)) {
    close(p.inputfd);
    p.inputfd = -1;
    errno = ENXIO;
    return AR_CANTOPEN;
  }
  fcntl(p.inputfd, F_SETFL, fcntl(p.inputfd, F_GETFL) & ~O_NONBLOCK);
  return AR_SUCCESS;
}

// The method asked for, the extra fields, and the input: standard input, a
// link's target, nothing for a directory, a worker's result or the file.
int openinput(ArchiverState& st, ArchiveEntry& e, const PackedFile* ready, Packing& k) {
  OptionsState& o = st.options;
  PackState& p = st.pack;
  k.method = choosemethod(o, e.diskname, k.filesize);
  p.inputfd = -1;
  p.readfailed = false;
  p.heldbyte = -1;
  // A worker's result stands for reading the file when it is still what
  // the file is now, and was made with the method chosen here.
  if (ready != nullptr && e.diskname != "-" && !islinkattr(k.attr) && !k.isdir)
    k.useready = packedfits(*ready, k.seen, k.method);
  if (e.diskname == "-") {
    p.inputfd = 0;
    return AR_SUCCESS;
  }
  if (o.writeextras) {
    int r = makeextras(st, e, k.seen, k.useready ? &ready->accessed : nullptr);
    if (r != AR_SUCCESS) return r;
  }
  if (islinkattr(k.attr)) {
    // The target is read now, so its length is known before the header
    // is written and the entry can go to a pipe as well.
    char target[4096];
    ssize_t n = readlink(e.diskname.c_str(), target, sizeof target);
    if (n < 0) return AR_CANTOPEN;
    k.linktarget.assign(target, static_cast<std::size_t>(n));
    k.filesize = n;
    k.islink = true;
    k.method = METHOD_STORED;
  } else if (k.isdir) {
    k.method = METHOD_STORED;
    k.filesize = 0;
  } else if (!k.useready) {
    return openregular(p, e.diskname);
  }
  return AR_SUCCESS;
}

// The local header's fields as far as they are known before the data.
void fillheader(ArchiverState& st, ArchiveEntry& e, Packing& k) {
  const OptionsState& o = st.options;
  k.sizeknown = k.filesize >= 0;
  k.traditional = o.password && !o.aes;
  k.aes = o.password && o.aes && !k.isdir;
  k.prefix = k.traditional ? CRYPT_HEADER_SIZE : k.aes ? AES_WRITE_PREFIX : 0;
  k.suffix = k.aes ? AES_WRITE_SUFFIX : 0;
  k.aesversion = aesversionahead(k.filesize, o.lineconversion);
  // The sizes the local header can give before the data is written; line-end
  // conversion changes a file's size, so then the data descriptor (or the
  // rewritten header) carries them, as it does for deflated data. The
  // encryption header is part of the compressed size.
  const bool headersizes = k.sizeknown && (o.lineconversion == 0 || k.islink || k.isdir);
  std::uint64_t headercompsize = 0;
  if (k.method == METHOD_STORED && headersizes)
    headercompsize = static_cast<std::uint64_t>(k.filesize) + k.prefix + k.suffix;

  e.madeby = madebyword(o.msdosnames);
  e.localzip64 = mayneedzip64(o, k.filesize, k.method);
  e.needed = neededversion(k, e.localzip64);
  e.crc = 0;
  e.flags = FLAG_DESCRIPTOR;
  if (k.traditional) {
    e.flags = FLAG_DESCRIPTOR | FLAG_ENCRYPTED;
    e.crc = e.dostime << 16;
  }
  if (k.aes) e.flags = FLAG_DESCRIPTOR | FLAG_ENCRYPTED;
  if (needsutf8flag(e.storedname, {})) e.flags |= FLAG_UTF8;
  e.localflags = e.flags;
  e.method = headermethod(k);
  e.compsize = headercompsize;
  e.size = headersizes ? static_cast<std::uint64_t>(k.filesize) : 0;
  e.disk = 0;
  e.intattr = 0;
  e.extattr = o.msdosnames ? (k.attr & 0xFF) : k.attr;
  e.offset = st.write.outputoffset;
}

// A worker's result gives the CRC, sizes and method before the data are
// written: where the header would be rewritten with them after the data,
// it is written with them at once instead, the same bytes without the
// seek back. Encrypted entries and sizes that outgrow their fields keep
// the ordinary path.
void settleahead(ArchiverState& st, ArchiveEntry& e, const PackedFile& ready, Packing& k) {
  if (k.traditional || k.aes || st.write.norewrite || !ready.outputrewritable) return;
  const std::uint64_t compsize = ready.data.size();
  if (!e.localzip64 && needszip64sizes(ready.insize, compsize)) return;
  k.settled = true;
  // The header's method is the result's; the data are written as asked
  // (writedata takes the result's method over itself).
  const int asked = k.method;
  k.method = ready.method;
  e.method = headermethod(k);
  e.needed = neededversion(k, e.localzip64);
  k.method = asked;
  e.crc = ready.crc;
  e.size = ready.insize;
  e.compsize = compsize;
  if (ready.askedmethod == 8) e.flags = static_cast<std::uint16_t>(e.flags | ready.flagbits);
  e.flags &= static_cast<std::uint16_t>(~FLAG_DESCRIPTOR);
  e.localflags = e.flags;
}

// The local header and the encryption header; the data start behind them.
int startdata(ArchiverState& st, ArchiveEntry& e, std::FILE* output, Packing& k) {
  const OptionsState& o = st.options;
  PackState& p = st.pack;
  WriteState& w = st.write;
  int r = k.aes && !aesaddblock(e, k.aesversion, static_cast<unsigned>(k.method)) ? AR_TEMPFILE
                                                                                   : writelocal(st, e, output);
  if (r != AR_SUCCESS) {
    closeinput(p);
    return r;
  }
  w.outputoffset += localheaderlength(e);

  if (k.traditional) {
    if (crypthead(p.keys, o.password->c_str(), e.crc, output) != 0 && !std::ferror(output)) {
      closeinput(p);
      fatal(st, AR_INTERNAL, "no random bytes for the encryption header");
    }
  } else if (k.aes) {
    AesEntrySecret secret;
    if (aesnextsecret(st, secret) != 0) {
      closeinput(p);
      fatal(st, AR_INTERNAL, "no random bytes for the encryption salt");
    }
    aesbeginentry(k.aeswriter, secret, output);
    aeswipe(secret);
    p.aes = &k.aeswriter;
  }
  w.outputoffset += k.prefix;

  if (std::ferror(output)) {
    closeinput(p);
    fatal(st, AR_WRITEFAIL, "unexpected error on zip file");
  }
  k.datastart = ftello(output);
  if (k.datastart < 0) std::clearerr(output);
  p.inputsize = 0;
  p.inputcrc = 0;
  if (o.showprogress && o.verbosity == 0 && p.inputfd >= 0) startmeter(st, e, k.filesize, k.msg);
  return AR_SUCCESS;
}

// Stores a link's target or the file's bytes as they are read.
int storedata(ArchiverState& st, std::FILE* output, Packing& k) {
  PackState& p = st.pack;
  std::unique_ptr<unsigned char[]> buffer(new (std::nothrow) unsigned char[storebuffersize]);
  if (!buffer) {
    closeinput(p);
    return AR_NOMEMORY;
  }
  if (k.islink) {
    const std::string& target = k.linktarget;
    p.inputcrc = crcupdate(p.inputcrc, reinterpret_cast<const unsigned char*>(target.data()), target.size());
    if (!target.empty() && putdata(st, target.data(), target.size(), output) != target.size())
      return AR_TEMPFILE;
    p.inputsize = target.size();
    return AR_SUCCESS;
  }
  for (;;) {
    long n = readinput(st, std::span<unsigned char>(buffer.get(), storebuffersize));
    if (n <= 0) break;
    if (putdata(st, buffer.get(), static_cast<std::size_t>(n), output) != static_cast<std::size_t>(n)) {
      closeinput(p);
      return AR_TEMPFILE;
    }
    if (st.options.verbosity) progressdot();
  }
  return AR_SUCCESS;
}

// The entry's data: deflated, stored, or a worker's result for either.
int writedata(ArchiverState& st, ArchiveEntry& e, std::FILE* output, const PackedFile* ready,
              Packing& k) {
  PackState& p = st.pack;
  if (k.method == METHOD_DEFLATED) {
    e.intattr = TEXT_UNGUESSED;
    if (k.useready) {
      std::int64_t n = putready(st, e, *ready, output);
      if (n < 0) fatal(st, AR_WRITEFAIL, "write error on zip file");
      k.written = static_cast<std::uint64_t>(n);
      k.method = ready->method;
    } else {
      k.written = deflatefile(st, e, output, k.method, k.filesize);
    }
    if (e.intattr == 0 && st.options.lineconversion != 0) warn(st, "-l used on binary file", "");
    return AR_SUCCESS;
  }
  if (k.useready) {
    if (putready(st, e, *ready, output) < 0) return AR_TEMPFILE;
  } else if (!k.isdir) {
    int r = storedata(st, output, k);
    if (r != AR_SUCCESS) return r;
  }
  k.written = p.inputsize;
  return AR_SUCCESS;
}

// Closes the input; true when it could not be read to its end.
bool finishinput(ArchiverState& st, const ArchiveEntry& e) {
  PackState& p = st.pack;
  meterstop(p.meter);
  const bool incomplete = p.inputfd >= 0 && p.readfailed;
  if (p.inputfd >= 0) {
    if (p.readfailed) {
      systemerror("\narvik warning");
      warn(st, "could not read input file: ", e.displayname.c_str());
    }
    closeinput(p);
  }
  return incomplete;
}

// The true CRC and sizes: the local header rewritten with them where the
// output can seek back, else a data descriptor behind the data.
int completeheader(ArchiverState& st, ArchiveEntry& e, std::FILE* output, const Packing& k) {
  const OptionsState& o = st.options;
  PackState& p = st.pack;
  WriteState& w = st.write;
  const std::uint64_t s = k.written;
  const std::uint64_t total = s + k.prefix + k.suffix;
  w.outputoffset += s + k.suffix;
  const std::uint64_t end = w.outputoffset;
  if (o.lineconversion == 0 && k.sizeknown && !k.islink && !k.isdir &&
      p.inputsize != static_cast<std::uint64_t>(k.filesize))
    warn(st, " file size changed while zipping ", e.diskname.c_str());

  e.crc = p.inputcrc;
  e.compsize = total;
  e.size = p.inputsize;
  // Sizes that outgrew a local header without a Zip64 block are given by
  // a descriptor with 8-byte sizes, and the central header's Zip64 block.
  const bool outgrown = !e.localzip64 && needszip64sizes(e.size, e.compsize);
  if (outgrown) e.needed = neededversion(k, true);

  if (k.settled) return AR_SUCCESS;
  off_t dataend = ftello(output);
  bool rewrite = !w.norewrite &&
                 fseeko(output, static_cast<off_t>(w.outputbase + e.offset), SEEK_SET) == 0;
  if (!rewrite) {
    std::clearerr(output);
    if (e.method != headermethod(k)) error(st, "can't rewrite method");
    if (k.method == METHOD_STORED && !k.sizeknown) fatal(st, AR_BADARGS, "arvik -0 not supported for I/O on pipes or devices");
    if (k.aes) finishaes(e, k, k.aesversion);
    int r = writedescriptor(st, e, output);
    if (r != AR_SUCCESS) return r;
    w.outputoffset += descriptorlength(e);
    e.flags = e.localflags;
    return AR_SUCCESS;
  }
  std::int64_t actual = dataend - k.datastart;
  if (k.datastart < 0 || dataend < 0 || static_cast<std::uint64_t>(actual) != s + k.suffix) {
    std::fprintf(k.msg, " s=%ld, actual=%ld ", static_cast<long>(s), static_cast<long>(actual));
    error(st, "incorrect compressed size");
  }
  e.method = headermethod(k);
  e.needed = neededversion(k, e.localzip64 || outgrown);
  if (k.aes) finishaes(e, k, aesversionfor(p.inputsize));
  if (!k.traditional && !outgrown) e.flags &= static_cast<std::uint16_t>(~FLAG_DESCRIPTOR);
  e.localflags = e.flags;
  int r = writelocal(st, e, output);
  if (r != AR_SUCCESS) return r;
  if (fseeko(output, static_cast<off_t>(w.outputbase + end), SEEK_SET) != 0) return AR_READFAIL;
  if (e.flags & FLAG_DESCRIPTOR) {
    writedescriptor(st, e, output);
    w.outputoffset += descriptorlength(e);
  }
  return AR_SUCCESS;
}

// The end of the progress line: sizes under -v, and what was done.
void reportpacked(ArchiverState& st, const Packing& k) {
  const OptionsState& o = st.options;
  if (!o.showprogress) return;
  const std::uint64_t insize = st.pack.inputsize;
  if (o.verbosity)
    std::fprintf(k.msg, "\t(in=%lu) (out=%lu)", static_cast<unsigned long>(insize),
                 static_cast<unsigned long>(k.written));
  if (k.method == METHOD_DEFLATED) {
    std::fprintf(k.msg, " (deflated %d%%)\n", ratio(insize, k.written));
  } else {
    std::fprintf(k.msg, " (stored 0%%)\n");
  }
  std::fflush(k.msg);
}

}  // namespace

int packentry(ArchiverState& st, ArchiveEntry& e, std::FILE* output, const PackedFile* ready) {
  Packing k;
  AesInUse aesinuse(st.pack);
  k.msg = st.run.messagestream ? st.run.messagestream : stdout;
  int r = examinefile(st, e, k);
  if (r != AR_SUCCESS) return r;

  // An old entry that cannot be rewritten after all is copied over as it
  // was, so whatever is changed below before the input is open is undone.
  k.before = e;
  clearattributes(e);
  r = openinput(st, e, ready, k);
  if (r != AR_SUCCESS) return giveup(e, k.before, r);
  e.dostime = k.stamp;
  fillheader(st, e, k);
  if (k.useready) settleahead(st, e, *ready, k);

  r = startdata(st, e, output, k);
  if (r != AR_SUCCESS) return r;
  r = writedata(st, e, output, ready, k);
  if (r != AR_SUCCESS) return r;
  if (k.aes && !aesendentry(k.aeswriter, output)) return AR_TEMPFILE;
  if (finishinput(st, e)) return leaveout(st, e, k.before, output);
  r = completeheader(st, e, output, k);
  if (r != AR_SUCCESS) return r;

  if (!e.sharedextra) e.locextra.clear();
  e.locextralen = 0;
  reportpacked(st, k);
  return AR_SUCCESS;
}

}  // namespace arvik
