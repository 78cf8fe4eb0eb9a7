// Shell-style wildcard matching of whole names: * (any bytes, "/" included),
// ? (one byte), [...] sets with ranges and [!...] / [^...] negation, and a
// backslash to take the next byte literally. "/" has no special meaning.
//
// Case rules: the extractor passes nocase = true for its -C option (and
// false when expanding archive names); the archiver always passes false.
#pragma once

// Whether the whole name matches the pattern (both zero-terminated).
bool wildmatch(const char* name, const char* pattern, bool nocase);

// The matcher itself: MATCH_NO, MATCH_YES, or MATCH_ABORT when no later
// start position of the name can match either (lets a * stop early).
inline constexpr int MATCH_NO = 0;
inline constexpr int MATCH_YES = 1;
inline constexpr int MATCH_ABORT = 2;
int matchpart(const char* pattern, const char* name, bool nocase);

// Whether the string holds *, ? or [ not hidden by a preceding \.
bool haswild(const char* pattern);
