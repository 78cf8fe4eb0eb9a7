// A progress meter for one long piece of work on a terminal: after the work
// has run for a while it shows, at the end of the line already written, how
// far it has got (percent of the size, or the bytes when the size is not
// known) and the rate, a few times a second; clearing it leaves the line
// exactly as it was, so the caller's own result text follows.
#pragma once

#include <cstdint>

struct ProgressMeter {
  int fd = -1;                 // the terminal written to; -1 while off
  std::uint64_t total = 0;     // size of the work; 0 when not known
  std::uint64_t done = 0;
  std::int64_t startns = 0;    // monotonic clock at meterstart
  std::int64_t drawnns = 0;    // when the text was last drawn
  unsigned shown = 0;          // characters of meter text on the line now
};

// Monotonic clock in nanoseconds, for meterstart and meteradvance.
std::int64_t meterclock();

// Starts the meter for total bytes of work (0: unknown) on fd, whose
// cursor stands at column. The meter stays off unless fd is a terminal
// and the line has room for its text.
void meterstart(ProgressMeter& m, int fd, std::uint64_t total, unsigned column);
// Counts bytes done; redraws when the work has run long enough and the
// last drawing is old enough. Does nothing while the meter is off.
void meteradvance(ProgressMeter& m, std::uint64_t bytes);
// The same with the time given (for tests).
void meteradvanceat(ProgressMeter& m, std::uint64_t bytes, std::int64_t nowns);
// Erases the meter's text, leaving the cursor where meterstart found it,
// and switches the meter off. Does nothing while the meter is off.
void meterstop(ProgressMeter& m);
