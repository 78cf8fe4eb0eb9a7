// A worker's job on one entry: the read, the decryption, the decoding and
// the output file.
#include "extractor/extract/entryjob.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <span>
#include <sys/stat.h>
#include <unistd.h>

#include "common/aesstreams.h"
#include "common/bytestreams.h"
#include "common/crc32.h"
#include "common/records.h"
#include "extractor/decompress/inflate.h"
#include "extractor/decompress/methods.h"
#include "extractor/extract/aesdecrypt.h"
#include "extractor/extract/inprogress.h"
#include "extractor/extract/memorybudget.h"
#include "extractor/state.h"

namespace ravlin {

namespace {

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

// The next view of a job read block by block: the bytes copied from the
// input buffer, then each block as it is read from the archive, decrypted
// as it comes. A read error ends the data and marks the job; an archive
// that ends early ends them there.
bool refillstreamed(ByteSource& source) {
  auto& job = *static_cast<EntryJob*>(source.context);
  if (job.oversized || job.readfailed || job.consumed >= job.length) return false;
  if (job.consumed < job.inmemory) {
    source.next = job.data.get() + job.consumed;
    source.avail = std::min(SOURCE_BLOCK, job.inmemory - job.consumed);
  } else {
    if (job.consumed >= job.blockstart + job.blocklength) {
      unsigned char* block = job.data.get() + job.inmemory;
      const std::size_t want = std::min(STREAM_BLOCK, job.length - job.consumed);
      std::size_t got = 0;
      while (got < want) {
        const ssize_t n = ::pread(job.fd, block + got, want - got,
                                  static_cast<off_t>(job.fileposition +
                                                     static_cast<std::int64_t>(job.consumed + got - job.inmemory)));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) job.readfailed = true;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
      }
      if (got == 0) {
        source.unread = 0;
        return false;
      }
      if (job.encrypted) decryptbuffer(job.streamkeys, std::span<unsigned char>(block, got));
      job.blockstart = job.consumed;
      job.blocklength = got;
    }
    const std::size_t in = job.consumed - job.blockstart;
    source.next = job.data.get() + job.inmemory + in;
    source.avail = std::min(SOURCE_BLOCK, job.blocklength - in);
  }
  job.consumed += source.avail;
  source.unread = job.length - job.consumed;
  return true;
}

ByteSource jobsource(EntryJob& job) {
  ByteSource source;
  source.context = &job;
  if (job.streamed) {
    // Every run reads from the start: a job run again after a write error
    // decodes the same bytes.
    job.consumed = job.blockstart = job.blocklength = 0;
    job.streamkeys = job.keys;
    source.refill = refillstreamed;
    source.unread = job.length;
    source.more();
    return source;
  }
  source.next = job.data.get();
  source.avail = std::min(SOURCE_BLOCK, job.length);
  source.unread = job.length - source.avail;
  source.refill = refilljob;
  return source;
}

// An AES entry's data decrypted in place behind its code's check; the
// code is then no longer part of the data.
void decryptaes(EntryJob& job) {
  if (job.length < AES_CODE_SIZE) {
    job.code = AES_DATA_SHORT;
    job.length = 0;
    return;
  }
  const std::size_t datasize = job.length - AES_CODE_SIZE;
  AesEntryCipher cipher;
  aesentrystart(cipher, job.aeskeys);
  aesentrydecrypt(cipher, {job.data.get(), datasize}, job.data.get());
  const std::span<const unsigned char, AES_CODE_SIZE> stored(job.data.get() + datasize, AES_CODE_SIZE);
  job.code = aesentrycheck(cipher, stored) ? AES_CODE_MATCHES : AES_CODE_DIFFERS;
  job.length = datasize;
}

bool readjob(EntryJob& job) {
  if (job.streamed) return true;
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
  if (job.aes) {
    decryptaes(job);
    return true;
  }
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
  const bool complete = job.result == 0 && !job.writefailed &&
                        datapasses(job.aes, job.crcchecked, job.code, job.crc, job.expectedcrc);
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
void copystoredjob(EntryJob& job, std::atomic<bool>& anywritefailed) {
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
  if (job.writefailed) anywritefailed.store(true, std::memory_order_release);
}

void decodejob(EntryJob& job, WorkerDecoders& decoders, std::atomic<bool>& anywritefailed) {
  if (!job.loaded && !readjob(job)) {
    job.readfailed = true;
    return;
  }
  job.loaded = true;
  if (job.method == METHOD_STORED) {
    copystoredjob(job, anywritefailed);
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
  const auto method = static_cast<unsigned>(job.method);
  if (method == METHOD_DEFLATED)
    job.result = inflate(decoders.inflate, source, sink);
  else if (method == METHOD_ENHDEFLATED)
    job.result = inflate64(decoders.inflate, source, sink);
  else
    job.result = decodemethod(decoders.methods, method, source, sink, job.declared, job.flags);
  // The job's share of the budget comes back when it is reported: its large
  // buffers must be gone by then.
  methodtrim(decoders.methods, DECODER_KEEP);
  job.crc = job.extracting ? file.crc : crc.crc;
  if (job.oversized) job.result = INFLATE_BADDATA;
  if (job.writefailed) anywritefailed.store(true, std::memory_order_release);
}

}  // namespace

bool streamsinput(unsigned method, bool aes, std::size_t length) {
  return !aes && length > STREAM_ABOVE && methoddecoded(method);
}

void removejobfile(const EntryJob& job) {
  if (!job.extracting || job.made != 0 || job.inode == 0) return;
  struct stat sb;
  const char* leaf = job.leaf.c_str();
  if (::fstatat(job.dirfd, leaf, &sb, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(sb.st_mode) &&
      sb.st_dev == job.device && sb.st_ino == job.inode)
    ::unlinkat(job.dirfd, leaf, 0);
}

void resetjob(EntryJob& job) {
  job.done.store(false, std::memory_order_relaxed);
  // Whatever stands at the name now is replaced, as the first run replaced
  // what it found there.
  job.absent = false;
  job.outfd = -1;
  job.made = 0;
  job.device = 0;
  job.inode = 0;
  job.readfailed = false;
  job.writefailed = false;
  job.result = 0;
  if (!job.loaded) job.code = 0;
  job.crc = 0;
  job.produced = 0;
  job.oversized = false;
  job.finish = FinishResult();
}

void runjob(EntryJob& job, WorkerDecoders& decoders, unsigned slot, std::atomic<bool>& anywritefailed) {
  job.slot = slot;
  if (job.extracting && !makejob(job)) return;
  decodejob(job, decoders, anywritefailed);
  closejob(job);
}

}  // namespace ravlin
