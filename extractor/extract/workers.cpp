// Testing and extraction on worker threads: the jobs, the workers that run
// them, the reports written in entry order and the messages held back
// behind outstanding entries.
#include "extractor/extract/workers.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <unordered_set>
#include <unistd.h>
#include <vector>

#include "common/bytestreams.h"
#include "common/crc32.h"
#include "common/crypt.h"
#include "common/progress.h"
#include "common/records.h"
#include "common/stopsignals.h"
#include "extractor/decompress/inflate.h"
#include "extractor/extract/answer.h"
#include "extractor/extract/inprogress.h"
#include "extractor/extract/output.h"
#include "extractor/extract/outputfile.h"
#include "extractor/extract/pathbuilder.h"
#include "extractor/messages/messages.h"
#include "extractor/reading/input.h"

namespace ravlin {

// One entry handed to a worker: what it needs to test the data (and, when
// extracting, to write them to the file opened for them in the entry's
// turn), and what the coordinator needs to report it in its turn.
struct EntryJob {
  // --- input, set by the coordinator
  std::unique_ptr<unsigned char[]> data;  // the compressed bytes, decrypted once read
  std::size_t length = 0;                 // bytes of data
  std::size_t budgeted = 0;               // bytes counted against the budget
  std::size_t inmemory = 0;               // leading bytes copied from the input buffer
  std::int64_t fileposition = 0;          // where the rest is read from
  int fd = -1;
  int method = 0;
  bool encrypted = false;
  CipherKeys keys{};  // the cipher at the first byte read from the file

  // --- extraction: the worker makes the output in the directory the
  // coordinator reached for it, as createoutput would, and closes it once
  // finished
  bool extracting = false;
  int dirfd = -1;     // a duplicate of that directory's descriptor, or AT_FDCWD
  std::string leaf;   // the name made in it
  bool absent = false;  // the coordinator found the name free
  int outfd = -1;
  int made = 0;       // an OUTPUT_ failure of makeoutput, or 0
  unsigned slot = 0;  // the output slot of the worker writing it
  std::string progress;  // the progress line, written once the file is made
  FinishPlan plan;
  std::size_t trusted = 0;  // leading bytes of the path not checked for links
  dev_t device = 0;         // the file made, found again to be removed
  ino_t inode = 0;

  // --- report
  std::string name;  // the entry's name; when extracting, its output path
  std::unique_ptr<unsigned char[]> extra;  // the local extra field
  std::size_t extralength = 0;
  std::uint32_t expectedcrc = 0;
  std::uint64_t declared = 0;  // the uncompressed size; data past it are an error

  // --- result, set by the worker
  std::atomic<bool> done{false};
  bool readfailed = false;
  bool writefailed = false;  // a write stored nothing; later data were not written
  int result = 0;  // inflate's result
  std::uint32_t crc = 0;
  std::uint64_t produced = 0;  // decoded bytes taken, at most declared
  bool oversized = false;      // the data decoded past the declared size
  FinishResult finish;
};

namespace {

// An entry's report or a held-back message, in the order of output.
// A file or directory made for an entry, found again by its path without
// following a link, and only while it is still the one made.
struct Made {
  std::string path;
  std::size_t trusted = 0;  // leading bytes of path not checked for links
  dev_t device = 0;
  ino_t inode = 0;
  bool directory = false;
};

// An entry's report, a held-back message, or a note of something made,
// in the order of output.
struct Held {
  std::unique_ptr<EntryJob> job;  // null for a message or a note
  std::string text;
  unsigned flags = 0;
  std::unique_ptr<Made> made;  // a note: nothing is written
};

}  // namespace

struct WorkerPool {
  std::mutex lock;
  std::condition_variable wake;      // work to do, or stop
  std::condition_variable finished;  // a job is done
  std::deque<EntryJob*> todo;
  bool stopping = false;
  bool waiting = false;               // the coordinator waits for a job
  std::size_t awake = 0;              // workers not waiting for work
  bool terminal = false;              // standard output is a terminal
  std::vector<std::thread> threads;  // started with the first job
  unsigned workers = 0;              // how many to start

