// The list personality's format numbers and the one setting it holds
// beyond those it shares with the extractor.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ravlin {

// Format numbers of the list personality (OptionsState::listformat): -1 no
// format option seen, -2 a format option was negated, then these.
inline constexpr int LF_NONE = 0;       // only -h or -t seen
inline constexpr int LF_NAMES = 1;      // names only
inline constexpr int LF_NAMESPLUS = 2;  // names, header/totals/comment allowed
inline constexpr int LF_SHORT = 3;      // the default
inline constexpr int LF_MEDIUM = 4;
inline constexpr int LF_LONG = 5;
inline constexpr int LF_VERBOSE = 10;

// Settings of the list personality beyond those it shares with the
// extractor: its format is OptionsState::listformat, its totals option
// testonly, its decimal-time option stampmode, and nocase, listcomment and
// pager are the extractor's own.
struct ListState {
  int listheader = 0;  // print the "Archive:" line
};

}  // namespace ravlin
