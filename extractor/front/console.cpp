// The current entry's name as shown, and the signal handler.
#include "extractor/front/console.h"

#include <csignal>
#include <cstring>
#include <unistd.h>

#include "common/stopsignals.h"
#include "common/tty.h"
#include "extractor/extract/inprogress.h"

namespace ravlin {

ExtractorState* signalstate = nullptr;

const char* shownname(ExtractorState& st) {
  return printablename(st.headers.filename, st.headers.printname);
}

void onsignal(int sig) {
  ExtractorState* st = signalstate;
  if (st) echoon(st->console.echo);
  if (sig == SIGBUS || sig == SIGSEGV) {
    // Only async-signal-safe calls from here on: the state may be corrupt.
    const char* what = sig == SIGBUS ? "bus error" : "segmentation violation";
    int fd = (st && st->options.testonly) ? 1 : 2;
    if (st && !st->console.atlinestart) writeall(fd, "\n", 1);
    writeall(fd, "error:  zipfile probably corrupt (", 34);
    writeall(fd, what, std::strlen(what));
    writeall(fd, ")\n", 2);
    _exit(ES_BADERR);
  }
  abandonoutputs();
  _exit(ES_INTERRUPT);
}

void installsignals(ExtractorState& st) {
  signalstate = &st;
  struct sigaction sa {};
  sa.sa_handler = onsignal;
  sigemptyset(&sa.sa_mask);
  for (int sig : STOP_SIGNALS) sigaction(sig, &sa, nullptr);
  for (int sig : {SIGBUS, SIGSEGV}) sigaction(sig, &sa, nullptr);
  // A write past the file-size limit then fails with EFBIG, as on a full
  // disk.
  std::signal(SIGXFSZ, SIG_IGN);
}

}  // namespace ravlin
