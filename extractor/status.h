// Exit statuses of the extractor. Every routine that can fail returns one;
// statuses are combined by taking the larger.
#pragma once

namespace ravlin {

inline constexpr int ES_OK = 0;
inline constexpr int ES_WARN = 1;
inline constexpr int ES_ERR = 2;
inline constexpr int ES_BADERR = 3;
inline constexpr int ES_MEM = 4;
inline constexpr int ES_MEMPW = 5;
inline constexpr int ES_MEMDECODE = 6;
inline constexpr int ES_NOARCHIVE = 9;
inline constexpr int ES_USAGE = 10;
inline constexpr int ES_NOMATCH = 11;
inline constexpr int ES_DISKFULL = 50;
inline constexpr int ES_TRUNCATED = 51;
inline constexpr int ES_ISDIR = 76;
inline constexpr int ES_INTERRUPT = 80;
inline constexpr int ES_UNSUPPORTED = 81;
inline constexpr int ES_BADPASSWORD = 82;

// Two statuses combined: the worse one wins.
constexpr int worse(int a, int b) { return a > b ? a : b; }

}  // namespace ravlin
