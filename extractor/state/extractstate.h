// State of the extraction subsystem: the pass over one archive, the output
// of the current entry (file, standard output, memory or nothing), the
// output path being built, and the passwords of encrypted entries.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <unordered_set>

#include "common/aesentry.h"
#include "common/crypt.h"


namespace ravlin {

// Longest path the build path may reach, terminator included.
inline constexpr std::size_t PATHMAX = 4096;

// Most workers a run starts.
inline constexpr unsigned MAXWORKERS = 256;

struct WorkerPass;

struct ExtractState {
  // --- the workers of the current pass, or null for a single-threaded one
  WorkerPass* workers = nullptr;
  // A write error reported for a worker's entry was answered with stop:
  // the pass ends as the single-threaded run would have ended there.
  int workerended = 0;
  // The entry being visited is the archive's last: with no job out, a
  // worker would only add the hand-over to its time.
  bool lastentry = false;

  // --- extraction loop
  int backslashwarned = 0;  // the backslash warning was given for this archive

  // --- current entry
  std::uint32_t runningcrc = 0;  // CRC-32 of the bytes handed to flushout so far
  int newentry = 0;              // tells the line-end conversion to forget pendingcr
  int pendingcr = 0;             // the previous run ended in a CR already written as LF
  int makelink = 0;              // the entry becomes a symbolic link
  int diskfull = 0;              // 0 normal, 1 go on (rest dropped), 2 stop
  // The entry's declared uncompressed size and the bytes flushout has taken
  // of it; data past it are dropped and mark the entry oversized, which
  // also ends its input.
  std::uint64_t declared = UINT64_MAX;
  std::uint64_t flushed = 0;
  bool oversized = false;
  std::FILE* outfile = nullptr;  // the entry's output file (not standard output)
  int outfd = -1;                // its descriptor, written with one write per run
  // Conversion target when the driver has allocated no output buffer.
  std::unique_ptr<unsigned char[]> ownoutbuf;

  // --- in-memory mode: fetchbyte reads a memory block set up by the caller
  // and inflate hands its output to memoryout.
  int memorymode = 0;
  unsigned char* memoryptr = nullptr;  // where memoryout writes next
  std::size_t memoryroom = 0;          // bytes left at memoryptr
  std::size_t memoryproduced = 0;      // bytes memoryout has stored

  // --- output path (checkdir)
  char* rootpath = nullptr;   // extraction directory with a trailing "/", or null
  int rootlength = 0;
  // The extraction directory, opened (through a link, the user's choice)
  // when it is set; -1 when it does not exist, so that nothing is found in
  // it.
  int rootfd = -1;
  char* buildpath = nullptr;  // the path being built for the current entry
  char* buildend = nullptr;   // its terminator
  int buildtoolong = 0;       // a directory component pushed it past the limit
  int createdirs = 0;         // missing directories may be created
  int createddir = 0;         // checkdir created a directory for this path
  int typedabsolute = 0;      // the user typed a new name beginning with "/"
  // The deepest directory of the build path reached so far, each one below
  // the root opened from the one above it without following a link; -1
  // while that is the root (or the current directory) itself. Once the
  // path is built it is the directory the output is made in, and stays
  // open until the next path is begun.
  int parentfd = -1;
  // Bytes of the build path parentfd stands for (with the trailing "/");
  // directories appended beyond them were found in verifieddir and are
  // opened only when needed.
  std::size_t parentlength = 0;
  // The directory part (with its trailing "/") of the last path built below
  // the root and its descriptor (-1: the root). The next entry in the same
  // directory creates its file there without reaching it again; a link put
  // in its place meanwhile does not change the directory the descriptor
  // refers to.
  char verifieddir[PATHMAX] = {};
  std::size_t verifiedlength = 0;
  int verifiedfd = -1;
  // Where the output path's last component begins: the name made in
  // parentfd.
  std::size_t leafoffset = 0;
  int outputabsent = 0;       // the name was just found free; nothing to remove
  // Directories the run made (paths ending in "/") whose names are free
  // until used, and the keys of the names used in them (freshnames.h).
  std::unordered_set<std::string> freshdirs;
  std::unordered_set<std::uint64_t> freshtaken;
};

// Routine that asks for a password: 0 typed, -2 empty line, 5 no terminal.
// tries is the in-out count of further attempts.
struct ExtractorState;
using PasswordRoutine = int (*)(ExtractorState& st, int& tries, char* buffer, std::size_t size,
                                const char* archivename, const char* entryname);

struct DecryptState {
  CipherKeys keys{};             // the current entry's cipher position
  AesEntryKeys aeskeys{};        // the current AES entry's keys, once a password fitted
  int aescode = 0;               // what the check of its authentication code found (AES_*)
  int newarchive = 0;            // the first encrypted entry of the archive is still to come
  char* remembered = nullptr;    // malloc'ed password that fitted or was given, or null
  int noprompt = 0;              // a remembered password that fails ends the search
  PasswordRoutine askpassword = nullptr;  // installed at start-up (promptpassword)
};

}  // namespace ravlin
