// The console of the program: the message routines (from messages/), the
// current entry's name as shown, and the signal handler.
#pragma once

#include "extractor/messages/messages.h"
#include "extractor/messages/pager.h"
#include "extractor/messages/printable.h"
#include "extractor/state.h"

namespace ravlin {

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
