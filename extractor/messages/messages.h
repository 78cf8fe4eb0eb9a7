// The one exit of every extractor message (and of entry data sent to
// standard output): line tracking, paging, and the run's output status.
#pragma once

#include <cstddef>

#include "extractor/messages/consolestate.h"

namespace ravlin {

// Message flags of msgout.
inline constexpr unsigned MSG_ERROR = 0x001;     // standard error (standard output while testing)
inline constexpr unsigned MSG_FRESHLINE = 0x020; // start on a fresh line
inline constexpr unsigned MSG_NEWLINE = 0x040;   // end with a newline
inline constexpr unsigned MSG_QUESTION = 0x080;  // a question follows
inline constexpr unsigned MSG_WARNING = 0x200;
inline constexpr unsigned MSG_ERRCLASS = 0x400;

// The one exit of every extractor message; 0, or 1 when a write failed.
// text need not be terminated and is not changed.
int msgout(ConsoleState& con, const char* text, std::size_t length, unsigned flags);
// Ends the run's output: when a message could not be written to standard
// output, says so on standard error; the status, raised to at least
// ES_DISKFULL in that case.
int outputstatus(ConsoleState& con, int status);
// Formats like printf into the message buffer (con.msgbuf), then hands it
// to the installed message routine.
int msgf(ConsoleState& con, unsigned flags, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// An error line: prefix, a colon and the system's text for errno.
void systemerror(ConsoleState& con, const char* prefix);

// Writes all length bytes to fd, again after an interruption; false when a
// write fails or writes nothing. Safe in a signal handler.
bool writeall(int fd, const char* text, std::size_t length);

}  // namespace ravlin
