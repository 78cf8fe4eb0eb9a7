// The reports of the workers' entries in entry order, the messages held
// behind them and the undoing of what a pass ended early had made.
#include "extractor/extract/orderedreport.h"

#include <algorithm>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "extractor/extract/jobreport.h"
#include "extractor/extract/outputfile.h"
#include "extractor/extract/pathbuilder.h"
#include "extractor/extract/workerpool.h"
#include "extractor/messages/messages.h"
#include "extractor/messages/printable.h"

namespace ravlin {

void OrderedReport::waitforoutput(const char* path) {
  for (const Held& item : held_) {
    const EntryJob* job = item.job.get();
    if (job == nullptr || !job->extracting || job->name != path) continue;
    pool_.waitfor(*job);
  }
}

void OrderedReport::addjob(std::unique_ptr<EntryJob> job) {
  ++jobs_;
  job->budgeted = job->length;
  inflight_ += job->budgeted;
  if (job->extracting) writing_ += job->declared;
  Held item;
  item.job = std::move(job);
  held_.push_back(std::move(item));
}

void OrderedReport::notemade(const char* path, std::size_t trusted, int fd, bool directory) {
  if (held_.empty()) return;
  struct stat sb;
  if (::fstat(fd, &sb) != 0) return;
  Held item;
  item.made = std::make_unique<Made>(Made{path, trusted, sb.st_dev, sb.st_ino, directory});
  held_.push_back(std::move(item));
}

int OrderedReport::hold(ExtractorState& st, const char* text, std::size_t length, unsigned flags) {
  if (ended_) return 0;
  if (held_.empty() || reporting_) return out_(st.console, text, length, flags);
  if (flags & MSG_QUESTION) {
    // A question is asked only once everything before it is out; the
    // reports reuse the message buffer the text may be in.
    std::string question(text, length);
    reportall(st);
    return out_(st.console, question.data(), question.size(), flags);
  }
  Held item;
  item.text.assign(text, length);
  item.flags = flags;
  held_.push_back(std::move(item));
  return 0;
}

// A reported job no longer counts against the budget or holds its path.
void OrderedReport::retire(const EntryJob& job) {
  inflight_ -= job.budgeted;
  if (job.extracting) writing_ -= job.declared;
  --jobs_;
  if (job.extracting) outputs_.erase(outputs_.find(job.name));
}

// A disk that fills up fails the write of whichever entry comes when the
// space is gone, and the workers' files of later entries may have taken
// it. At the first failure those files are taken back and the entry runs
// again alone, and so does every entry after it, so that the one that
// fails, its question and the tree are those of a single-threaded run.
void OrderedReport::runalone(EntryJob& job) {
  if (!alone_) {
    alone_ = true;
    for (const Held& later : held_)
      if (later.job) pool_.waitfor(*later.job);
    for (auto it = held_.rbegin(); it != held_.rend(); ++it) {
      if (!it->job || !it->job->extracting) continue;
      removejobfile(*it->job);
      it->job->again = true;
    }
  }
  resetjob(job);
  job.retried = true;
  pool_.runhere(&job);
}

void OrderedReport::reportfirst(ExtractorState& st) {
  Held item = std::move(held_.front());
  held_.pop_front();
  if (item.made) {
    if (ended_) undo_.push_back(std::move(*item.made));
    return;
  }
  if (!item.job) {
    if (!ended_) out_(st.console, item.text.data(), item.text.size(), item.flags);
    return;
  }
  EntryJob& job = *item.job;
  pool_.waitfor(job);
  retire(job);
  if (ended_) {
    if (job.extracting) undo_.push_back(Made{job.name, job.trusted, job.device, job.inode, false});
    return;
  }
  if (job.extracting && !job.retried && (job.again || job.writefailed)) runalone(job);
  reporting_ = true;
  const int status = reportjob(st, job, out_, ended_);
  status_ = std::max(status_, status);
  reporting_ = false;
}

void OrderedReport::reportready(ExtractorState& st) {
  while (!held_.empty()) {
    if (held_.front().job && !held_.front().job->done.load(std::memory_order_acquire)) return;
    reportfirst(st);
  }
}

void OrderedReport::reportall(ExtractorState& st) {
  while (!held_.empty()) reportfirst(st);
}

// Removes what was made for an entry the single-threaded run would not
// have reached.
void OrderedReport::removemade(const Made& made) {
  const std::size_t slash = made.path.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : made.path.substr(0, slash + 1);
  const std::string leaf = slash == std::string::npos ? made.path : made.path.substr(slash + 1);
  const int fd = opendirectory(dir.c_str(), std::min(made.trusted, dir.size()));
  if (fd < 0) return;
  struct stat sb;
  if (::fstatat(fd, leaf.c_str(), &sb, AT_SYMLINK_NOFOLLOW) == 0 && sb.st_dev == made.device &&
      sb.st_ino == made.inode && (made.directory ? S_ISDIR(sb.st_mode) : S_ISREG(sb.st_mode)))
    ::unlinkat(fd, leaf.c_str(), made.directory ? AT_REMOVEDIR : 0);
  ::close(fd);
}

void OrderedReport::undo() {
  for (auto it = undo_.rbegin(); it != undo_.rend(); ++it) removemade(*it);
  undo_.clear();
}

int OrderedReport::takestatus() {
  const int status = status_;
  status_ = ES_OK;
  return status;
}

}  // namespace ravlin
