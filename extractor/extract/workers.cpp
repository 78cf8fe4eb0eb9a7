// Testing and extraction on worker threads, the coordinator's side: which
// entries go to a worker, the job made of one, and the pass's pool and
// ordered report, which the message slot holds output behind.
#include "extractor/extract/workers.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sched.h>
#include <sys/statvfs.h>
#include <sys/stat.h>
#include <string>
#include <sys/resource.h>
#include <unistd.h>

#include "common/records.h"
#include "common/workercount.h"
#include "common/boundedsum.h"
#include "extractor/decompress/methods.h"
#include "extractor/extract/aesdecrypt.h"
#include "extractor/extract/entryjob.h"
#include "extractor/extract/freshnames.h"
#include "extractor/extract/memorybudget.h"
#include "extractor/extract/orderedreport.h"
#include "extractor/extract/outputfile.h"
#include "extractor/extract/pathbuilder.h"
#include "extractor/extract/workerpool.h"
#include "extractor/messages/messages.h"
#include "extractor/messages/printable.h"
#include "extractor/reading/input.h"

namespace ravlin {

// The workers of a pass and what the coordinator keeps of the entries
// handed to them.
struct WorkerPass {
  WorkerPass(unsigned workers, MessageRoutine previous)
      : pool(workers), report(pool, previous != nullptr ? previous : msgout), saved(previous) {}

