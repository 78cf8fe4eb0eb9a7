// Testing and extraction on every core: workers read, decrypt, inflate and
// check whole entries, and when extracting write them to the file the
// coordinator opened for them in their turn, while the coordinator keeps
// every decision, question and message in the order of a single-threaded
// run. Messages the coordinator writes while results of earlier entries are
// still outstanding are held back behind them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "extractor/state.h"

namespace ravlin {

// Environment variable that sets the number of workers; 1 is the
// single-threaded run.
inline constexpr const char* WORKERS_VARIABLE = "RAVLIN_WORKERS";
// Most compressed bytes held by entries handed to workers and not yet
// reported; a larger entry is tested by the coordinator in its turn.
inline constexpr std::size_t WORKER_BUDGET = 32u << 20;

// Workers an extraction starts when the variable is not set, at most:
// files are made side by side in several directories, and past about this
// many the coordinator, which reaches every directory, is the limit, while
// each further thread adds to the file system's contention (measured with
// bench/extract-tree.sh at 2 to 15 workers and bench/ravlin-tiny.sh).
// Testing has no such limit and uses every CPU.
inline constexpr unsigned EXTRACT_WORKERS_MAX = 8;

// Workers for this run: the variable when set to a positive number, else
// the CPUs the process may use (at most EXTRACT_WORKERS_MAX when
// extracting).
unsigned workercount(bool extracting);

// Starts the workers for one pass (nothing with fewer than two), and puts
// the holding routine in the message slot.
void startworkers(ExtractorState& st);
// Whether entries or messages are held behind ones still with a worker.
bool workeroutstanding(ExtractorState& st);
// Waits for every outstanding entry and writes what was held back; returns
// the worst status of the entries reported since the last call.
int drainworkers(ExtractorState& st);
// Drains, stops the workers and restores the message slot; the worst
// status of the entries reported in the last stretch.
int stopworkers(ExtractorState& st);

// Whether handtoworker will take the current entry (barring a failed
// allocation), so that a caller can write the progress line first.
bool workerwilltake(ExtractorState& st);

// Hands the current entry to a worker when it qualifies: true when it was
// handed over and is reported later in its turn, false when the caller
// tests or extracts it itself. Testing: local header read, encryption
// header taken, progress line written. Extracting: besides, the output path
// built and settled; the worker makes the file in the directory reached for
// it and closes it with the entry's owner, times and mode, and progress,
// the entry's progress line, is written in its turn once the file is made.
bool handtoworker(ExtractorState& st, std::string_view progress = {});

// Whether an entry handed to a worker and not yet reported writes to path.
bool outputinflight(ExtractorState& st, const char* path);
// Waits until the workers are done with every entry that writes to path,
// so that what stands there is what the single-threaded run would find.
void waitforoutput(ExtractorState& st, const char* path);

// Notes the directory or file the coordinator has just made at path (open
// as fd): while entries before it are outstanding, so that it is removed
// again when a write error of one of them ends the pass; a directory also
// for the names known free in it.
void notemade(ExtractorState& st, const char* path, int fd, bool directory);

// Writes the reports of every outstanding entry before the coordinator
// makes a file of its own, which could not be made again in its turn
// after a later write error; their status is kept for the next drain.
// false when one of them ended the pass.
bool settleworkers(ExtractorState& st);
// Whether the output's file system, open as dir, holds what the jobs out
// may still write with a wide margin: the coordinator may then make a
// file of its own before they are reported.
bool writesfit(ExtractorState& st, int dir);

// Whether a worker's write failed; its report (and question) comes before
// anything of a later entry is decided.
bool workerwritefailed(ExtractorState& st);

}  // namespace ravlin
