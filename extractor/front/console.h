// The console: the one exit of every extractor message (and of entry data
// sent to standard output), the built-in pager, and the signal handler.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "common/printable.h"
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
// text need not be terminated and is not changed.
int msgout(ExtractorState& st, const char* text, std::size_t length, unsigned flags);
// Ends the run's output: when a message could not be written to standard
// output, says so on standard error; the status, raised to at least
// ES_DISKFULL in that case.
int outputstatus(ExtractorState& st, int status);
// Formats like printf into the message buffer (st.console.msgbuf), then
// hands it to the installed message routine.
int msgf(ExtractorState& st, unsigned flags, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// The pager's prompt: prompt is a format with one unsigned long (the line
// count), shown on standard error. flags bit 0: wait for Return, space or
// q; otherwise any key continues. q or Q ends the program with status 0.
void morepause(ExtractorState& st, const char* prompt, int flags);
// Rows of the terminal on standard output; 24 when unknown.
int screenlines();

// Copies name into buffer in printable form (printablechar, for the
// locale's character set, C1 controls in UTF-8 as the control) and
// terminates it; returns buffer, which needs
// room for PRINTABLEWIDTH times the name plus one.
char* printablename(const char* name, char* buffer);
// Appends blanks to the terminated text in buffer until it takes columns
// columns on screen (screenwidth for the locale); returns buffer, which
// needs room for them.
char* padname(char* buffer, std::size_t columns);
// The printable form of the current entry's name (in st.headers.printname).
const char* shownname(ExtractorState& st);

// The state the signal handler reaches; set by the program's entry.
extern ExtractorState* signalstate;
// Handler of SIGINT, SIGTERM, SIGHUP (outputs in progress dated at the
// epoch, exit 80) and SIGBUS, SIGSEGV (report, exit 3); restores terminal
// echo first. Does not return.
[[noreturn]] void onsignal(int sig);
// Installs onsignal for those signals, reaching st, and ignores SIGXFSZ.
void installsignals(ExtractorState& st);

}  // namespace ravlin
