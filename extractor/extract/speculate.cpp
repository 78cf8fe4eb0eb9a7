// Entries of a stream archive tested while the stream is still copied.
#include "extractor/extract/speculate.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <pthread.h>
#include <signal.h>
#include <span>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

#include "common/bytestreams.h"
#include "common/crc32.h"
#include "common/records.h"
#include "common/zip64.h"
#include "extractor/decompress/inflate.h"
#include "extractor/extract/aesdecrypt.h"
#include "extractor/extract/verdict.h"
#include "extractor/extract/workers.h"
#include "extractor/messages/messages.h"

namespace ravlin {

namespace {

// Entries with fewer compressed bytes are left to the pass, whose own
// workers take them as quickly as a hand-over here would.
constexpr std::uint64_t GUESS_MIN = 64u << 10;
// Threads testing ahead, at most: the copy brings the data at the speed of
// the stream, which a few decoders keep up with, and each holds a window
// and a read buffer for as long as the run.
constexpr unsigned THREADS_MAX = 4;
// Bytes read from the file per call.
constexpr std::size_t READ_CHUNK = 128u << 10;

// One entry tested ahead, in the order of its local header in the file.
struct Guess {
  std::int64_t start = 0;    // file position of its data
  std::uint64_t length = 0;  // compressed bytes
  unsigned method = 0;
  unsigned flags = 0;          // the local header's
  std::uint64_t declared = 0;  // the uncompressed size
  enum class State { waiting, running, done } state = State::waiting;
  // Decoded to their end without an error, to exactly the declared size.
  bool clean = false;
  std::uint32_t crc = 0;
};

// A local header read while its entry's data may still be arriving.
struct Pending {
  bool have = false;
  std::int64_t end = 0;  // where the data end and the next header begins
  bool candidate = false;
  Guess guess;
};

}  // namespace

struct Speculation {
  explicit Speculation(int file) : fd(file) {}
  const int fd;
  std::mutex lock;
  std::condition_variable wake;      // a guess was added, or stop
  std::condition_variable finished;  // a guess is done
  std::deque<Guess> guesses;         // references stay valid as it grows
  std::size_t nexttaken = 0;         // the first guess no thread has looked at
  bool stopping = false;
  std::atomic<bool> abandon{false};
  std::vector<std::thread> threads;
  // The copy thread's own: where the next local header is expected, and
  // whether the headers can still be followed.
  std::int64_t nextheader = 0;
  bool scanning = true;
  Pending pending;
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
}

// Decodes the data of guess; sets its verdict.
void decodeguess(Guess& guess, int fd, InflateState& inf, unsigned char* buffer,
                 const std::atomic<bool>& abandon) {
  GuessReader reader;
  reader.fd = fd;
  reader.at = guess.start;
  reader.left = guess.length;
  reader.buffer = buffer;
  reader.abandon = &abandon;
  ByteSource source;
  source.refill = refillguess;
  source.context = &reader;
  GuessSink out;
  out.reader = &reader;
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
}

void runthread(Speculation& s, InflateState* inf, unsigned char* buffer) {
  std::unique_lock<std::mutex> guard(s.lock);
  for (;;) {
    s.wake.wait(guard, [&] { return s.stopping || s.nexttaken < s.guesses.size(); });
    if (s.stopping) return;
    Guess& g = s.guesses[s.nexttaken++];
    if (g.state != Guess::State::waiting) continue;
    g.state = Guess::State::running;
    guard.unlock();
    decodeguess(g, s.fd, *inf, buffer, s.abandon);
    guard.lock();
    g.state = Guess::State::done;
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

// Reads the local header at s.nextheader into s.pending once it is all in
// the file; false while it is not, or once the headers cannot be followed
// (s.scanning cleared).
bool readpending(Speculation& s, std::int64_t copied) {
  const std::int64_t at = s.nextheader;
  unsigned char fixed[LOCAL_SIZE];
  if (copied < at + static_cast<std::int64_t>(LOCAL_SIZE)) return false;
  if (!readat(s.fd, fixed, LOCAL_SIZE, at) || le32(fixed) != LOCAL_SIG) {
    s.scanning = false;
    return false;
  }
  const LocalHeader h = decodelocal(std::span<const unsigned char, LOCAL_REST>(fixed + 4, LOCAL_REST));
  const std::int64_t datastart = at + static_cast<std::int64_t>(LOCAL_SIZE + h.namelen + h.extralen);
  if (copied < datastart) return false;
  // The sizes of an entry followed by a descriptor are in the central
  // directory only: the next header cannot be found.
  if (h.flags & FLAG_DESCRIPTOR) {
    s.scanning = false;
    return false;
  }
  Zip64Fields sizes;
  sizes.size = h.size;
  sizes.compsize = h.compsize;
  if (zip64marks(sizes, false) != 0) {
    std::vector<unsigned char> extra(h.extralen);
    const bool read = readat(s.fd, extra.data(), extra.size(), datastart - h.extralen);
    if (!read || applyzip64(extra, sizes, false) != Zip64Status::applied) {
      s.scanning = false;
      return false;
    }
  }
  if (sizes.compsize > static_cast<std::uint64_t>(INT64_MAX - datastart)) {
    s.scanning = false;
    return false;
  }
  Pending& p = s.pending;
  p = Pending{};
  p.have = true;
  p.end = datastart + static_cast<std::int64_t>(sizes.compsize);
  const bool method =
      h.method == METHOD_STORED || h.method == METHOD_DEFLATED || h.method == METHOD_ENHDEFLATED;
  p.candidate = method && !(h.flags & FLAG_ENCRYPTED) && sizes.compsize >= GUESS_MIN;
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

}  // namespace

Speculation* startspeculation(const ExtractorState& st, int fd) {
  const auto& opt = st.options;
  if (!opt.testonly || opt.tostdout || opt.pager || opt.textconvert != 0) return nullptr;
  const unsigned cpus = workercount(false);
  if (cpus < 2) return nullptr;
  auto* s = new (std::nothrow) Speculation(fd);
  if (s == nullptr) return nullptr;
  if (!startthreads(*s, std::min(cpus - 1, THREADS_MAX))) {
    delete s;
    return nullptr;
  }
  return s;
}

void speculatecopied(Speculation& s, std::int64_t copied) {
  while (s.scanning) {
    if (!s.pending.have && !readpending(s, copied)) return;
    if (copied < s.pending.end) return;
    s.pending.have = false;
    s.nextheader = s.pending.end;
    if (!s.pending.candidate) continue;
    std::lock_guard<std::mutex> guard(s.lock);
    s.guesses.push_back(s.pending.guess);
    s.wake.notify_one();
  }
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
  delete s;
}

bool speculatedtest(ExtractorState& st, int& status) {
  Speculation* s = st.driver.speculation;
  if (s == nullptr || !st.options.testonly) return false;
  const EntryInfo& e = *st.headers.current;
  if (e.flags & (EI_ENCRYPTED | EI_AES)) return false;
  const DecodedLocal& local = st.headers.localheader;
  const InputState& in = st.input;
  const std::int64_t start = in.bufferstart + (in.inptr - in.inbuf);
  const std::uint64_t length = in.remaining > 0 ? static_cast<std::uint64_t>(in.remaining) : 0;
  std::unique_lock<std::mutex> guard(s->lock);
  Guess* g = findguess(*s, start);
  if (g == nullptr || g->length != length || g->method != entrymethod(st) || g->flags != local.flags ||
      g->declared != st.headers.entrysize)
    return false;
  // Not begun: the pass takes it as it would have, perhaps to a worker.
  if (g->state == Guess::State::waiting) {
    g->state = Guess::State::done;
    g->clean = false;
    return false;
  }
  s->finished.wait(guard, [&] { return g->state == Guess::State::done; });
  if (!g->clean || g->crc != local.crc) return false;
  const std::uint32_t crc = g->crc;
  guard.unlock();

  st.extract.runningcrc = crc;
  st.decrypt.aescode = AES_CODE_MATCHES;
  EntryCheck check;
  check.crc = crc;
  check.expected = local.crc;
  check.code = AES_CODE_MATCHES;
  check.testing = true;
  if (st.headers.extrafield && st.headers.extrafieldlength > 0)
    check.extra = std::span<const unsigned char>(st.headers.extrafield.get(), st.headers.extrafieldlength);
  status = entryverdict(st, check, ES_OK);
  return true;
}

}  // namespace ravlin
