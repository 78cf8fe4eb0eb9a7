// Entries of a stream archive tested, or extracted into unnamed files,
// while the stream is still copied.
#include "extractor/extract/speculate.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <new>
#include <pthread.h>
#include <signal.h>
#include <span>
#include <string>
#include <string_view>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

#include "common/bytestreams.h"
#include "common/crc32.h"
#include "common/records.h"
#include "common/stopsignals.h"
#include "common/zip64.h"
#include "extractor/decompress/inflate.h"
#include "extractor/extract/aesdecrypt.h"
#include "extractor/extract/inprogress.h"
#include "extractor/extract/outputfile.h"
#include "extractor/extract/pathbuilder.h"
#include "extractor/extract/verdict.h"
#include "extractor/extract/workers.h"
#include "extractor/messages/messages.h"

namespace ravlin {

namespace {

// Entries with fewer compressed bytes are left to the pass, whose own
// workers take them as quickly as a hand-over here would.
constexpr std::uint64_t GUESS_MIN = 64u << 10;
// Threads testing ahead, one a CPU and at most this many: the copy brings
// the data at the speed of the stream, which a few decoders keep up with,
// and each holds a window and a read buffer for as long as the run. The
// copying thread mostly waits for the stream and gets no CPU of its own:
// on two CPUs two decoders finish a gigabyte a fifth sooner than one.
constexpr unsigned THREADS_MAX = 4;
// Bytes read from the file per call.
constexpr std::size_t READ_CHUNK = 128u << 10;
// Extracting: unnamed files holding decoded entries not yet taken by the
// pass, at most (each holds a descriptor) and no more than a share of the
// descriptors the process may open, which the pass needs for its own files
// and directories; and the free space left beside them, at least: the
// larger of a share of the file system and a floor.
constexpr unsigned HELD_MAX = 64;
constexpr unsigned HELD_SHARE = 8;
constexpr std::uint64_t ROOM_SHARE = 8;  // an eighth
constexpr std::uint64_t ROOM_FLOOR = std::uint64_t{1} << 30;
// Places that start like a header looked at for the end of one entry's
// data followed by a descriptor, at most.
constexpr std::uint64_t SEEK_CANDIDATES_MAX = 1u << 20;

// One entry tested ahead, in the order of its local header in the file.
struct Guess {
  std::int64_t start = 0;    // file position of its data
  std::uint64_t length = 0;  // compressed bytes
  unsigned method = 0;
  unsigned flags = 0;          // the local header's
  std::uint64_t declared = 0;  // the uncompressed size
  enum class State { waiting, running, done } state = State::waiting;
  // Decoded to their end without an error, to exactly the declared size
  // (and, extracting, all written to outfd).
  bool clean = false;
  std::uint32_t crc = 0;
  int outfd = -1;  // extracting: the unnamed file holding the decoded data
  bool taken = false;  // the pass has looked at it
};

// A local header read while its entry's data may still be arriving.
struct Pending {
  bool have = false;
  std::int64_t end = 0;  // where the data end and the next header begins
  bool candidate = false;
  // Its sizes follow the data in a descriptor: the end is sought, from
  // searchfrom on, as a header signature right behind a descriptor whose
  // compressed size reaches back to the data's start.
  bool seeking = false;
  std::int64_t searchfrom = 0;
  std::uint64_t candidates = 0;  // signatures looked at so far
  Guess guess;
};

}  // namespace

struct Speculation {
  explicit Speculation(int file) : fd(file) {}
  const int fd;
  // Extracting: the directory the unnamed files are made in, the nearest
  // one of the extraction directory that exists; -1 when testing.
  int outdir = -1;
  // The largest file the process may write: a longer entry would only
  // fail here and be decoded again by the pass.
  std::uint64_t sizelimit = UINT64_MAX;
  unsigned held = 0;  // guesses queued or done with a file of their own
  unsigned heldmax = 0;
  // Threads to start with the first guess (none for an archive of small
  // entries), and whether they were.
  unsigned threadcount = 0;
  bool started = false;
  std::mutex lock;
  std::condition_variable wake;      // a guess was added, or stop
  std::condition_variable finished;  // a guess is done
  std::deque<Guess> guesses;         // references stay valid as it grows
  std::size_t nexttaken = 0;         // the first guess no thread has looked at
  bool stopping = false;
  // The copy is over and the pass goes from the front of the file: the
  // threads take what is left from the back, so as not to stay one entry
  // ahead of the pass, which would then only wait for them.
  bool fromback = false;
  std::atomic<bool> abandon{false};
  std::vector<std::thread> threads;
  // The copy thread's own: where the next local header is expected, and
  // whether the headers can still be followed.
  std::int64_t nextheader = 0;
  bool scanning = true;
  Pending pending;
  // The bytes the copy has just written and where they start: headers
  // within them are read from memory.
  std::span<const unsigned char> chunk;
  std::int64_t chunkstart = 0;
};

namespace {

bool readat(int fd, unsigned char* to, std::size_t n, std::int64_t at) {
  while (n > 0) {
    const ssize_t got = ::pread(fd, to, n, static_cast<off_t>(at));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    to += got;
    n -= static_cast<std::size_t>(got);
    at += got;
  }
  return true;
}

// The data of a guess read from the file a chunk at a time.
struct GuessReader {
  int fd = -1;
  std::int64_t at = 0;
  std::uint64_t left = 0;
  unsigned char* buffer = nullptr;
  const std::atomic<bool>* abandon = nullptr;
  bool failed = false;
  bool oversized = false;
};

bool refillguess(ByteSource& source) {
  auto& r = *static_cast<GuessReader*>(source.context);
  if (r.left == 0 || r.oversized || r.abandon->load(std::memory_order_relaxed)) return false;
  const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(READ_CHUNK, r.left));
  if (!readat(r.fd, r.buffer, want, r.at)) {
    r.failed = true;
    return false;
  }
  r.at += static_cast<std::int64_t>(want);
  r.left -= want;
  source.next = r.buffer;
  source.avail = want;
  source.unread = r.left;
  return true;
}

// The CRC of the decoded data, within the declared size as the pass takes
// them.
struct GuessSink {
  GuessReader* reader = nullptr;
  int outfd = -1;  // extracting: where the data go
  std::uint64_t declared = 0;
  std::uint64_t produced = 0;
  std::uint32_t crc = 0;
};

void guesswrite(ByteSink& sink, std::span<const unsigned char> data) {
  auto& g = *static_cast<GuessSink*>(sink.context);
  if (data.size() > g.declared - g.produced) {
    g.reader->oversized = true;
    data = data.first(static_cast<std::size_t>(g.declared - g.produced));
  }
  g.produced += data.size();
  g.crc = crcupdate(g.crc, data);
  for (std::size_t at = 0; g.outfd >= 0 && !g.reader->failed && at < data.size();) {
    const ssize_t n = ::write(g.outfd, data.data() + at, data.size() - at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) g.reader->failed = true;
    if (n > 0) at += static_cast<std::size_t>(n);
  }
}

// Whether the file system of dir keeps room for size more bytes.
bool roomfor(int dir, std::uint64_t size) {
  struct statvfs fs;
  if (::fstatvfs(dir, &fs) != 0) return false;
  const std::uint64_t unit = fs.f_frsize != 0 ? fs.f_frsize : fs.f_bsize;
  const std::uint64_t avail = static_cast<std::uint64_t>(fs.f_bavail) * unit;
  const std::uint64_t keep = std::max(static_cast<std::uint64_t>(fs.f_blocks) * unit / ROOM_SHARE, ROOM_FLOOR);
  return avail > keep && avail - keep > size;
}

// Decodes the data of guess (into an unnamed file of its own when
// extracting); sets its verdict.
void decodeguess(Guess& guess, const Speculation& s, InflateState& inf, unsigned char* buffer) {
  const int outdir = s.outdir;
  const std::atomic<bool>& abandon = s.abandon;
  if (outdir >= 0) {
    if (guess.declared > s.sizelimit || !roomfor(outdir, guess.declared)) return;
    guess.outfd = ::openat(outdir, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
    if (guess.outfd < 0) return;
  }
  GuessReader reader;
  reader.fd = s.fd;
  reader.at = guess.start;
  reader.left = guess.length;
  reader.buffer = buffer;
  reader.abandon = &abandon;
  ByteSource source;
  source.refill = refillguess;
  source.context = &reader;
  GuessSink out;
  out.reader = &reader;
  out.outfd = guess.outfd;
  out.declared = guess.declared;
  ByteSink sink;
  sink.write = guesswrite;
  sink.context = &out;
  int result = INFLATE_OK;
  if (guess.method == METHOD_STORED) {
    while (source.more()) {
      sink.put({source.next, source.avail});
      source.next += source.avail;
      source.avail = 0;
    }
  } else {
    result = guess.method == METHOD_ENHDEFLATED ? inflate64(inf, source, sink) : inflate(inf, source, sink);
  }
  guess.crc = out.crc;
  guess.clean = result == INFLATE_OK && !reader.failed && !reader.oversized &&
                !abandon.load(std::memory_order_relaxed) && out.produced == guess.declared;
  // A file the pass will not take gives its room back at once.
  if (!guess.clean && guess.outfd >= 0) {
    ::close(guess.outfd);
    guess.outfd = -1;
  }
}

// The next guess not begun, from the front or, once the copy is over,
// from the back; null when there is none.
Guess* nextguess(Speculation& s) {
  if (!s.fromback) {
    while (s.nexttaken < s.guesses.size()) {
      Guess& g = s.guesses[s.nexttaken++];
      if (g.state == Guess::State::waiting) return &g;
    }
    return nullptr;
  }
  for (std::size_t i = s.guesses.size(); i > s.nexttaken; --i)
    if (s.guesses[i - 1].state == Guess::State::waiting) return &s.guesses[i - 1];
  s.nexttaken = s.guesses.size();
  return nullptr;
}

void runthread(Speculation& s, InflateState* inf, unsigned char* buffer) {
  std::unique_lock<std::mutex> guard(s.lock);
  for (;;) {
    s.wake.wait(guard, [&] { return s.stopping || s.nexttaken < s.guesses.size(); });
    if (s.stopping) return;
    Guess* g = nextguess(s);
    if (g == nullptr) continue;
    g->state = Guess::State::running;
    guard.unlock();
    decodeguess(*g, s, *inf, buffer);
    guard.lock();
    g->state = Guess::State::done;
    s.finished.notify_all();
  }
}

// Starts up to count threads, each with its window and buffer made here;
// false when none could be.
bool startthreads(Speculation& s, unsigned count) {
  // Signals stay with the main thread.
  sigset_t stops;
  sigset_t previous;
  sigfillset(&stops);
  pthread_sigmask(SIG_BLOCK, &stops, &previous);
  for (unsigned i = 0; i < count; ++i) {
    auto* inf = new (std::nothrow) InflateState;
    auto* buffer = new (std::nothrow) unsigned char[READ_CHUNK];
    if (inf == nullptr || buffer == nullptr) {
      delete inf;
      delete[] buffer;
      break;
    }
    try {
      s.threads.emplace_back([&s, inf, buffer] {
        runthread(s, inf, buffer);
        releasefixed(*inf);
        delete inf;
        delete[] buffer;
      });
    } catch (const std::system_error&) {
      delete inf;
      delete[] buffer;
      break;
    }
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return !s.threads.empty();
}

// Reads n bytes of the file at at, from the copy's last chunk when they
// are in it.
bool fetch(Speculation& s, unsigned char* to, std::size_t n, std::int64_t at) {
  const std::int64_t end = s.chunkstart + static_cast<std::int64_t>(s.chunk.size());
  if (at >= s.chunkstart && at + static_cast<std::int64_t>(n) <= end) {
    std::memcpy(to, s.chunk.data() + (at - s.chunkstart), n);
    return true;
  }
  return readat(s.fd, to, n, at);
}

// Whether entries of a method and flags are tested ahead.
bool acceptable(unsigned method, unsigned flags) {
  const bool decoded = method == METHOD_STORED || method == METHOD_DEFLATED || method == METHOD_ENHDEFLATED;
  return decoded && !(flags & FLAG_ENCRYPTED);
}

// Whether a descriptor ends at at, right in front of a header signature,
// for data from start: sets the compressed and uncompressed sizes. Each
// form is tried: with and without its signature, 4- and 8-byte sizes.
bool descriptorbefore(Speculation& s, std::int64_t start, std::int64_t at, std::uint64_t& length,
                      std::uint64_t& size) {
  struct Form {
    std::size_t bytes;
    bool signature;
    bool wide;
  };
  constexpr Form forms[] = {{16, true, false}, {12, false, false}, {24, true, true}, {20, false, true}};
  for (const Form& f : forms) {
    const std::int64_t from = at - static_cast<std::int64_t>(f.bytes);
    if (from < start) continue;
    unsigned char d[24];
    if (!fetch(s, d, f.bytes, from)) continue;
    if (f.signature && le32(d) != DESCRIPTOR_SIG) continue;
    const unsigned char* sizes = d + (f.signature ? 8 : 4);
    const std::uint64_t compsize = f.wide ? le32(sizes) | std::uint64_t{le32(sizes + 4)} << 32 : le32(sizes);
    if (compsize != static_cast<std::uint64_t>(from - start)) continue;
    const unsigned char* full = sizes + (f.wide ? 8 : 4);
    size = f.wide ? le32(full) | std::uint64_t{le32(full + 4)} << 32 : le32(full);
    length = compsize;
    return true;
  }
  return false;
}

// Seeks the end of the pending entry's data in what has been copied;
// true once found (s.pending.end set, its sizes in its guess).
bool seekend(Speculation& s, std::int64_t copied) {
  Pending& p = s.pending;
  constexpr std::int64_t SIGNATURE = 4;
  for (std::int64_t at = p.searchfrom; at + SIGNATURE <= copied;) {
    // Within the chunk just copied, the next "PK" is found in memory.
    const std::int64_t chunkend = s.chunkstart + static_cast<std::int64_t>(s.chunk.size());
    if (at >= s.chunkstart && at < chunkend) {
      const std::string_view rest(reinterpret_cast<const char*>(s.chunk.data()) + (at - s.chunkstart),
                                  static_cast<std::size_t>(chunkend - at));
      const std::size_t hit = rest.find("PK");
      if (hit == std::string_view::npos) {
        at = chunkend;
        break;
      }
      at += static_cast<std::int64_t>(hit);
      if (at + SIGNATURE > copied) break;
    }
    // Data made of signatures could keep the copy busy here for long.
    if (++p.candidates > SEEK_CANDIDATES_MAX) {
      s.scanning = false;
      return false;
    }
    unsigned char sig[SIGNATURE];
    if (!fetch(s, sig, SIGNATURE, at)) break;
    const std::uint32_t v = le32(sig);
    if ((v == LOCAL_SIG || v == CENTRAL_SIG) && descriptorbefore(s, p.guess.start, at, p.guess.length, p.guess.declared)) {
      p.end = at;
      p.seeking = false;
      if (p.guess.length < GUESS_MIN) p.candidate = false;
      return true;
    }
    ++at;
    p.searchfrom = at;
  }
  p.searchfrom = std::max(p.searchfrom, copied - SIGNATURE + 1);
  return false;
}

// Reads the local header at s.nextheader into s.pending once it is all in
// the file; false while it is not, or once the headers cannot be followed
// (s.scanning cleared).
bool readpending(Speculation& s, std::int64_t copied) {
  const std::int64_t at = s.nextheader;
  unsigned char fixed[LOCAL_SIZE];
  if (copied < at + static_cast<std::int64_t>(LOCAL_SIZE)) return false;
  if (!fetch(s, fixed, LOCAL_SIZE, at) || le32(fixed) != LOCAL_SIG) {
    s.scanning = false;
    return false;
  }
  const LocalHeader h = decodelocal(std::span<const unsigned char, LOCAL_REST>(fixed + 4, LOCAL_REST));
  const std::int64_t datastart = at + static_cast<std::int64_t>(LOCAL_SIZE + h.namelen + h.extralen);
  if (copied < datastart) return false;
  Pending& p = s.pending;
  if (h.flags & FLAG_DESCRIPTOR) {
    p = Pending{};
    p.have = true;
    p.seeking = true;
    p.searchfrom = datastart;
    p.candidate = acceptable(h.method, h.flags);
    p.guess.start = datastart;
    p.guess.method = h.method;
    p.guess.flags = h.flags;
    return true;
  }
  Zip64Fields sizes;
  sizes.size = h.size;
  sizes.compsize = h.compsize;
  if (zip64marks(sizes, false) != 0) {
    std::vector<unsigned char> extra(h.extralen);
    const bool read = fetch(s, extra.data(), extra.size(), datastart - h.extralen);
    if (!read || applyzip64(extra, sizes, false) != Zip64Status::applied) {
      s.scanning = false;
      return false;
    }
  }
  if (sizes.compsize > static_cast<std::uint64_t>(INT64_MAX - datastart)) {
    s.scanning = false;
    return false;
  }
  p = Pending{};
  p.have = true;
  p.end = datastart + static_cast<std::int64_t>(sizes.compsize);
  p.candidate = acceptable(h.method, h.flags) && sizes.compsize >= GUESS_MIN;
  p.guess.start = datastart;
  p.guess.length = sizes.compsize;
  p.guess.method = h.method;
  p.guess.flags = h.flags;
  p.guess.declared = sizes.size;
  return true;
}

// The guess that describes the current entry, or null.
Guess* findguess(Speculation& s, std::int64_t start) {
  auto at = std::lower_bound(s.guesses.begin(), s.guesses.end(), start,
                             [](const Guess& g, std::int64_t pos) { return g.start < pos; });
  return at != s.guesses.end() && at->start == start ? &*at : nullptr;
}

// Whether the directory open as dir (perhaps only for searching) has a
// default access list, which a file made in it would take; true in doubt.
bool defaultacl(int dir) {
  const std::string path = dir == AT_FDCWD ? std::string(".") : "/proc/self/fd/" + std::to_string(dir);
  if (::getxattr(path.c_str(), "system.posix_acl_default", nullptr, 0) >= 0) return true;
  return errno != ENODATA && errno != ENOTSUP;
}

// The extraction directory, or the nearest of the directories above it
// that exists (those below are made by the pass); -1 when none can be
// opened or a file made there could differ from one made by the pass.
int aheaddirectory(const char* exdir) {
  std::string path = exdir != nullptr && *exdir != '\0' ? exdir : ".";
  for (;;) {
    const int dir = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
      if (!defaultacl(dir)) return dir;
      ::close(dir);
      return -1;
    }
    if (errno != ENOENT || path == "." || path == "/") return -1;
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    const std::size_t slash = path.rfind('/');
    path = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  }
}

// Unnamed files held at once when extracting ahead.
unsigned heldlimit() {
  struct rlimit limit;
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  if (limit.rlim_cur == RLIM_INFINITY) return HELD_MAX;
  return static_cast<unsigned>(std::min<rlim_t>(limit.rlim_cur / HELD_SHARE, HELD_MAX));
}

}  // namespace

Speculation* startspeculation(const ExtractorState& st, int fd) {
  const auto& opt = st.options;
  if (opt.tostdout || opt.pager || opt.textconvert != 0) return nullptr;
  const bool extracting = !opt.testonly;
  // Entries left out by name or by what stands on disk would be decoded
  // for nothing: the whole archive, perhaps, for one file.
  if (extracting && (opt.includecount > 0 || opt.excludecount > 0 || opt.freshen || opt.update ||
                     opt.neveroverwrite))
    return nullptr;
  const unsigned cpus = workercount(false);
  if (cpus < 2) return nullptr;
  auto* s = new (std::nothrow) Speculation(fd);
  if (s == nullptr) return nullptr;
  s->heldmax = heldlimit();
  struct rlimit filesize;
  if (::getrlimit(RLIMIT_FSIZE, &filesize) == 0 && filesize.rlim_cur != RLIM_INFINITY)
    s->sizelimit = filesize.rlim_cur;
  if (extracting && s->heldmax > 0) s->outdir = aheaddirectory(opt.exdir);
  if (extracting && s->outdir < 0) {
    delete s;
    return nullptr;
  }
  s->threadcount = std::min(cpus, THREADS_MAX);
  return s;
}

void speculatecopied(Speculation& s, std::span<const unsigned char> written, std::int64_t copied) {
  s.chunk = written;
  s.chunkstart = copied - static_cast<std::int64_t>(written.size());
  while (s.scanning) {
    if (!s.pending.have && !readpending(s, copied)) return;
    if (s.pending.seeking && !seekend(s, copied)) return;
    if (copied < s.pending.end) return;
    s.pending.have = false;
    s.nextheader = s.pending.end;
    if (!s.pending.candidate) continue;
    if (!s.started) {
      s.started = true;
      if (!startthreads(s, s.threadcount)) s.scanning = false;
      if (!s.scanning) return;
    }
    std::lock_guard<std::mutex> guard(s.lock);
    if (s.outdir >= 0) {
      if (s.held >= s.heldmax) continue;
      ++s.held;
    }
    s.guesses.push_back(s.pending.guess);
    s.wake.notify_one();
  }
}

void speculatecopyended(Speculation& s) {
  std::lock_guard<std::mutex> guard(s.lock);
  s.fromback = true;
}

void endspeculation(Speculation* s) {
  if (s == nullptr) return;
  {
    std::lock_guard<std::mutex> guard(s->lock);
    s->stopping = true;
    s->abandon.store(true, std::memory_order_relaxed);
  }
  s->wake.notify_all();
  for (std::thread& t : s->threads) t.join();
  for (const Guess& g : s->guesses)
    if (g.outfd >= 0) ::close(g.outfd);
  if (s->outdir >= 0) ::close(s->outdir);
  delete s;
}

namespace {

// The current entry's guess once it is done, when it passed and describes
// the entry as its local header was read in the pass: its CRC and (when
// extracting) its file, which the caller then owns. false when the caller
// decodes the entry as ever.
bool takeguess(ExtractorState& st, Speculation& s, std::uint32_t& crc, int& outfd) {
  const EntryInfo& e = *st.headers.current;
  if (e.flags & (EI_ENCRYPTED | EI_AES)) return false;
  const DecodedLocal& local = st.headers.localheader;
  const InputState& in = st.input;
  const std::int64_t start = in.bufferstart + (in.inptr - in.inbuf);
  const std::uint64_t length = in.remaining > 0 ? static_cast<std::uint64_t>(in.remaining) : 0;
  std::unique_lock<std::mutex> guard(s.lock);
  Guess* g = findguess(s, start);
  // Taken once: a second look at the same data decodes them.
  if (g == nullptr || g->taken || g->length != length || g->method != entrymethod(st) || g->flags != local.flags ||
      g->declared != st.headers.entrysize)
    return false;
  // Not begun: the pass takes it as it would have, perhaps to a worker.
  if (g->state == Guess::State::waiting) {
    g->state = Guess::State::done;
    g->clean = false;
  }
  s.finished.wait(guard, [&] { return g->state == Guess::State::done; });
  g->taken = true;
  if (s.outdir >= 0) --s.held;
  outfd = g->outfd;
  g->outfd = -1;
  crc = g->crc;
  if (g->clean && g->crc == local.crc && (s.outdir < 0 || outfd >= 0)) return true;
  if (outfd >= 0) ::close(outfd);
  outfd = -1;
  return false;
}

// The group a file made in dir gets.
bool madegroup(int dir, gid_t& group) {
  struct stat sb;
  if (::fstatat(dir, ".", &sb, 0) != 0) return false;
  group = (sb.st_mode & S_ISGID) ? sb.st_gid : ::getegid();
  return true;
}

// Puts the decoded file at the output path, which was found free, as
// createoutput would have made it there; false (nothing changed) when it
// cannot, or when the file could differ from one made there.
bool linkoutput(ExtractorState& st, int outfd) {
  const int dir = outputdirectory(st);
  struct stat sb;
  gid_t group = 0;
  if (defaultacl(dir) || !madegroup(dir, group) || ::fstat(outfd, &sb) != 0 || sb.st_gid != group) return false;
  const std::string self = "/proc/self/fd/" + std::to_string(outfd);
  // Made and recorded with the stop signals held, as createoutput does.
  const StopSignalsHeld held;
  const bool linked = ::linkat(AT_FDCWD, self.c_str(), dir, outputleaf(st), AT_SYMLINK_FOLLOW) == 0;
  if (linked) recordoutput(COORDINATOR_SLOT, outfd);
  return linked;
}

}  // namespace

bool speculatedtest(ExtractorState& st, int& status) {
  Speculation* s = st.driver.speculation;
  if (s == nullptr || !st.options.testonly) return false;
  std::uint32_t crc = 0;
  int outfd = -1;
  if (!takeguess(st, *s, crc, outfd)) return false;
  st.extract.runningcrc = crc;
  st.decrypt.aescode = AES_CODE_MATCHES;
  EntryCheck check;
  check.crc = crc;
  check.expected = st.headers.localheader.crc;
  check.code = AES_CODE_MATCHES;
  check.testing = true;
  if (st.headers.extrafield && st.headers.extrafieldlength > 0)
    check.extra = std::span<const unsigned char>(st.headers.extrafield.get(), st.headers.extrafieldlength);
  status = entryverdict(st, check, ES_OK);
  return true;
}

bool extractedahead(const ExtractorState& st) {
  return st.driver.speculation != nullptr && st.driver.speculation->outdir >= 0;
}

bool speculatedextract(ExtractorState& st, const std::string& progress, int& status) {
  Speculation* s = st.driver.speculation;
  auto& ex = st.extract;
  if (s == nullptr || s->outdir < 0 || st.options.testonly || st.options.tostdout || ex.makelink ||
      (st.headers.current->flags & EI_CONVERT) || !ex.outputabsent)
    return false;
  std::uint32_t crc = 0;
  int outfd = -1;
  if (!takeguess(st, *s, crc, outfd)) return false;
  // Not linked: the pass makes the file afresh, as it would have.
  std::FILE* f = ::fdopen(outfd, "wb");
  if (f == nullptr) {
    ::close(outfd);
    return false;
  }
  if (!linkoutput(st, outfd)) {
    std::fclose(f);
    return false;
  }
  ex.outputabsent = 0;
  ex.outfile = f;
  ex.outfd = outfd;
  notemade(st, st.headers.filename, outfd, false);
  if (!progress.empty()) msgf(st.console, 0, "%s", progress.c_str());
  ex.runningcrc = crc;
  ex.flushed = ex.declared;
  st.decrypt.aescode = AES_CODE_MATCHES;
  const int finished = finishoutput(st, true);
  EntryCheck check;
  check.crc = crc;
  check.expected = st.headers.localheader.crc;
  check.code = AES_CODE_MATCHES;
  status = worse(entryverdict(st, check, ES_OK), finished);
  return true;
}

}  // namespace ravlin
