#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "extractor/state.h"

namespace ravlin {

// Message flags of msgout.
inline constexpr unsigned MSG_ERROR = 0x001;     // standard error (standard output while testing)
inline constexpr unsigned MSG_FRESHLINE = 0x020; // start on a fresh line
inline constexpr unsigned MSG_NEWLINE = 0x040;   // end with a newline
inline constexpr unsigned MSG_QUESTION = 0x080;  // a question follows
inline constexpr unsigned MSG_WARNING = 0x200;
inline constexpr unsigned MSG_ERRCLASS = 0x400;

// The one exit of every extractor message; 0, or 1 when a write failed.
int msgout(ExtractorState& st, const char* text, std::size_t length, unsigned flags);
// Formats like printf into the message buffer, then msgout.
int msgf(ExtractorState& st, unsigned flags, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

}  // namespace ravlin
