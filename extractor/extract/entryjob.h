// One entry handed to a worker, and the job the worker does with it: read
// the compressed bytes, decrypt them, decode them, and when extracting
// make the output, write it and close it with the entry's times and mode.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <sys/types.h>
#include <unistd.h>

#include "common/aesentry.h"
#include "common/crypt.h"
#include "extractor/extract/outputfile.h"

namespace ravlin {

struct InflateState;
struct MethodDecoders;

// A worker's decoders, kept from job to job.
struct WorkerDecoders {
  InflateState& inflate;
  MethodDecoders& methods;
};

// Jobs of the later methods with more compressed bytes than this, not
// AES-encrypted, read them from the archive a block at a time while they
// decode instead of all at once: a large entry's compressed bytes then take
// no memory beside its decoder's window.
inline constexpr std::size_t STREAM_ABOVE = 1u << 20;
inline constexpr std::size_t STREAM_BLOCK = 256u << 10;

// Whether a job reads its data block by block.
bool streamsinput(unsigned method, bool aes, std::size_t length);

// What a worker needs to test the data (and, when extracting, to write
// them to the file opened for them in the entry's turn), and what the
// coordinator needs to report it in its turn.
// A duplicate of the descriptor of a directory that jobs make files in,
// shared by them and closed when the last of them goes; count is the
// number of those open, which the coordinator alone changes.
class SharedDirectory {
 public:
  SharedDirectory(int fd, std::size_t& count) : fd_(fd), count_(count) { ++count_; }
  SharedDirectory(const SharedDirectory&) = delete;
  SharedDirectory& operator=(const SharedDirectory&) = delete;
  ~SharedDirectory() {
    ::close(fd_);
    --count_;
  }
  int fd() const { return fd_; }

 private:
  const int fd_;
  std::size_t& count_;
};

struct EntryJob {
  // --- input, set by the coordinator
  std::unique_ptr<unsigned char[]> data;  // the compressed bytes, decrypted once read
  std::size_t length = 0;                 // bytes of data
  std::size_t budgeted = 0;               // bytes counted against the budget
  std::size_t inmemory = 0;               // leading bytes copied from the input buffer
  // Read block by block: data holds the bytes copied, then room for one
  // block of the rest, which holds the bytes from blockstart on.
  bool streamed = false;
  std::size_t consumed = 0;    // bytes put in the decoder's view
  std::size_t blockstart = 0;  // offset in the data of the block held
  std::size_t blocklength = 0;
  std::int64_t fileposition = 0;          // where the rest is read from
  int fd = -1;
  int method = 0;
  bool heavy = false;  // its decoder needs more than a worker keeps
  unsigned flags = 0;  // the local header's general-purpose flags
  bool encrypted = false;
  CipherKeys keys{};  // the cipher at the first byte read from the file
  CipherKeys streamkeys{};  // a streamed job's cipher at the next block
  // An AES entry: data are its encrypted bytes and authentication code,
  // decrypted and checked with its own keys once read.
  bool aes = false;
  bool crcchecked = true;  // false for AE-2, which has no CRC
  AesEntryKeys aeskeys{};

  // --- extraction: the worker makes the output in the directory the
  // coordinator reached for it, as createoutput would, and closes it once
  // finished
  bool extracting = false;
  // That directory's descriptor, or AT_FDCWD, open while the job lasts,
  // so that the file can be made again.
  std::shared_ptr<const SharedDirectory> directory;
  int dirfd = -1;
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
  bool loaded = false;    // data hold the bytes read, decrypted: a run again decodes them
  bool again = false;     // what it made was taken back: it runs again before its report
  bool retried = false;   // it ran again alone
  bool readfailed = false;
  bool writefailed = false;  // a write stored nothing; later data were not written
  int result = 0;  // the decoder's result in inflate's terms
  int code = 0;    // the authentication code's check (AES_*)
  std::uint32_t crc = 0;
  std::uint64_t produced = 0;  // decoded bytes taken, at most declared
  bool oversized = false;      // the data decoded past the declared size
  FinishResult finish;
};

// Does the job on the worker's thread with output slot slot, decoding
// with decoders; sets anywritefailed once a write of it stored nothing. The
// caller marks it done.
void runjob(EntryJob& job, WorkerDecoders& decoders, unsigned slot, std::atomic<bool>& anywritefailed);

// Removes the file the job made, while it is still the one made (found
// without following a link in the job's directory).
void removejobfile(const EntryJob& job);
// Forgets the job's result, so that it runs again as on its first turn,
// over the file it made (its data decoded again from memory).
void resetjob(EntryJob& job);

}  // namespace ravlin