  std::deque<Held> held;        // coordinator only
  std::size_t inflight = 0;     // bytes of jobs not yet reported
  std::size_t jobs = 0;         // jobs not yet reported
  std::size_t jobsmax = 0;      // each may hold an output file open
  // Output paths of extraction jobs not yet reported.
  std::unordered_multiset<std::string> outputs;
  // A reported write error ended the pass: what was held behind it is
  // dropped, as the single-threaded run never got that far.
  bool ended = false;
  // What was made for entries after the one that ended the pass, undone
  // newest first once everything is done.
  std::vector<Made> undo;
  std::atomic<bool> writefailed{false};  // a worker's write failed
  int status = ES_OK;           // worst status reported
  bool reporting = false;       // a report is being written: its messages go straight out
  MessageRoutine saved = nullptr;
};

namespace {

// Largest entry (compressed and expanded) handed to a worker while a meter
// may be drawn on the terminal.
constexpr std::uint64_t METERLESS_MAX = 1u << 20;

// Entries waiting for a worker before one more is woken.
constexpr std::size_t WAKE_BATCH = 4;

// The held-back stretch of output is written in order from the first
// entry on.
int holdmessage(ConsoleState& con, const char* text, std::size_t length, unsigned flags);

WorkerPool& pool(ExtractorState& st) { return *st.extract.workers; }

int passon(ExtractorState& st, const char* text, std::size_t length, unsigned flags) {
  MessageRoutine out = pool(st).saved != nullptr ? pool(st).saved : msgout;
  return out(st.console, text, length, flags);
}

// The part of a run of decoded data within the job's declared size; the
// rest marks the job oversized.
std::span<const unsigned char> declaredpart(EntryJob& job, std::span<const unsigned char> data) {
  if (data.size() > job.declared - job.produced) {
    job.oversized = true;
    data = data.first(static_cast<std::size_t>(job.declared - job.produced));
  }
  job.produced += data.size();
  return data;
}

struct CrcSink {
  EntryJob* job = nullptr;
  std::uint32_t crc = 0;
};

void crcwrite(ByteSink& sink, std::span<const unsigned char> data) {
  auto* c = static_cast<CrcSink*>(sink.context);
  c->crc = crcupdate(c->crc, declaredpart(*c->job, data));
}

// The job's data in views of a block at a time, so that data decoded past
// the declared size stop the decoder within a block of input.
constexpr std::size_t SOURCE_BLOCK = 32u << 10;

bool refilljob(ByteSource& source) {
  auto& job = *static_cast<EntryJob*>(source.context);
  if (job.oversized || source.unread == 0) return false;
  source.next = job.data.get() + (job.length - source.unread);
  source.avail = static_cast<std::size_t>(std::min<std::uint64_t>(SOURCE_BLOCK, source.unread));
  source.unread -= source.avail;
  return true;
}

ByteSource jobsource(EntryJob& job) {
  ByteSource source;
  source.next = job.data.get();
  source.avail = std::min(SOURCE_BLOCK, job.length);
  source.unread = job.length - source.avail;
  source.refill = refilljob;
  source.context = &job;
  return source;
}

bool readjob(EntryJob& job) {
  std::size_t at = job.inmemory;
  while (at < job.length) {
    ssize_t n = ::pread(job.fd, job.data.get() + at, job.length - at,
                        static_cast<off_t>(job.fileposition + static_cast<std::int64_t>(at - job.inmemory)));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;  // the archive ends early: the data stop there
    at += static_cast<std::size_t>(n);
  }
  job.length = at;
  if (job.encrypted)
    decryptbuffer(job.keys, std::span<unsigned char>(job.data.get() + job.inmemory, at - job.inmemory));
  return true;
}

// Decoded data of an extraction job go to its file as the coordinator's
// flushout would send them: after a write that stores nothing, the rest is
// only counted in the CRC.
struct FileSink {
  EntryJob* job = nullptr;
  std::uint32_t crc = 0;
};

void writeall(EntryJob& job, std::span<const unsigned char> data) {
  const unsigned char* at = data.data();
  std::size_t left = data.size();
  while (left > 0) {
    beginoutputstep(job.slot);
    ssize_t n = ::write(job.outfd, at, left);
    endoutputstep(job.slot);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      job.writefailed = true;
      return;
    }
    at += n;
    left -= static_cast<std::size_t>(n);
  }
}

void filewrite(ByteSink& sink, std::span<const unsigned char> data) {
  auto* f = static_cast<FileSink*>(sink.context);
  data = declaredpart(*f->job, data);
  f->crc = crcupdate(f->crc, data);
  if (!f->job->writefailed) writeall(*f->job, data);
}

// Closes the job's output the way finishoutput closes the coordinator's.
void closejob(EntryJob& job) {
  if (job.outfd < 0) return;
  struct stat sb;
  if (::fstat(job.outfd, &sb) == 0) {
    job.device = sb.st_dev;
    job.inode = sb.st_ino;
  }
  const bool complete = job.result == 0 && !job.writefailed && job.crc == job.expectedcrc;
  beginoutputstep(job.slot);
  if (!job.readfailed) job.finish = applyfinish(job.outfd, job.plan, complete);
  recordoutput(job.slot, -1);
  endoutputstep(job.slot);
  ::close(job.outfd);
  job.outfd = -1;
}

// Makes the job's output; false when that failed (nothing more is done,
// as with the coordinator's createoutput).
bool makejob(EntryJob& job) {
  beginoutputstep(job.slot);
  const int fd = makeoutput(job.dirfd, job.leaf.c_str(), job.absent);
  if (fd >= 0) recordoutput(job.slot, fd);
  endoutputstep(job.slot);
  if (job.dirfd >= 0) ::close(job.dirfd);
  job.dirfd = -1;
  if (fd < 0) {
    job.made = fd;
    return false;
  }
  job.outfd = fd;
  return true;
}

// Stored data, no more than the declared size of them. Window by window,
// as the coordinator copies them: the copy ends with the window whose
// write failed, and so does the CRC.
void copystoredjob(WorkerPool& p, EntryJob& job) {
  const auto data = declaredpart(job, std::span<const unsigned char>(job.data.get(), job.length));
  if (!job.extracting) {
    job.crc = crcupdate(0, data);
    return;
  }
  for (std::size_t at = 0; at < data.size() && !job.writefailed; at += WINDOW_SIZE) {
    const auto window = data.subspan(at, std::min(WINDOW_SIZE, data.size() - at));
    job.crc = crcupdate(job.crc, window);
    writeall(job, window);
  }
  if (job.writefailed) p.writefailed.store(true, std::memory_order_release);
}

void decodejob(WorkerPool& p, InflateState& inf, EntryJob& job) {
  if (!readjob(job)) {
    job.readfailed = true;
    return;
  }
  if (job.method == METHOD_STORED) {
    copystoredjob(p, job);
    if (job.oversized) job.result = INFLATE_BADDATA;
    return;
  }
  CrcSink crc;
  crc.job = &job;
  FileSink file;
  file.job = &job;
  ByteSink sink;
  sink.write = job.extracting ? filewrite : crcwrite;
  sink.context = job.extracting ? static_cast<void*>(&file) : static_cast<void*>(&crc);
  ByteSource source = jobsource(job);
  job.result = job.method == METHOD_ENHDEFLATED ? inflate64(inf, source, sink)
                                                : inflate(inf, source, sink);
  job.crc = job.extracting ? file.crc : crc.crc;
  if (job.oversized) job.result = INFLATE_BADDATA;
  if (job.writefailed) p.writefailed.store(true, std::memory_order_release);
}

void runjob(WorkerPool& p, InflateState& inf, EntryJob& job, unsigned slot) {
  job.slot = slot;
  if (job.extracting && !makejob(job)) return;
  decodejob(p, inf, job);
  closejob(job);
}

void workerloop(WorkerPool& p, unsigned slot) {
  auto inf = std::make_unique<InflateState>();
  for (;;) {
    EntryJob* job;
    {
      std::unique_lock<std::mutex> guard(p.lock);
      if (p.todo.empty() && !p.stopping) {
        --p.awake;
        p.wake.wait(guard, [&] { return p.stopping || !p.todo.empty(); });
        ++p.awake;
      }
      if (p.todo.empty()) break;
      job = p.todo.front();
      p.todo.pop_front();
    }
    runjob(p, *inf, *job, slot);
    job->data.reset();
    {
      std::lock_guard<std::mutex> guard(p.lock);
      job->done.store(true, std::memory_order_release);
      if (!p.waiting) continue;
    }
    p.finished.notify_all();
  }
  releasefixed(*inf);
}

void decodefailed(ExtractorState& st, const EntryJob& job, char* name) {
  const bool quiet = st.options.quiet != 0;
  if (job.result == INFLATE_INCOMPLETELIT || job.result == INFLATE_INCOMPLETEDIST) {
    const char* text = job.result == INFLATE_INCOMPLETELIT ? "(incomplete l-tree)  " : "(incomplete d-tree)  ";
    if (!quiet) passon(st, text, std::strlen(text), MSG_ERROR);
  }
  const char* kind = job.result == INFLATE_NOMEMORY ? "not enough memory to " : "invalid compressed data to ";
  const char* what = job.method == METHOD_STORED ? "extract" : "inflate";
  if (!quiet)
    msgf(st.console, MSG_ERROR | MSG_ERRCLASS, "\n  error:  %s%s\n", kind, what);
  else
    msgf(st.console, MSG_ERROR | MSG_ERRCLASS, "  error:  %s%s %s\n", kind, what, shown(st, name));
}

// Writes the report of a finished job the way the single-threaded test
// ends an entry; its status.
int reportjob(ExtractorState& st, EntryJob& job) {
  const bool quiet = st.options.quiet != 0;
  if (job.readfailed) {
    msgf(st.console, MSG_ERROR | MSG_ERRCLASS, "error:  zipfile read error\n");
    echoon(st.console.echo);
    std::exit(ES_BADERR);
  }
  std::vector<char> name(job.name.begin(), job.name.end());
  name.push_back('\0');
  int status = ES_OK;
  if (job.result != 0) {
    decodefailed(st, job, name.data());
    status = job.result == INFLATE_NOMEMORY ? ES_MEMDECODE : ES_ERR;
  } else if (job.crc != job.expectedcrc) {
    if (quiet) msgf(st.console, MSG_ERROR | MSG_ERRCLASS, "%-22s ", shownfield(st, name.data()));
    msgf(st.console, MSG_ERROR | MSG_ERRCLASS, " bad CRC %08lx  (should be %08lx)\n", static_cast<unsigned long>(job.crc),
         static_cast<unsigned long>(job.expectedcrc));
    if (job.encrypted) msgf(st.console, MSG_ERROR | MSG_ERRCLASS, "    (may instead be incorrect password)\n");
    status = ES_ERR;
  } else if (job.extralength > 0) {
    // The block tests name the entry through the current name.
    std::string current = st.headers.filename;
    std::memcpy(st.headers.filename, name.data(), name.size());
    status = testextrafield(st, std::span<const unsigned char>(job.extra.get(), job.extralength));
    std::memcpy(st.headers.filename, current.c_str(), current.size() + 1);
  } else if (!quiet) {
    msgf(st.console, 0, " OK\n");
  }
  meterstop(st.console.meter);
  return status;
}

// Writes the report of a finished extraction job the way the
// single-threaded extraction ends an entry, the disk-full question at the
// first failed write included; its status.
int reportextraction(ExtractorState& st, EntryJob& job, char* name) {
  ExtractState& ex = st.extract;
  const bool quiet = st.options.quiet != 0;
  int status = ES_OK;
  if (job.writefailed) diskfullquery(st);
  if (job.result != 0) {
    decodefailed(st, job, name);
    status = job.result == INFLATE_NOMEMORY ? ES_MEMDECODE : ES_ERR;
  }
  reportfinish(st, job.plan, job.finish);
  if (ex.diskfull == 1) {
    status = worse(status, ES_WARN);
  } else if (ex.diskfull == 2) {
    msgf(st.console, MSG_ERROR | MSG_FRESHLINE | MSG_ERRCLASS, "warning:  %s is probably truncated\n",
         shown(st, name));
    status = worse(status, ES_DISKFULL);
    pool(st).ended = true;
    ex.workerended = 1;
  }
  if (status > ES_WARN) return status;
  if (job.crc != job.expectedcrc) {
    if (quiet) msgf(st.console, MSG_ERROR | MSG_ERRCLASS, "%-22s ", shownfield(st, name));
    msgf(st.console, MSG_ERROR | MSG_ERRCLASS, " bad CRC %08lx  (should be %08lx)\n", static_cast<unsigned long>(job.crc),
         static_cast<unsigned long>(job.expectedcrc));
    if (job.encrypted) msgf(st.console, MSG_ERROR | MSG_ERRCLASS, "    (may instead be incorrect password)\n");
    status = ES_ERR;
  } else if (!quiet && status == ES_OK) {
    msgf(st.console, 0, "\n");
  }
  return status;
}

// The report of an extraction job, with the job's output path as the
// current name and a disk-full state of its own.
int reportoutput(ExtractorState& st, EntryJob& job) {
  if (job.readfailed) return reportjob(st, job);
  std::vector<char> name(job.name.begin(), job.name.end());
  name.push_back('\0');
  std::string current = st.headers.filename;
  std::memcpy(st.headers.filename, name.data(), name.size());
  const int diskfull = st.extract.diskfull;
  st.extract.diskfull = 0;
  int status = ES_DISKFULL;
  if (job.made != 0) {
    outputfailed(st, name.data(), job.made);
  } else {
    if (!job.progress.empty()) passon(st, job.progress.data(), job.progress.size(), 0);
    status = reportextraction(st, job, name.data());
  }
  if (!pool(st).ended) st.extract.diskfull = diskfull;
  std::memcpy(st.headers.filename, current.c_str(), current.size() + 1);
  meterstop(st.console.meter);
  return status;
}

// Removes what was made for an entry the single-threaded run would not
// have reached.
void removemade(const Made& made) {
  const std::size_t slash = made.path.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : made.path.substr(0, slash + 1);
  const std::string leaf = slash == std::string::npos ? made.path : made.path.substr(slash + 1);
  const int fd = opendirectory(dir.c_str(), std::min(made.trusted, dir.size()));
  if (fd < 0) return;
  struct stat sb;
  if (::fstatat(fd, leaf.c_str(), &sb, AT_SYMLINK_NOFOLLOW) == 0 && sb.st_dev == made.device &&
      sb.st_ino == made.inode && (made.directory ? S_ISDIR(sb.st_mode) : S_ISREG(sb.st_mode)))
    ::unlinkat(fd, leaf.c_str(), made.directory ? AT_REMOVEDIR : 0);
  ::close(fd);
}

void undomade(WorkerPool& p) {
  for (auto it = p.undo.rbegin(); it != p.undo.rend(); ++it) removemade(*it);
  p.undo.clear();
}

// Writes the first held item; waits for its job when it has one.
void reportfirst(ExtractorState& st) {
  WorkerPool& p = pool(st);
  Held item = std::move(p.held.front());
  p.held.pop_front();
  if (item.made) {
    if (p.ended) p.undo.push_back(std::move(*item.made));
    return;
  }
  if (!item.job) {
    if (!p.ended) passon(st, item.text.data(), item.text.size(), item.flags);
    return;
  }
  {
    std::unique_lock<std::mutex> guard(p.lock);
    if (!item.job->done) {
      p.wake.notify_all();
      p.waiting = true;
      p.finished.wait(guard, [&] { return item.job->done.load(); });
      p.waiting = false;
    }
  }
  p.inflight -= item.job->budgeted;
  --p.jobs;
  if (item.job->extracting) p.outputs.erase(p.outputs.find(item.job->name));
  if (p.ended) {
    EntryJob& job = *item.job;
    if (job.extracting) p.undo.push_back(Made{job.name, job.trusted, job.device, job.inode, false});
    return;
  }
  p.reporting = true;
  const int status = item.job->extracting ? reportoutput(st, *item.job) : reportjob(st, *item.job);
  p.status = std::max(p.status, status);
  p.reporting = false;
}

// Writes held items while the first one is ready.
void reportready(ExtractorState& st) {
  WorkerPool& p = pool(st);
  while (!p.held.empty()) {
    if (p.held.front().job && !p.held.front().job->done.load(std::memory_order_acquire)) return;
    reportfirst(st);
  }
}

void reportall(ExtractorState& st) {
  while (!pool(st).held.empty()) reportfirst(st);
}

int holdmessage(ConsoleState& con, const char* text, std::size_t length, unsigned flags) {
  ExtractorState& st = *static_cast<ExtractorState*>(con.context);
  WorkerPool& p = pool(st);
  if (p.ended) return 0;
  if (p.held.empty() || p.reporting) return passon(st, text, length, flags);
  if (flags & MSG_QUESTION) {
    // A question is asked only once everything before it is out; the
    // reports reuse the message buffer the text may be in.
    std::string question(text, length);
    reportall(st);
    return passon(st, question.data(), question.size(), flags);
  }
  Held item;
  item.text.assign(text, length);
  item.flags = flags;
  p.held.push_back(std::move(item));
  return 0;
}

// Whether the current entry may be tested, or extracted to the file just
// opened for it, by a worker.
bool qualifies(ExtractorState& st, std::int64_t length) {
  const auto& opt = st.options;
  const DecodedLocal& local = st.headers.localheader;
  if (opt.pager || opt.tostdout) return false;
  if (!opt.testonly) {
    // Links are made by the coordinator; converted text keeps its state
    // from one run of data to the next in the coordinator's flushout.
    if (st.extract.makelink) return false;
    if (st.headers.current->flags & EI_CONVERT) return false;
  }
  if (local.method != METHOD_STORED && local.method != METHOD_DEFLATED &&
      local.method != METHOD_ENHDEFLATED)
    return false;
  // A meter belongs to the coordinator's terminal; it shows only once an
  // entry has taken a second, which a small one never does.
  const std::uint64_t most = !opt.quiet && pool(st).terminal ? METERLESS_MAX : WORKER_BUDGET;
  return length >= 0 && static_cast<std::uint64_t>(length) <= most && (most == WORKER_BUDGET || local.size <= most);
}

// Extraction jobs hold their output file open until a worker is done with
// it: no more of them than a share of the descriptors the process may open.
std::size_t jobslimit() {
  constexpr std::size_t most = 1024;
  constexpr std::size_t fewest = 16;
  struct rlimit limit;
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return most;
  return std::clamp<std::size_t>(static_cast<std::size_t>(limit.rlim_cur) / 2, fewest, most);
}

}  // namespace

