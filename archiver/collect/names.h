// Names: the forms a name takes (on disk, stored, shown), the include and
// exclude patterns, and the search for the files to add.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include "archiver/state.h"

namespace arvik {

// The stored form of a path: no "//host/share/" prefix, no leading "/" or
// "./", only the last component with -j, MS-DOS form with -k.
std::string tointernal(const ArchiverState& st, std::string_view name);
// Converts name in place to MS-DOS 8.3 form, component by component.
std::string& dosname(std::string& name);

// Size of the buffer readname needs: a name of at most 1024 bytes.
inline constexpr std::size_t namebuffersize = 1025;
// Reads the next non-empty line into buffer (at least namebuffersize
// bytes); null at end of input or for a line longer than 1024 bytes.
char* readname(char* buffer, std::FILE* stream);

// Builds the pattern list from the -i, -x and -R lists of the command line
// (and the lines of -i@file / -x@file).
void buildpatterns(ArchiverState& st, int argc, char** argv);
// Whether the pattern list lets name through.
bool selectname(const ArchiverState& st, const char* name);

// Turns a name into marks on old entries or candidates, searching
// directories with -r/-R: 0, -1 when a wildcard matched no entry, or a
// status code.
int collectname(ArchiverState& st, const char* name);
// Marks the old entry of that name or appends a candidate: 0 or AR_NOMEMORY.
int addcandidate(ArchiverState& st, const char* name, bool isdirectory);
// Unlinks and releases one candidate; returns the one that followed it.
CandidateFile* dropcandidate(ArchiverState& st, CandidateFile* record);
// Drops candidates naming the same file twice and refuses two files stored
// under one name: 0, AR_NOMEMORY or AR_BADARGS.
int checkduplicates(ArchiverState& st);

}  // namespace arvik
