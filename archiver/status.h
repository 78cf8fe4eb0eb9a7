// Status codes of the archiver; they are also its exit statuses.
#pragma once

namespace arvik {

inline constexpr int AR_SUCCESS = 0;
inline constexpr int AR_TRUNCATED = 2;
inline constexpr int AR_BADSTRUCT = 3;
inline constexpr int AR_NOMEMORY = 4;
inline constexpr int AR_INTERNAL = 5;
inline constexpr int AR_TOOBIG = 6;
inline constexpr int AR_BADCOMMENT = 7;
inline constexpr int AR_TESTFAILED = 8;
inline constexpr int AR_INTERRUPTED = 9;
inline constexpr int AR_TEMPFILE = 10;
inline constexpr int AR_READFAIL = 11;
inline constexpr int AR_NOTHING = 12;
inline constexpr int AR_NOARCHIVE = 13;
inline constexpr int AR_WRITEFAIL = 14;
inline constexpr int AR_CREATEFAIL = 15;
inline constexpr int AR_BADARGS = 16;
inline constexpr int AR_CANTOPEN = 18;
// A per-file result of the compression driver; never an exit status.
inline constexpr int AR_SKIPPED = -1;
// A per-file result: the input could not be read to its end, and nothing
// of it was kept in the output.
inline constexpr int AR_INCOMPLETE = -2;

}  // namespace arvik
