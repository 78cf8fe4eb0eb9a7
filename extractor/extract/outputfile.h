// The output file of an entry: made in the directory its path was built
// in, then given its owner, times and permissions, or turned into a
// symbolic link.
#pragma once

#include <climits>
#include <cstddef>

#include "extractor/extract/entrytimes.h"
#include "extractor/state.h"

namespace ravlin {

// Longest symbolic-link target the system takes (its path limit less the
// terminator); a link entry with a longer one is refused before its data
// are written.
inline constexpr std::size_t LINKTARGETMAX = PATH_MAX - 1;

// Replaces whatever stands at the output path by a new empty file, opened in
// st.extract.outfile; 0, or 1 after a message. The file is made in the
// directory the path was built in (its descriptor), never by the path.
int createoutput(ExtractorState& st);

// The steps of createoutput for another thread (with outputdirectory and
// outputleaf): whether the name was just found free (asked once per
// entry), the file made there (a descriptor, or one of the OUTPUT_
// failures) and the message of a failure, in the entry's turn.
inline constexpr int OUTPUT_UNDELETABLE = -2;  // what stood there could not be removed
inline constexpr int OUTPUT_UNCREATABLE = -3;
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

}  // namespace ravlin
