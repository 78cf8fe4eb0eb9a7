// State of the extractor's front end: the settings from the command line
// and the archive driver.
#pragma once

#include <cstddef>
#include <cstdint>
#include <dirent.h>
#include <memory>
#include <string>

#include "common/records.h"
#include "common/zip64.h"
#include "extractor/messages/consolestate.h"

namespace ravlin {

// Settings from the command line and the environment. All 0 unless said.
struct OptionsState {
  int listmode = 0;        // running as ostrel
  int noargs = 0;          // started without any argument
  const char* exdir = nullptr;     // -d: extraction directory
  const char* password = nullptr;  // -P: decryption password
  int textconvert = 0;     // -a/-b: 0 none, 1 text entries, 2 all entries
  int tostdout = 0;        // -c, -p
  int nocase = 0;          // -C
  int freshen = 0;         // -f
  int junkpaths = 0;       // -j
  int lowercase = 0;       // -L/-U: lower-case names of upper-case-only hosts
  int neveroverwrite = 0;  // -n
  int overwrite = 0;       // -o (count)
  int quiet = 0;           // -q (count), -p adds 999
  int testonly = 0;        // -t; in list mode: totals
  int stampmode = 0;       // -T; in list mode: decimal times
  int update = 0;          // -u, -f
  int listlevel = 0;       // -l 1, -v 2 and more
  int keepversions = 0;    // -V
  int restoreowner = 0;    // -X (count)
  int listcomment = 0;     // -z (count)
  int pager = 0;           // -M (cleared when standard output is no terminal)
  int extracting = 0;      // entries are written as files
  int listformat = -1;     // list mode's format
  const char* archivearg = "";  // archive name as given (may hold wildcards)
  // Include patterns (default: the single pattern "*" with count 0, so a
  // count of 0 selects every entry) and exclude patterns; both point into
  // the argument vector or a constant list and are not null-terminated.
  const char* const* includes = nullptr;
  int includecount = 0;
  const char* const* excludes = nullptr;
  int excludecount = 0;
  int selectall = 0;       // no include pattern was given
  char** argvector = nullptr;  // the arguments after the environment's splice
};

// The end-of-central-directory record as decoded; disks, counts, the
// directory's size and offset are held at the Zip64 record's widths and
// take its values when the archive has one.
struct DecodedEnd {
  std::uint32_t thisdisk = 0;
  std::uint32_t centraldisk = 0;
  std::uint64_t diskentries = 0;
  std::uint64_t totalentries = 0;
  std::uint64_t centralsize = 0;
  std::uint64_t centraloffset = 0;
  std::uint16_t commentlen = 0;
};

// The Zip64 end record and its locator, when the archive has them.
struct Zip64End {
  bool present = false;
  Zip64EndRecord record;
  Zip64Locator locator;
  std::int64_t recordposition = 0;   // file position of the Zip64 end record
  std::int64_t locatorposition = 0;  // file position of the locator
};

// The output buffer: conversion target of the output, chunk buffer of the
// comment display.
inline constexpr std::size_t OUTPUT_BUFFER_SIZE = 32768;
// nextarchive's position in a wildcard expansion.
struct WildState {
  int firstcall = 1;
  DIR* dir = nullptr;
  std::string dirpart;         // with its trailing "/"
  std::size_t dirlength = 0;
  int havedir = 0;             // the pattern named a directory
  const char* pattern = nullptr;  // last component of the archive argument
  // The name returned, as long as the argument or the match makes it.
  std::string name;
};

struct Speculation;

struct DriverState {
  const char* archivefile = "";  // path of the archive being processed
  int archivefd = -1;
  // Entries of a stream archive tested while it was copied, or null.
  Speculation* speculation = nullptr;
  std::int64_t archivesize = 0;
  DecodedEnd endrecord;
  std::int64_t endoffset = 0;          // file position of the end record
  std::int64_t expectedendoffset = 0;  // centraloffset + centralsize
  // Where the central directory is seen to end: the Zip64 end record when
  // there is one, the end record otherwise.
  std::int64_t directoryend = 0;
  Zip64End zip64;
  std::int64_t extrabytes = 0;         // bytes in front of the archive proper
  int noenddir = 0;                    // some name of the run had no end record
  int streamarchive = 0;               // the archive is standard input or a FIFO
  // OUTPUT_BUFFER_SIZE + 1 bytes: outbufstore when allocbuffers made them
  // (released by freebuffers), else a buffer its owner set.
  unsigned char* outbuf = nullptr;
  std::unique_ptr<unsigned char[]> outbufstore;
  // What InputState::inbuf points at when allocbuffers made it.
  std::unique_ptr<unsigned char[]> inbufstore;
  // The CRC-32 table, built on first demand (crctable), freed by freebuffers.
  std::uint32_t* crctab = nullptr;
  WildState wild;
  // The last name with ".zip"/".ZIP".
  std::string fallbackname;
};

}  // namespace ravlin
