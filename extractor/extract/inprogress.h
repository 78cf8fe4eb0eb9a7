// The output files still being written, one slot per writing thread, and
// what a stopping signal leaves of them: each is dated at the epoch, as a
// failed write leaves its file, so that -u and -f extract it again.
#pragma once

#include <ctime>

namespace ravlin {

// The time of a file whose data are known to be cut short or wrong: older
// than any entry, so that -f and -u take it for out of date and replace it.
inline constexpr std::time_t FAILEDOUTPUTTIME = 0;

// The coordinator's slot; worker n (from 1) has slot n.
inline constexpr unsigned COORDINATOR_SLOT = 0;

// A worker marks the stretches the handler must not cut into: making and
// recording an output, each write to it, and its final dating and release.
// Once the program is stopping, a worker that begins a stretch waits there
// for the end of the process.
void beginoutputstep(unsigned slot);
void endoutputstep(unsigned slot);

// Records fd as the output slot's thread is writing; -1 releases the slot,
// which must happen before the descriptor is closed.
void recordoutput(unsigned slot, int fd);

// From the coordinator's signal handler, which the workers never take:
// waits (a bounded time) for the workers' stretches under way, then dates
// every recorded output at the epoch. Async-signal-safe.
void abandonoutputs();

}  // namespace ravlin
