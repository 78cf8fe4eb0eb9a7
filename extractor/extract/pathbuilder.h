// Output paths built below the extraction directory a directory descriptor
// at a time, without following links: every directory of the path is
// reached (and made) through the one above it, and the last one is kept
// for the output made in it.
#pragma once

#include <cstddef>

#include "extractor/state.h"

namespace ravlin {

// Requests of checkdir.
inline constexpr int CD_SETROOT = 0;     // path: extraction directory, or null to forget it
inline constexpr int CD_START = 1;       // begin a new build path
inline constexpr int CD_APPENDDIR = 2;   // path: one directory component
inline constexpr int CD_APPENDNAME = 3;  // path: the file-name component
inline constexpr int CD_GETPATH = 4;     // path: a writable buffer of PATHMAX bytes
inline constexpr int CD_END = 5;         // release the root

// Builds output paths; see the CD_ requests. Every directory of the path is
// reached (and made) through the descriptor of the one above it, from the
// extraction directory on, and the last one is kept for the output made in
// it. 0 done; 1 truncated; 2 may not create a missing directory; 3 cannot
// create, or a non-directory (a symbolic link included) stands in the way;
// 4 too long; 10 out of memory; 99 unknown request.
int checkdir(ExtractorState& st, const char* path, int function);
// Lets the path being built go.
void dropbuildpath(ExtractorState& st);

// The directory the output is made in (a descriptor) and the output path's
// last component in filename, both valid until the next path is begun.
int outputdirectory(ExtractorState& st);
const char* outputleaf(ExtractorState& st);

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

}  // namespace ravlin
