// Archives that arrive as a stream: standard input (the name "-") or a pipe
// or FIFO named on the command line. The stream is copied into an unnamed
// temporary file, which the run then reads like any archive, so every mode
// sees the same bytes and gives the same output as for a file.
#pragma once

#include <sys/stat.h>

#include "extractor/state.h"

namespace ravlin {

// The archive name that stands for standard input.
inline constexpr const char* STDIN_ARCHIVE = "-";

bool isstdinname(const char* name);
// Whether an archive name that stat described is read as a stream: a FIFO
// that is the name as given.
bool readasstream(const struct stat& sb, bool asgiven);
// The option loops end at the first word that is not an option; when none
// is left and a lone "-" was among the options, "-" is the archive name.
// Sets count and arguments to that one name.
void takestdinname(int& count, char**& arguments);
// Opens the stream archive st.driver.archivefile and copies it into a
// temporary file in TMPDIR (standard input that is a file is read in
// place): sets st.driver.archivefd and archivesize; 0, or 1 after the
// message.
int openstreamarchive(ExtractorState& st);

}  // namespace ravlin
