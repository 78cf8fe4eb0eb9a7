// Files found to add, the include/exclude patterns, and what the name
// collector remembers between calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>

#include "archiver/state/entryindex.h"
#include "archiver/state/patternindex.h"

namespace arvik {

// What the one look at a name while collecting found (stat, or lstat
// under -y), kept so that the steps before the file's turn need not ask
// again; the file's turn looks afresh.
struct FoundFile {
  bool known = false;  // false: not looked at (standard input)
  mode_t mode = 0;
  off_t size = 0;
  std::time_t mtime = 0;
};

// One file found on disk and due to be added, in the order found.
struct CandidateFile {
  std::string diskname;     // the path by which the file is opened
  std::string storedname;   // the name written in the headers (internal form)
  std::string displayname;  // external form of storedname: messages, matching
  FoundFile found;
  CandidateFile** backlink = nullptr;  // the pointer that points here
  CandidateFile* next = nullptr;
};

// Pattern kinds.
inline constexpr char PK_INCLUDE = 'i';
inline constexpr char PK_EXCLUDE = 'x';
inline constexpr char PK_RECURSE = 'R';  // include, matched on last components

struct Pattern {
  std::string text;
  char kind = PK_INCLUDE;
};

// A directory on the current recursion path; the frames live on the stack
// of collectname and are chained towards the top of the search.
struct DirIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  const DirIdentity* parent = nullptr;
};

struct CollectState {
  CandidateFile* candidatelist = nullptr;
  CandidateFile** candidatetail = &candidatelist;  // where the next one goes
  std::size_t candidatecount = 0;

  // Built once before the walk, never changed afterwards.
  Pattern* patternlist = nullptr;  // new[]-allocated array
  std::size_t patterncount = 0;
  std::size_t includecount = 0;  // patterns whose kind is not PK_EXCLUDE
  PatternIndex patternindex;     // of patternlist, rebuilt with it

  // The old entries by stored name, made the first time a name without
  // wildcards is looked for among them; dropped when the names are done.
  std::unique_ptr<EntryIndex> entryindex;

  // The archive's identity, looked up the first time a candidate is added,
  // so that the archive is never added to itself.
  bool archivelooked = false;
  bool archiveondisk = false;
  struct stat archivestat {};
  // The lock file standing for the archive not created yet, looked up the
  // first time a candidate is compared with it (namelockfd names it).
  int namelocklooked = -1;
  struct stat namelockstat {};

  // Directories being searched right now (innermost first); a directory
  // that is already on this path is a loop through a symbolic link.
  const DirIdentity* recursionpath = nullptr;

  CollectState() = default;
  CollectState(const CollectState&) = delete;
  CollectState& operator=(const CollectState&) = delete;
  // The program releases the lists itself (releaseall); this covers states
  // that end otherwise.
  ~CollectState() {
    while (candidatelist != nullptr) {
      CandidateFile* next = candidatelist->next;
      delete candidatelist;
      candidatelist = next;
    }
    delete[] patternlist;
  }
};

}  // namespace arvik
