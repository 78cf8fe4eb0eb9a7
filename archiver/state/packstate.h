// The record of the entry being packed: the input file read, its CRC and
// size, line-end conversion, encryption and the output of the compressor.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <span>
#include <unistd.h>

#include "common/crypt.h"
#include "common/progress.h"

namespace arvik {

struct ArchiverState;
struct AesWriter;
struct AesEntrySecret;

struct PackState {
  // Where deflated bytes go (through the encrypting write); set by
  // deflatefile for each file.
  std::FILE* compressout = nullptr;

  // The file being read: 0 for standard input, -1 when none is open (a
  // symbolic link or a directory is stored without reading a file).
  int inputfd = -1;
  // CRC-32 and byte count of what was read, after line-end conversion.
  // inputsize is kept wide so that an input of 4 GiB or more is noticed.
  std::uint32_t inputcrc = 0;
  std::uint64_t inputsize = 0;
  // The last read of the input failed (reported once the entry is done).
  bool readfailed = false;
  // The system read through which every input byte comes; tests put a
  // failing one in its place.
  ssize_t (*readcall)(int fd, void* buffer, std::size_t size) = ::read;
  // -ll: a CR or Ctrl-Z that ended the previous chunk and is held back
  // until the next chunk tells whether it goes (CR before LF, Ctrl-Z at the
  // very end of the file) or stays; -1 for none.
  int heldbyte = -1;
  // The reader leaves inputcrc alone: the compressor takes the CRC (of a
  // long input's pieces on the workers, combined in order).
  bool crclater = false;

  // The cipher of the entry being encrypted (with a password): the
  // traditional one, or, while an entry is written with AES (-E), that
  // entry's own.
  CipherKeys keys;
  AesWriter* aes = nullptr;
  // AES entries' salts and keys made ahead while the run writes: the
  // threads that make them (owned by the run, null when there are none)
  // and the routine that takes one from them, which those threads install.
  void* aeskeys = nullptr;
  int (*takesecret)(void* ahead, AesEntrySecret& out) = nullptr;

  // How far the reading of the input has got, shown on a terminal after
  // the entry's progress line.
  ProgressMeter meter;
};

}  // namespace arvik
