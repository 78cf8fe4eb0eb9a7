// The extractor's -l and -v listings, the newest-time walk behind -T, and
// the pieces the list personality shares with them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "extractor/state.h"

namespace ravlin {

// The -l / -v listing of the open archive; returns its status.
int listentries(ExtractorState& st);
// Newest entry time (Unix time, 0 when none) and number of entries considered.
int latesttime(ExtractorState& st, std::int64_t& newest, unsigned long& count);

// Saving of compressed relative to size in tenths of a percent, rounded;
// negative when the compressed form is larger. Its magnitude stops at
// PERMILLE_LIMIT, which only sizes far apart reach.
inline constexpr std::uint64_t PERMILLE_LIMIT = 1000000000000000000;
long permille(std::uint64_t size, std::uint64_t compressed);
// Prints the printable form of the current name and a line feed.
void printname(ExtractorState& st);

// The ratio column of the listing: "100%", " 60%", "-0%" and the like.
void ratiotext(long r, char (&out)[24]);
// The method column of the verbose listing: "Stored", "Defl:N", "Unk:012", ...
void methodname(unsigned method, unsigned flags, char (&out)[16]);

}  // namespace ravlin