  // The directories that jobs out make files in, each open once: no more
  // than a share of the descriptors the process may open. Counted by the
  // jobs as they go, so declared before them.
  std::size_t directories = 0;
  std::size_t directoriesmax = 0;
  WorkerPool pool;
  OrderedReport report;
  MemoryBudget budget;
  MessageRoutine saved = nullptr;  // the message slot before the pass
  std::size_t jobsmax = 0;         // jobs out at once
  std::shared_ptr<const SharedDirectory> lastdirectory;  // the last job's
  int lastfd = -1;        // the coordinator's descriptor of it
  std::string lasthome;   // its path
  bool terminal = false;           // standard output is a terminal
};

namespace {

// Largest entry (compressed and expanded) handed to a worker while a meter
// may be drawn on the terminal.
constexpr std::uint64_t METERLESS_MAX = 1u << 20;
// Entries with fewer compressed and expanded bytes are tested by the
// coordinator: making the job and reporting it cost it more than the
// decoding it would save, which grows with the bytes decoded.
constexpr std::uint64_t TEST_KEEP_BELOW = 2048;
// What the system calls that make, write and close a file are worth, in
// compressed bytes decoded in the same time.
constexpr std::size_t FILE_WORTH = 4u << 10;
// Jobs out at once: enough to keep every worker's batches coming, and
// when extracting, to reach the next directories while the files of one
// are made, so that files are made in several directories side by side.
constexpr std::size_t JOBS_MAX = 8192;

WorkerPass& pass(ExtractorState& st) { return *st.extract.workers; }

// The message slot's routine while the workers run.
int holdmessage(ConsoleState& con, const char* text, std::size_t length, unsigned flags) {
  ExtractorState& st = *static_cast<ExtractorState*>(con.context);
  return pass(st).report.hold(st, text, length, flags);
}

// Whether the current entry may be tested, or extracted to the file just
// opened for it, by a worker.
bool qualifies(ExtractorState& st, std::int64_t length) {
  const auto& opt = st.options;
  const DecodedLocal& local = st.headers.localheader;
  if (opt.pager || opt.tostdout) return false;
  if (opt.testonly && length >= 0 && static_cast<std::uint64_t>(length) < TEST_KEEP_BELOW &&
      st.headers.entrysize < TEST_KEEP_BELOW)
    return false;
  if (!opt.testonly) {
    // Links are made by the coordinator; converted text keeps its state
    // from one run of data to the next in the coordinator's flushout.
    if (st.extract.makelink) return false;
    if (st.headers.current->flags & EI_CONVERT) return false;
  }
  const unsigned method = entrymethod(st);
  if (method != METHOD_STORED && method != METHOD_DEFLATED && method != METHOD_ENHDEFLATED &&
      !methoddecoded(method))
    return false;
  // A meter belongs to the coordinator's terminal; it shows only once an
  // entry has taken a second, which a small one never does.
  const std::uint64_t most = !opt.quiet && pass(st).terminal ? METERLESS_MAX : WORKER_BUDGET;
  return length >= 0 && static_cast<std::uint64_t>(length) <= most && (most == WORKER_BUDGET || local.size <= most);
}

// Directories held open for the jobs: no more of them than a share of the
// descriptors the process may open.
std::size_t directorieslimit() {
  constexpr std::size_t most = 1024;
  constexpr std::size_t fewest = 16;
  struct rlimit limit;
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return most;
  return std::clamp<std::size_t>(static_cast<std::size_t>(limit.rlim_cur) / 2, fewest, most);
}

// The bytes a job of the current entry holds for its compressed data:
// all of them, or those in the input buffer and one block.
std::size_t jobbytes(ExtractorState& st, std::size_t length) {
  const bool aes = (st.headers.current->flags & EI_AES) != 0;
  if (!streamsinput(entrymethod(st), aes, length)) return length + 1;
  const std::size_t buffered = st.input.incount > 0 ? static_cast<std::size_t>(st.input.incount) : 0;
  return std::min(buffered, length) + STREAM_BLOCK;
}

// The job of the current entry: its compressed bytes (those in the input
// buffer copied, the rest read by the worker), cipher, CRC and name; null
// when memory is short.
std::unique_ptr<EntryJob> testjob(ExtractorState& st, std::int64_t length) {
  InputState& in = st.input;
  auto job = std::make_unique<EntryJob>();
  job->length = static_cast<std::size_t>(length);
  const std::int64_t buffered = in.incount > 0 ? std::min<std::int64_t>(in.incount, length) : 0;
  job->inmemory = static_cast<std::size_t>(buffered);
  job->streamed = streamsinput(entrymethod(st), (st.headers.current->flags & EI_AES) != 0, job->length);
  job->data.reset(new (std::nothrow) unsigned char[jobbytes(st, job->length)]);
  if (!job->data) return nullptr;
  std::memcpy(job->data.get(), in.inptr, job->inmemory);
  job->fileposition = in.bufferstart + (in.inptr - in.inbuf) + buffered;
  job->fd = st.driver.archivefd;
  const EntryInfo& e = *st.headers.current;
  job->method = static_cast<int>(entrymethod(st));
  job->flags = st.headers.localheader.flags;
  job->encrypted = (e.flags & EI_ENCRYPTED) != 0;
  job->keys = st.decrypt.keys;
  job->aes = (e.flags & EI_AES) != 0;
  if (job->aes) {
    job->crcchecked = e.aesversion == AES_VERSION_AE1;
    job->aeskeys = st.decrypt.aeskeys;
  }
  job->expectedcrc = st.headers.localheader.crc;
  job->declared = st.headers.entrysize;
  job->name = st.headers.filename;
  if (st.headers.extrafield && st.headers.extrafieldlength > 0) {
    job->extralength = st.headers.extrafieldlength;
    job->extra.reset(new unsigned char[job->extralength]);
    std::memcpy(job->extra.get(), st.headers.extrafield.get(), job->extralength);
  }
  return job;
}

// The directory of the current entry's output shared with the jobs before
// it that make files there, or a new duplicate of the coordinator's
// descriptor once fewer directories are held than the limit; null when it
// could not be duplicated.
std::shared_ptr<const SharedDirectory> jobdirectory(ExtractorState& st, int dir) {
  WorkerPass& p = pass(st);
  const std::string_view name(st.headers.filename);
  const std::string_view home = name.substr(0, std::min(st.extract.leafoffset, name.size()));
  if (p.lastdirectory && p.lastfd == dir && p.lasthome == home) return p.lastdirectory;
  p.lastdirectory.reset();
  while (p.report.outstanding() && p.directories >= p.directoriesmax) p.report.reportfirst(st);
  const int fd = ::fcntl(dir, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return nullptr;
  p.lastdirectory = std::make_shared<const SharedDirectory>(fd, p.directories);
  p.lastfd = dir;
  p.lasthome.assign(home.data(), home.size());
  return p.lastdirectory;
}

// Adds what the worker needs to make the output and close it; false when
// the directory's descriptor could not be duplicated.
bool extractjob(ExtractorState& st, EntryJob& job, std::string_view progress) {
  job.extracting = true;
  job.plan = finishplan(st);
  const int dir = outputdirectory(st);
  if (dir == AT_FDCWD) {
    job.dirfd = AT_FDCWD;
  } else {
    job.directory = jobdirectory(st, dir);
    if (!job.directory) return false;
    job.dirfd = job.directory->fd();
  }
  job.leaf = outputleaf(st);
  job.absent = takeabsent(st);
  job.progress.assign(progress.data(), progress.size());
  job.trusted = trustedprefix(st, st.headers.filename);
  return true;
}

// What the entry's decoder will allocate, from the stream header at the
// front of the input buffer (plain by now, unless AES encrypts it).
std::size_t entryneed(ExtractorState& st) {
  // Inflating uses the window each worker is given when it starts: a
  // deflated entry needs nothing more, however many wait for a worker.
  const unsigned method = entrymethod(st);
  if (method == METHOD_DEFLATED || method == METHOD_ENHDEFLATED) return 0;
  const InputState& in = st.input;
  std::size_t seen = in.incount > 0 ? static_cast<std::size_t>(in.incount) : 0;
  seen = std::min<std::size_t>(seen, in.remaining > 0 ? static_cast<std::size_t>(in.remaining) : 0);
  if (st.headers.current->flags & EI_AES) seen = 0;
  return methodmemory(method, {in.inptr, seen}, st.headers.entrysize);
}

// Waits for jobs to finish, or to be reported, until one whose decoder
// needs need bytes and which holds held bytes of compressed data fits
// beside those still out; false when it would not fit even alone, and the
// coordinator had better decode it from its own input, with nothing else
// in flight, than copy its compressed bytes for a worker.
bool makeroom(ExtractorState& st, std::size_t need, std::size_t held) {
  WorkerPass& p = pass(st);
  const bool alone = !MemoryBudget::fitsalone(need, held);
  for (;;) {
    p.budget.settle(p.report.jobs());
    if (p.budget.jobs() == 0 || (!alone && p.budget.fits(need, held))) return !alone;
    const std::vector<const EntryJob*> running = p.budget.running();
    if (alone || running.empty())
      p.report.reportfirst(st);
    else
      p.pool.waitforany(running);
  }
}

}  // namespace

unsigned workercount(bool extracting) {
  return workersetting(WORKERS_VARIABLE, MAXWORKERS, extracting ? EXTRACT_WORKERS_MAX : EVERYCPU);
}

void startworkers(ExtractorState& st) {
  const unsigned n = workercount(!st.options.testonly);
  st.extract.workerended = 0;
  if (n < 2 || st.options.tostdout) return;
  auto* p = new (std::nothrow) WorkerPass(n, st.console.message);
  if (p == nullptr) return;
  p->jobsmax = JOBS_MAX;
  p->directoriesmax = directorieslimit();
  p->terminal = ::isatty(STDOUT_FILENO) != 0;
  st.extract.workers = p;
  st.console.context = &st;
  st.console.message = holdmessage;
}

int drainworkers(ExtractorState& st) {
  if (st.extract.workers == nullptr) return ES_OK;
  WorkerPass& p = pass(st);
  p.report.reportall(st);
  p.report.undo();
  p.pool.forgetwritefailures();
  return p.report.takestatus();
}

int stopworkers(ExtractorState& st) {
  if (st.extract.workers == nullptr) return ES_OK;
  const int status = drainworkers(st);
  WorkerPass* p = st.extract.workers;
  p->pool.stop();
  p->lastdirectory.reset();
  st.console.message = p->saved;
  st.extract.workers = nullptr;
  delete p;
  return status;
}

// Room on the output's file system for everything the jobs out may still
// write, the coordinator's next file and a wide margin beside: then no
// write of theirs can fail for want of space, whichever comes first, and
// the coordinator need not wait for them before a file of its own.
constexpr std::uint64_t SPACE_MARGIN = 64u << 20;
constexpr std::uint64_t INODE_MARGIN = 1024;

bool writesfit(ExtractorState& st, int dir) {
  if (!workeroutstanding(st)) return true;
  WorkerPass& p = pass(st);
  if (p.report.alone() || p.pool.writefailed()) return false;
  struct statvfs fs;
  if (::fstatvfs(dir, &fs) != 0 || fs.f_frsize == 0) return false;
  const std::uint64_t writes = boundedsum(p.report.writing(), static_cast<std::uint64_t>(st.headers.entrysize));
  const std::uint64_t need = boundedsum(boundedsum(writes, writes), SPACE_MARGIN);
  if (fs.f_bavail < need / fs.f_frsize + 1) return false;
  // A file system that counts no inodes makes them as it needs them.
  return fs.f_files == 0 || fs.f_favail > 2 * p.report.jobs() + INODE_MARGIN;
}

bool settleworkers(ExtractorState& st) {
  if (!workeroutstanding(st)) return true;
  WorkerPass& p = pass(st);
  p.pool.runqueueless();
  p.report.reportall(st);
  p.report.undo();
  p.pool.forgetwritefailures();
  return st.extract.workerended == 0;
}

bool workerwilltake(ExtractorState& st) {
  if (st.extract.workers == nullptr) return false;
  if (pass(st).report.alone()) return false;
  // The last entry with nothing held: the coordinator is as quick alone.
  if (st.extract.lastentry && pass(st).report.jobs() == 0 && !pass(st).report.outstanding()) return false;
  return qualifies(st, std::max<std::int64_t>(st.input.remaining, 0));
}

void notemade(ExtractorState& st, const char* path, int fd, bool directory) {
  if (directory) notefreshdirectory(st, path, fd);
  if (st.extract.workers == nullptr || !pass(st).report.outstanding()) return;
  pass(st).report.notemade(path, trustedprefix(st, path), fd, directory);
}

bool workeroutstanding(ExtractorState& st) {
  return st.extract.workers != nullptr && pass(st).report.outstanding();
}

bool workerwritefailed(ExtractorState& st) {
  if (st.extract.workers == nullptr) return false;
  return pass(st).pool.writefailed();
}

bool outputinflight(ExtractorState& st, const char* path) {
  if (st.extract.workers == nullptr) return false;
  return pass(st).report.outputinflight(path);
}

void waitforoutput(ExtractorState& st, const char* path) {
  if (!outputinflight(st, path)) return;
  pass(st).report.waitforoutput(path);
}

bool handtoworker(ExtractorState& st, std::string_view progress) {
  if (!workerwilltake(st)) return false;
  WorkerPass& p = pass(st);
  const std::int64_t length = std::max<std::int64_t>(st.input.remaining, 0);
  // The coordinator's own states from an entry it decoded are not kept
  // beside the workers'.
  methodtrim(st.methods, DECODER_KEEP);
  const std::size_t need = entryneed(st);
  const std::size_t held = jobbytes(st, static_cast<std::size_t>(length));
  if (!makeroom(st, need, held)) return false;
  std::unique_ptr<EntryJob> job = testjob(st, length);
  if (!job) return false;
  if (!st.options.testonly) {
    if (!extractjob(st, *job, progress)) return false;
    p.report.expectoutput(job->name);
  }
  while (p.report.outstanding() && (p.report.inflight() + job->length > WORKER_BUDGET || p.report.jobs() >= p.jobsmax))
    p.report.reportfirst(st);
  job->heavy = need > DECODER_KEEP;
  EntryJob* raw = job.get();
  p.budget.take(raw, need, held);
  p.report.addjob(std::move(job));
  p.pool.submit(raw, raw->length + (raw->extracting ? FILE_WORTH : 0));
  p.report.reportready(st);
  return true;
}

}  // namespace ravlin
