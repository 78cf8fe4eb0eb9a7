// The output side of a run: where the new archive is being written and
// what fatal must undo on disk.
#pragma once

#include <climits>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>

namespace arvik {

// What an interrupted run has to undo on disk.
enum UndoAction : int {
  UNDO_NOTHING = 0,    // nothing written yet, or nothing that can be taken back
  UNDO_UNLINK = 1,     // remove the temporary archive (path)
  UNDO_RESTORE = 2,    // put the old archive's tail back (an in-place append)
  UNDO_COMMITTED = 3,  // the new archive is in place: nothing to undo
};

// Everything the interrupt handler needs, prepared before the action that
// uses it is set, so that the handler itself only makes system calls
// (unlink, pwrite, ftruncate, fsync, write, _exit) on data that no longer
// changes. fatal undoes through the same record.
struct UndoRecord {
  volatile std::sig_atomic_t action = UNDO_NOTHING;
  // Set while fatal undoes: a signal then is only recorded, so that the
  // undoing is never cut short.
  volatile std::sig_atomic_t holding = 0;
  volatile std::sig_atomic_t pending = 0;  // the signal recorded meanwhile
  char path[PATH_MAX] = {};
  // The archive appended in place, opened on its own descriptor, and what
  // stood from tailoffset to its end before the run: the old central
  // directory and end record.
  int restorefd = -1;
  off_t tailoffset = 0;
  std::string tail;
  // What the handler writes on standard error for UNDO_RESTORE and for
  // UNDO_COMMITTED.
  std::string restoremessage;
  std::string updatedmessage;
};

struct WriteState {
  // What is on disk while the run writes: tempfilename is the temporary
  // archive, the archive itself when appending in place (appendinplace), or
  // "-" for standard output; empty when there is nothing to undo.
  // tempfilestream is the stream open on it, null once closed.
  std::string tempfilename;
  std::FILE* tempfilestream = nullptr;
  bool appendinplace = false;

  // The stream being written and the old archive open for copying.
  std::FILE* output = nullptr;
  std::FILE* instream = nullptr;
  // Where the copying of old entries left instream, while it is known: the
  // entries follow each other, so most need no seek.
  std::optional<std::uint64_t> inposition;
  // The 16384-byte full buffer of output.
  std::unique_ptr<char[]> outputbuffer;

  // Offset in the output at which the next record is written. Kept in 64
  // bits so that an archive outgrowing the 32-bit fields of the format is
  // noticed and refused instead of silently wrapping.
  std::uint64_t outputoffset = 0;

  // Position of the output stream where the archive began (nonzero only
  // for standard output redirected into a file that already held data), and
  // whether local headers may be rewritten in place: not on a pipe, and not
  // on a descriptor opened for appending, where every write lands at the end.
  std::int64_t outputbase = 0;
  bool norewrite = false;

  // Permissions of the old archive, given back to the new one; 0 for none.
  mode_t keepmode = 0;
  // Permissions of a new archive: 0666 less the umask.
  mode_t createmode = 0644;

  // The advisory lock on the archive held for the whole run (-1 for none);
  // on a lock file beside it while the archive does not exist yet (its
  // name kept for removing it), or on its directory where no such file
  // can be made; and on the new archive that is to take the old one's place.
  int lockfd = -1;
  int namelockfd = -1;
  std::string namelockpath;
  int dirlockfd = -1;
  int newlockfd = -1;

  UndoRecord undo;

  WriteState() = default;
  WriteState(const WriteState&) = delete;
  WriteState& operator=(const WriteState&) = delete;
  ~WriteState();
};

}  // namespace arvik
