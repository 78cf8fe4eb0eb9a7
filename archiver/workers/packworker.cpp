// A worker's part: one whole file read, checked and deflated or stored into
// memory, on the worker's own input record and compressor.
#include <cerrno>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

#include "archiver/deflate/deflate.h"
#include "archiver/compress/packentry.h"
#include "archiver/workers/packahead.h"

namespace arvik {

namespace {

// The driver stores a file in chunks of this size, and shows a dot for
// each under -v; a worker counts them the same way.
constexpr std::size_t storechunk = 16384;
// Bytes asked for past a file's limit, so that a file longer than its limit
// shows it (and a line-end conversion has room for a held byte).
constexpr std::uint64_t pastlimit = 64;

PackWorker& owner(void* context) { return *static_cast<PackWorker*>(context); }

// The next chunk of the file, never reading far past its limit: once the
// file has given more than that, it counts as unreadable.
long readchunk(PackWorker& w, std::span<unsigned char> buffer) {
  PackState& p = w.pack;
  if ((w.cancelled != nullptr && w.cancelled->load(std::memory_order_relaxed)) || p.inputsize > w.datalimit) {
    p.readfailed = true;
    return -1;
  }
  std::uint64_t room = w.datalimit - p.inputsize + pastlimit;
  if (room < buffer.size()) buffer = buffer.first(static_cast<std::size_t>(room));
  return readconverted(p, w.settings->lineconversion, buffer);
}

long readforwindow(DeflateInput& input, std::span<unsigned char> buffer) {
  return readchunk(owner(input.context), buffer);
}

void countslide(DeflateInput& input) { ++owner(input.context).slides; }

void tomemory(ByteSink& sink, std::span<const unsigned char> data) {
  auto& out = *static_cast<std::vector<unsigned char>*>(sink.context);
  out.insert(out.end(), data.begin(), data.end());
}

bool always(ByteSink&) { return true; }

// Opens diskname as the driver does: without blocking, and only a regular
// file is read. Records what the file is in out.
bool openregular(PackWorker& w, const std::string& diskname, PackedFile& out) {
  int fd = open(diskname.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat sb;
  if (fstat(fd, &sb) != 0 || !S_ISREG(sb.st_mode)) {
    close(fd);
    return false;
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  out.device = sb.st_dev;
  out.inode = sb.st_ino;
  out.filesize = sb.st_size;
  out.modified = sb.st_mtim;
  out.accessed = sb.st_atime;
  w.pack.inputfd = fd;
  return true;
}

void deflateinto(PackWorker& w, PackedFile& out) {
  DeflateState& d = *w.deflate;
  w.slides = 0;
  d.input = DeflateInput{readforwindow, w.settings->countdots ? countslide : nullptr, &w};
  d.output = ByteSink{tomemory, &out.data};
  d.canstore = w.settings->rewritable ? always : nullptr;
  std::uint16_t flags = 0;
  std::uint16_t attributes = TEXT_UNGUESSED;
  int method = 8;
  w.pack.crclater = true;
  const PieceOutcome r = deflatepieces(w.piecerun, d, w.settings->level, out.filesize, flags, attributes, method);
  w.pack.crclater = false;
  w.pack.inputcrc = r.crc;
  out.method = method;
  out.flagbits = flags;
  out.intattr = attributes;
  out.dots = w.slides;
  if (r.nomemory || r.failure != DEFLATE_OK) w.pack.readfailed = true;
}

void storeinto(PackWorker& w, PackedFile& out) {
  std::span<unsigned char> chunk(w.storebuffer.get(), storechunk);
  for (;;) {
    long k = readchunk(w, chunk);
    if (k <= 0) break;
    out.data.insert(out.data.end(), chunk.begin(), chunk.begin() + k);
    ++out.dots;
  }
  out.method = 0;
}

}  // namespace

bool startworker(PackWorker& w, const PackSettings& s) {
  w.settings = &s;
  w.pack.readcall = s.readcall != nullptr ? s.readcall : ::read;
  w.deflate.reset(new (std::nothrow) DeflateState);
  w.storebuffer.reset(new (std::nothrow) unsigned char[storechunk]);
  return w.deflate != nullptr && w.storebuffer != nullptr;
}

void packfile(PackWorker& w, const std::string& diskname, PackedFile& out) {
  PackState& p = w.pack;
  p.readfailed = false;
  p.heldbyte = -1;
  p.inputcrc = 0;
  p.inputsize = 0;
  out.whole = false;
  w.datalimit = out.datalimit > UINT64_MAX - pastlimit ? UINT64_MAX - pastlimit : out.datalimit;
  if (!openregular(w, diskname, out)) return;
  if (static_cast<std::uint64_t>(out.filesize) > w.datalimit && w.settings->lineconversion == 0) {
    close(p.inputfd);
    p.inputfd = -1;
    return;
  }
  if (out.askedmethod == 8) {
    deflateinto(w, out);
  } else {
    storeinto(w, out);
  }
  close(p.inputfd);
  p.inputfd = -1;
  out.crc = p.inputcrc;
  out.insize = p.inputsize;
  out.whole = !p.readfailed;
  if (!out.whole) out.data = {};
}

}  // namespace arvik
