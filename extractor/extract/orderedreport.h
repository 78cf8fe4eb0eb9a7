// What the coordinator writes in entry order while workers have entries
// out: each entry's report once its job is done, the messages written in
// the meantime held behind the entries before them, and notes of what was
// made for later entries, undone when a write error of an earlier one ends
// the pass as the single-threaded run would have ended there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <sys/types.h>
#include <unordered_set>
#include <vector>

#include "extractor/extract/entryjob.h"
#include "extractor/state.h"

namespace ravlin {

class WorkerPool;

// The held stretch of output; the coordinator's thread alone uses it.
class OrderedReport {
 public:
  // Waits for jobs on pool; out writes what is no longer held.
  OrderedReport(WorkerPool& pool, MessageRoutine out) : pool_(pool), out_(out) {}
  OrderedReport(const OrderedReport&) = delete;
  OrderedReport& operator=(const OrderedReport&) = delete;

  // Whether entries or messages are held behind ones still with a worker.
  bool outstanding() const { return !held_.empty(); }
  std::size_t jobs() const { return jobs_; }          // jobs not yet reported
  std::size_t inflight() const { return inflight_; }  // their bytes
  // The bytes the extraction jobs not yet reported may write at most.
  std::uint64_t writing() const { return writing_; }

  // Notes that a job about to be added writes to path.
  void expectoutput(const std::string& path) { outputs_.insert(path); }
  // Whether a job not yet reported writes to path.
  bool outputinflight(const char* path) const { return outputs_.count(path) != 0; }
  // Waits until the workers are done with every job that writes to path.
  void waitforoutput(const char* path);

  // Adds a job just handed out, its bytes counted against the budget.
  void addjob(std::unique_ptr<EntryJob> job);
  // Notes the directory or file made at path (open as fd) while entries
  // are outstanding, trusted its leading bytes not checked for links.
  void notemade(const char* path, std::size_t trusted, int fd, bool directory);
  // The message routine while workers run: writes the text, or holds it
  // behind the outstanding entries; a question first writes all before it.
  int hold(ExtractorState& st, const char* text, std::size_t length, unsigned flags);

  // Writes the first held item; waits for its job when it has one.
  void reportfirst(ExtractorState& st);
  // Writes held items while the first one is ready.
  void reportready(ExtractorState& st);
  // Writes every held item.
  void reportall(ExtractorState& st);
  // Removes what was made for entries after the one that ended the pass,
  // newest first.
  void undo();
  // The worst status reported since the last call.
  int takestatus();
  // A write failed and was tried again alone: what is left of the pass is
  // the coordinator's, one entry after the other.
  bool alone() const { return alone_; }

 private:
  // A file or directory made for an entry, found again by its path without
  // following a link, and only while it is still the one made.
  struct Made {
    std::string path;
    std::size_t trusted = 0;  // leading bytes of path not checked for links
    dev_t device = 0;
    ino_t inode = 0;
    bool directory = false;
  };
  // An entry's report, a held-back message, or a note of something made,
  // in the order of output.
  struct Held {
    std::unique_ptr<EntryJob> job;  // null for a message or a note
    std::string text;
    unsigned flags = 0;
    std::unique_ptr<Made> made;  // a note: nothing is written
  };
  static void removemade(const Made& made);
  void retire(const EntryJob& job);
  void runalone(EntryJob& job);

  WorkerPool& pool_;
  const MessageRoutine out_;
  std::deque<Held> held_;
  std::size_t inflight_ = 0;  // bytes of jobs not yet reported
  std::uint64_t writing_ = 0;
  std::size_t jobs_ = 0;      // jobs not yet reported
  // Output paths of extraction jobs not yet reported.
  std::unordered_multiset<std::string> outputs_;
  // A reported write error ended the pass: what was held behind it is
  // dropped, as the single-threaded run never got that far.
  bool ended_ = false;
  // What was made for entries after the one that ended the pass, undone
  // newest first once everything is done.
  std::vector<Made> undo_;
  int status_ = ES_OK;      // worst status reported
  bool reporting_ = false;  // a report is being written: its messages go straight out
  bool alone_ = false;      // see alone()
};

}  // namespace ravlin