unsigned workercount(bool extracting) {
  const char* value = std::getenv(WORKERS_VARIABLE);
  if (value != nullptr && *value != '\0') {
    char* end = nullptr;
    const long n = std::strtol(value, &end, 10);
    if (*end == '\0' && n > 0) return static_cast<unsigned>(std::min<long>(n, MAXWORKERS));
  }
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  const int n = CPU_COUNT(&set);
  if (n <= 0) return 1;
  return extracting ? std::min(static_cast<unsigned>(n), EXTRACT_WORKERS_MAX) : static_cast<unsigned>(n);
}

void startworkers(ExtractorState& st) {
  const unsigned n = workercount(!st.options.testonly);
  st.extract.workerended = 0;
  if (n < 2 || st.options.tostdout) return;
  auto* p = new (std::nothrow) WorkerPool;
  if (p == nullptr) return;
  p->jobsmax = jobslimit();
  p->terminal = ::isatty(STDOUT_FILENO) != 0;
  st.extract.workers = p;
  p->saved = st.console.message;
  st.console.context = &st;
  st.console.message = holdmessage;
  p->workers = n;
}

namespace {

// The threads start with the first job, so a pass that hands out none (a
// single entry, entries the coordinator keeps) starts none.
void startthreads(WorkerPool& p) {
  if (!p.threads.empty()) return;
  // Counted awake until they first find nothing to do.
  {
    std::lock_guard<std::mutex> guard(p.lock);
    p.awake = p.workers;
  }
  // The stop signals reach the coordinator only: its handler dates the
  // workers' unfinished files while they wait.
  sigset_t stops, previous;
  sigemptyset(&stops);
  addstopsignals(stops);
  pthread_sigmask(SIG_BLOCK, &stops, &previous);
  for (unsigned i = 0; i < p.workers; ++i)
    p.threads.emplace_back(workerloop, std::ref(p), COORDINATOR_SLOT + 1 + i);
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

}  // namespace

int drainworkers(ExtractorState& st) {
  if (st.extract.workers == nullptr) return ES_OK;
  reportall(st);
  undomade(pool(st));
  // Every job is reported: the failures seen were all asked about.
  pool(st).writefailed.store(false, std::memory_order_relaxed);
  const int status = pool(st).status;
  pool(st).status = ES_OK;
  return status;
}

int stopworkers(ExtractorState& st) {
  if (st.extract.workers == nullptr) return ES_OK;
  const int status = drainworkers(st);
  WorkerPool* p = st.extract.workers;
  {
    std::lock_guard<std::mutex> guard(p->lock);
    p->stopping = true;
  }
  p->wake.notify_all();
  for (auto& t : p->threads) t.join();
  st.console.message = p->saved;
  st.extract.workers = nullptr;
  delete p;
  return status;
}

bool workerwilltake(ExtractorState& st) {
  if (st.extract.workers == nullptr) return false;
  // The last entry with nothing held: the coordinator is as quick alone.
  if (st.extract.lastentry && pool(st).jobs == 0 && pool(st).held.empty()) return false;
  return qualifies(st, std::max<std::int64_t>(st.input.remaining, 0));
}

void notemade(ExtractorState& st, const char* path, int fd, bool directory) {
  if (st.extract.workers == nullptr || pool(st).held.empty()) return;
  struct stat sb;
  if (::fstat(fd, &sb) != 0) return;
  Held item;
  item.made = std::make_unique<Made>(Made{path, trustedprefix(st, path), sb.st_dev, sb.st_ino, directory});
  pool(st).held.push_back(std::move(item));
}

bool workeroutstanding(ExtractorState& st) {
  return st.extract.workers != nullptr && !pool(st).held.empty();
}

bool workerwritefailed(ExtractorState& st) {
  if (st.extract.workers == nullptr) return false;
  return pool(st).writefailed.load(std::memory_order_acquire);
}

bool outputinflight(ExtractorState& st, const char* path) {
  if (st.extract.workers == nullptr) return false;
  return pool(st).outputs.count(path) != 0;
}

void waitforoutput(ExtractorState& st, const char* path) {
  if (!outputinflight(st, path)) return;
  WorkerPool& p = pool(st);
  std::unique_lock<std::mutex> guard(p.lock);
  p.wake.notify_all();
  for (const Held& item : p.held) {
    EntryJob* job = item.job.get();
    if (job == nullptr || !job->extracting || job->name != path) continue;
    p.waiting = true;
    p.finished.wait(guard, [&] { return job->done.load(); });
    p.waiting = false;
  }
}

bool handtoworker(ExtractorState& st, std::string_view progress) {
  if (!workerwilltake(st)) return false;
  WorkerPool& p = pool(st);
  InputState& in = st.input;
  const std::int64_t length = std::max<std::int64_t>(in.remaining, 0);

  auto job = std::make_unique<EntryJob>();
  job->length = static_cast<std::size_t>(length);
  job->data.reset(new (std::nothrow) unsigned char[job->length + 1]);
  if (!job->data) return false;
  const std::int64_t buffered = in.incount > 0 ? std::min<std::int64_t>(in.incount, length) : 0;
  job->inmemory = static_cast<std::size_t>(buffered);
  std::memcpy(job->data.get(), in.inptr, job->inmemory);
  job->fileposition = in.bufferstart + (in.inptr - in.inbuf) + buffered;
  job->fd = st.driver.archivefd;
  job->method = st.headers.localheader.method;
  job->encrypted = (st.headers.current->flags & EI_ENCRYPTED) != 0;
  job->keys = st.decrypt.keys;
  job->expectedcrc = st.headers.localheader.crc;
  job->declared = st.headers.entrysize;
  job->name = st.headers.filename;
  if (st.headers.extrafield && st.headers.extrafieldlength > 0) {
    job->extralength = st.headers.extrafieldlength;
    job->extra.reset(new unsigned char[job->extralength]);
    std::memcpy(job->extra.get(), st.headers.extrafield.get(), job->extralength);
  }

  if (!st.options.testonly) {
    job->extracting = true;
    job->plan = finishplan(st);
    const int dir = outputdirectory(st);
    job->dirfd = dir == AT_FDCWD ? AT_FDCWD : ::fcntl(dir, F_DUPFD_CLOEXEC, 0);
    if (job->dirfd == -1) return false;
    job->leaf = outputleaf(st);
    job->absent = takeabsent(st);
    job->progress.assign(progress.data(), progress.size());
    job->trusted = trustedprefix(st, st.headers.filename);
    p.outputs.insert(job->name);
  }

  while (!p.held.empty() && (p.inflight + job->length > WORKER_BUDGET || p.jobs >= p.jobsmax))
    reportfirst(st);
  ++p.jobs;
  job->budgeted = job->length;
  p.inflight += job->budgeted;
  EntryJob* raw = job.get();
  Held item;
  item.job = std::move(job);
  p.held.push_back(std::move(item));
  startthreads(p);
  bool wake;
  {
    std::lock_guard<std::mutex> guard(p.lock);
    p.todo.push_back(raw);
    wake = p.todo.size() > WAKE_BATCH * p.awake && p.awake < p.threads.size();
  }
  // Waking a worker costs more than a small entry: one more is woken only
  // when those awake have a few entries each waiting, and all are woken
  // before the coordinator waits.
  if (wake) p.wake.notify_one();
  reportready(st);
  return true;
}

}  // namespace ravlin
