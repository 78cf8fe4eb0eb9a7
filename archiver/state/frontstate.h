// Settings from the command line, and what the walk hands over to the run
// and to fatal.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "common/tty.h"

namespace arvik {

// What the run does with the names it was given.
enum RunAction : int {
  RA_DELETE = 0,   // -d
  RA_ADD = 1,      // the default
  RA_UPDATE = 2,   // -u
  RA_FRESHEN = 3,  // -f
};

enum RecurseMode : int {
  RECURSE_NONE = 0,
  RECURSE_DIRS = 1,      // -r
  RECURSE_PATTERNS = 2,  // -R: search from ".", names are patterns
};

inline constexpr const char* defaultsuffixes = ".Z:.zip:.zoo:.arc:.lzh:.arj";

// Every setting of the command line, with its default. Options take effect
// the moment the walk reads them.
struct OptionsState {
  int runaction = RA_ADD;
  int recursemode = RECURSE_NONE;
  bool movefiles = false;      // -m
  bool keeppaths = true;       // -j clears it
  int methodchoice = -1;       // -1 lets the driver choose, 0 after -0
  int deflatelevel = 6;        // 0-9
  bool msdosnames = false;     // -k
  int verbosity = 0;           // -v raises, -q lowers (not below 0)
  bool showprogress = true;    // progress lines and warnings; -q clears
  int repairlevel = 0;         // 1 for -F, 2 for -FF
  bool adjustoffsets = false;  // -A
  int lineconversion = 0;      // 1 for -l (LF to CR LF), 2 for -ll
  bool adddirentries = true;   // -D clears it
  bool storesymlinks = false;  // -y
  bool writeextras = true;     // -X clears it
  // Colon- or semicolon-separated suffixes of files that are stored, not
  // deflated. During the walk none means "-n seen, list still to come";
  // after the checks none means every file is offered to deflate.
  std::optional<std::string> nocompresssuffixes = std::string(defaultsuffixes);
  std::optional<std::string> password;  // -e (at most 80 characters) or -P
  // The cipher the password encrypts with: the traditional one, or WinZip
  // AES-256 under -E. -e and -E together are refused.
  bool aes = false;               // -E
  bool traditionalasked = false;  // -e
  // Directory of the temporary archive (-b, or the archive's directory).
  // An empty string is a directory name too ("/" is prefixed).
  std::optional<std::string> tempdirectory;
  bool tempdirgiven = false;        // -b
  bool editentrycomments = false;   // -c
  bool editarchivecomment = false;  // -z
  bool stampwithlatest = false;     // -o
  std::uint32_t datefrom = 0;       // DosDateTime of -t, 0 for none
  std::uint32_t datebefore = 0;     // DosDateTime of -tt, 0 for none
  bool testwhendone = false;        // -T
  bool droppreamble = false;        // -J
  // SOURCE_DATE_EPOCH, when set to a number of seconds: the stored times
  // are clamped to it, access times and owners are left out, and
  // directories are searched in byte order of their names, so that the
  // same tree gives the same archive on any file system, owner and clock.
  std::optional<std::int64_t> sourcedate;
  // The archive from the command line with ".zip" added; "-" is standard
  // output; empty until the walk has seen it.
  std::string archivename;
};

// Meaning of the next word of the command line that is not an option.
enum ArgState : int {
  AS_ARCHIVE = 0,    // the archive name
  AS_TEMPDIR = 1,    // the -b directory
  AS_DATE = 2,       // the -t or -tt date
  AS_FIRSTNAME = 3,  // the first name to archive (archive name seen)
  AS_NAME = 4,       // a further name
  AS_PATTERNS = 5,   // an -i/-x list starts: the walk ends
  AS_RECURSE = 6,    // -R and the archive seen: search, then the walk ends
  AS_PASSWORD = 7,   // the -P password
};

// What the walk leaves for the run, and what fatal and finishrun need.
struct RunState {
  // Progress and diagnostic lines: standard output, or standard error when
  // the archive itself goes to standard output.
  std::FILE* messagestream = nullptr;
  // Where comments are read from: standard input, or null once standard
  // input carries names (-@) or file data (the name "-").
  std::FILE* commentinput = nullptr;

  // The argument vector after the environment splice (the run builds the
  // "try:" hint from it).
  int argc = 0;
  char** argv = nullptr;

  int argstate = AS_ARCHIVE;
  int firstnameindex = 0;          // position of the first name, 0 for none
  bool stdinnamespending = false;  // -@ seen before the archive name
  bool stdinnamesread = false;     // names were read from standard input
  bool growrequested = false;      // -g
  bool openfailures = false;       // some file was unreadable: exit 18
  bool readfailures = false;       // some file failed part-way, left out: exit 11

  // The terminal whose echo the password question switched off, so that
  // the interrupt handler can switch it back on.
  EchoSlot echoslot;
};

}  // namespace arvik
