// A file read and compressed ahead of its turn: what the per-file driver
// writes in place of reading the file, once it has checked that the file
// is still the one that was read.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>
#include <vector>

namespace arvik {

// The result for one file.
struct PackedFile {
  // The open file as it was read (fstat before the first read).
  dev_t device = 0;
  ino_t inode = 0;
  off_t filesize = 0;
  timespec modified{};
  // Its access time before the worker's read moved it: what the entry
  // records, as when the file is read in its turn after the times are taken.
  std::int64_t accessed = 0;
  int askedmethod = 0;  // 0 to store, 8 to deflate
  // The archive could be rewritten when the job was handed out (a regular
  // file, rewriting allowed): its header may then go out final at once.
  bool outputrewritable = false;
  // The most bytes the file may give (after line-end conversion), as set by
  // the caller: a file found longer (it grew since it was measured) is not
  // read on and is left with whole false, for the driver to pack in turn.
  std::uint64_t datalimit = UINT64_MAX;
  // Read to its end without an error: data is the entry's whole data.
  bool whole = false;
  int method = 0;               // what became of it (8 may turn into 0)
  std::uint16_t flagbits = 0;   // the level's bits of the general flags
  std::uint16_t intattr = 0;    // the text guess of the deflate run
  std::uint32_t crc = 0;        // of the data read, after line-end conversion
  std::uint64_t insize = 0;
  std::uint64_t dots = 0;       // window slides or stored chunks, under -v
  std::vector<unsigned char> data;  // compressed or stored, not encrypted
};

// Whether out is what the driver would make of diskname now: read whole,
// with method, and the name still the same, unchanged file.
bool packedfits(const PackedFile& out, const std::string& diskname, int method);
// packedfits against what a look at the name just found.
bool packedfits(const PackedFile& out, const struct stat& now, int method);

}  // namespace arvik
