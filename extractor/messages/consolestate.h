// State of the console: what the message routines, the pager and the
// progress meter keep between calls. The program's front sets it up; every
// room that prints works on this record alone.
#pragma once

#include <cstddef>

#include "common/progress.h"
#include "common/tty.h"

namespace ravlin {

struct ConsoleState;

// The installed message routine (msgout, or one that holds messages back)
// and the pager's prompt (morepause).
using MessageRoutine = int (*)(ConsoleState& con, const char* text, std::size_t length,
                               unsigned flags);
using PagerRoutine = void (*)(ConsoleState& con, const char* prompt, int flags);

// Room for any one formatted message: a path or two in printable form and
// the text around them.
inline constexpr std::size_t MESSAGEROOM = 32768 + 64;

struct ConsoleState {
  MessageRoutine message = nullptr;  // msgout
  PagerRoutine pause = nullptr;      // morepause
  // What an installed message routine other than msgout works on; set by
  // whoever installs it.
  void* context = nullptr;
  // Copies of the options the routines read, kept equal to them by the
  // option parsers: -t (error lines go to standard output) and -M (page
  // the output; cleared when standard output is no terminal).
  int testing = 0;
  int paging = 0;
  int atlinestart = 1;               // the last text written ended with a newline
  int outputfailed = 0;              // a message could not be written to standard output
  unsigned long linecount = 0;       // lines written while paging; never reset
  int pagelength = 0;                // screenlines() - 2, at least 1
  // The terminal whose echo a password question or the pager switched off;
  // the signal handler and the fatal read-error exit switch it back on.
  EchoSlot echo;
  // Messages are formatted here (msgf), apart from the decompression
  // window, so formatting never clobbers unflushed output.
  char msgbuf[MESSAGEROOM] = {};
  // How far the entry being tested or extracted has got, on a terminal;
  // every message erases it first.
  ProgressMeter meter;
};

}  // namespace ravlin
