// Putting entries onto a Unix file system: modes from the host's attributes,
// stored names to output paths below the extraction directory, creating the
// output file and giving it (or a deferred directory) its owner, times and
// permissions.
#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>

#include "extractor/extract/entrytimes.h"
#include "extractor/state.h"

namespace ravlin {

// Requests of checkdir.
inline constexpr int CD_SETROOT = 0;     // path: extraction directory, or null to forget it
inline constexpr int CD_START = 1;       // begin a new build path
inline constexpr int CD_APPENDDIR = 2;   // path: one directory component
inline constexpr int CD_APPENDNAME = 3;  // path: the file-name component
inline constexpr int CD_GETPATH = 4;     // path: a writable buffer of PATHMAX bytes
inline constexpr int CD_END = 5;         // release the root

// Longest symbolic-link target the system takes (its path limit less the
// terminator); a link entry with a longer one is refused before its data
// are written.
inline constexpr std::size_t LINKTARGETMAX = PATH_MAX - 1;

// Results of mapname beyond checkdir's.
inline constexpr int MN_CREATEDDIR = 77;  // a directory entry whose directory was created
inline constexpr int MN_VOLUMELABEL = 78;

// Sets the current EntryInfo's mode from the central header just read; 0.
int modefromhost(ExtractorState& st);

// Turns the name in filename into the output path, in place. typed: the user
// typed this name at the replace question. 0 ready; 1 truncated; 2 skip
// silently; 3 conversion or directory failure; 4 path too long; 10 out of
// memory; 77 a directory was created; 78 a volume label.
int mapname(ExtractorState& st, int typed);

// Builds output paths; see the CD_ requests. Every directory of the path is
// reached (and made) through the descriptor of the one above it, from the
// extraction directory on, and the last one is kept for the output made in
// it. 0 done; 1 truncated; 2 may not create a missing directory; 3 cannot
// create, or a non-directory (a symbolic link included) stands in the way;
// 4 too long; 10 out of memory; 99 unknown request.
int checkdir(ExtractorState& st, const char* path, int function);

// Bytes at the start of path, an output path just built, that need not be
// checked for links: the extraction directory (the user's choice), or for a
// name the user typed from the root every directory above its last
// component.
std::size_t trustedprefix(const ExtractorState& st, const char* path);

// Opens the directory at path read-only for changing its attributes: its
// first trusted bytes are opened as they stand, every later component is
// reached from the one before with openat, never following a link, so a
// directory swapped for a link (itself or any directory above it) is not
// reached. A descriptor, or -1 with errno set.
int opendirectory(const char* path, std::size_t trusted);

// Replaces whatever stands at the output path by a new empty file, opened in
// st.extract.outfile; 0, or 1 after a message. The file is made in the
// directory the path was built in (its descriptor), never by the path.
int createoutput(ExtractorState& st);

// The steps of createoutput for another thread: the directory the output
// is made in and its last component (both valid until the next path is
// begun), whether the name was just found free (asked once per entry),
// the file made there (a descriptor, or one of the OUTPUT_ failures) and
// the message of a failure, in the entry's turn.
inline constexpr int OUTPUT_UNDELETABLE = -2;  // what stood there could not be removed
inline constexpr int OUTPUT_UNCREATABLE = -3;
int outputdirectory(ExtractorState& st);
const char* outputleaf(ExtractorState& st);
bool takeabsent(ExtractorState& st);
int makeoutput(int dir, const char* leaf, bool absent);
void outputfailed(ExtractorState& st, const char* path, int made);

// Closes the output and sets owner, times and mode on it, or turns it into
// a symbolic link. complete: the data are whole and their CRC matched;
// otherwise the file is dated at the epoch instead of the entry's times.
// ES_OK, or ES_WARN when a link could not be made (the file holding its
// target stays).
int finishoutput(ExtractorState& st, bool complete);

// What closing a regular output file sets on it, taken from the current
// entry while it is current.
struct FinishPlan {
  EntryTimes times;
  bool restoreowner = false;  // -X and the entry carries an owner
  unsigned mode = 0;
};
// What of that failed, kept until the failures can be reported in turn.
struct FinishResult {
  bool ownerfailed = false;
  bool timesfailed = false;
  int modeerror = 0;  // errno of a failed change of mode, or 0
};
FinishPlan finishplan(ExtractorState& st);
// Sets owner, times (the epoch when not complete) and mode on the open file
// fd; touches nothing but fd, so any thread may call it.
FinishResult applyfinish(int fd, const FinishPlan& plan, bool complete);
// The warnings of what failed, for the entry named in filename.
void reportfinish(ExtractorState& st, const FinishPlan& plan, const FinishResult& result);

// Sets a deferred directory's owner, times and mode; 0, or 1 when any step
// failed (each one reported).
int restoredir(ExtractorState& st, const DeferredDir& dir);

}  // namespace ravlin
