// Handing the files to pack to the workers ahead of their turn, within a
// limit of compressed bytes held in memory.
#include "archiver/workers/lookahead.h"

#include <cstdlib>
#include <sys/stat.h>

#include "archiver/compress/method.h"
#include "archiver/workers/pieces.h"

namespace arvik {

namespace {

// Compressed bytes held in memory at most, over all files handed out.
constexpr std::uint64_t inflightbudget = 64ull << 20;
// Files handed out per worker at most, so that many small files keep every
// worker busy without the list running far ahead: enough that while the
// run waits for a large file the others go on with the files after it
// (the memory budget still bounds what is held).
constexpr std::size_t jobsperworker = 128;
// What deflate can add to incompressible data (fixed codes, block headers).
constexpr std::uint64_t deflatemargin = 1024;
constexpr unsigned deflategrowth = 8;  // one part in this many

bool rewritable(const WriteState& w) {
  struct stat sb;
  return !w.norewrite && w.output != nullptr && fstat(fileno(w.output), &sb) == 0 && S_ISREG(sb.st_mode);
}

}  // namespace

Lookahead::Lookahead(ArchiverState& st) : st_(st) {
  const OptionsState& o = st.options;
  if (o.runaction != RA_DELETE) {
    nextold_ = st.directory.entrylist;
    while (nextold_ != nullptr && nextold_->mark != 1) nextold_ = nextold_->next;
  }
  nextnew_ = st.collect.candidatelist;
  std::size_t files = st.collect.candidatecount;
  for (ArchiveEntry* e = nextold_; e != nullptr && files < 2; e = e->next) files += e->mark == 1 ? 1 : 0;
  unsigned workers = packworkers();
  if (workers <= 1 || files < 2) return;
  PackSettings s;
  s.level = o.deflatelevel;
  s.lineconversion = o.lineconversion;
  s.countdots = o.verbosity != 0;
  s.rewritable = rewritable(st.write);
  s.readcall = st.pack.readcall;
  running_ = pool_.start(s, workers, inflightbudget, jobsperworker * workers);
  if (running_) st.workers.ahead = &pool_;
}

Lookahead::~Lookahead() {
  pool_.stop();
  st_.workers.ahead = nullptr;
}

bool Lookahead::next() {
  if (nextold_ != nullptr) {
    key_ = nextold_;
    diskname_ = &nextold_->diskname;
    storedname_ = &nextold_->storedname;
    found_ = nullptr;
    do nextold_ = nextold_->next;
    while (nextold_ != nullptr && nextold_->mark != 1);
    return true;
  }
  if (nextnew_ == nullptr) return false;
  key_ = nextnew_;
  diskname_ = &nextnew_->diskname;
  storedname_ = &nextnew_->storedname;
  found_ = &nextnew_->found;
  nextnew_ = nextnew_->next;
  return true;
}

// Whether the file is one for the workers: a regular file of a known size,
// with the method packentry will choose for it; standard input,
// directories and (under -y) links are packed in turn. A candidate is
// judged by what collecting saw: the worker and the file's turn look again.
bool Lookahead::suitable() {
  const OptionsState& o = st_.options;
  if (*diskname_ == "-" || (!storedname_->empty() && storedname_->back() == '/')) return false;
  mode_t mode = 0;
  off_t filesize = 0;
  if (found_ != nullptr && found_->known) {
    mode = found_->mode;
    filesize = found_->size;
  } else {
    struct stat sb;
    int r = o.storesymlinks ? lstat(diskname_->c_str(), &sb) : stat(diskname_->c_str(), &sb);
    if (r != 0) return false;
    mode = sb.st_mode;
    filesize = sb.st_size;
  }
  if (!S_ISREG(mode)) return false;
  auto size = static_cast<std::uint64_t>(filesize);
  method_ = choosemethod(o, *diskname_, filesize);
  datalimit_ = o.lineconversion == 1 ? 2 * size : size;
  bound_ = method_ == 8 ? datalimit_ + datalimit_ / deflategrowth + deflatemargin : datalimit_;
  // A file to be deflated in pieces gets every worker in its turn.
  if (method_ == 8 && size > PIECETHRESHOLD) return false;
  return bound_ <= pool_.largestbound();
}

void Lookahead::fill() {
  for (;;) {
    if (!held_) {
      if (!next()) {
        pool_.handover();
        return;
      }
      if (!suitable()) continue;
      held_ = true;
    }
    if (!pool_.hasroom(bound_)) return;
    pool_.offer(key_, *diskname_, method_, bound_, datalimit_);
    held_ = false;
  }
}

std::unique_ptr<PackedFile> Lookahead::turn(const void* key) {
  if (!running_) return nullptr;
  // The file whose turn it is was not looked at yet, or is held: it is
  // packed now, and the look-ahead goes on after it.
  if (held_ && key_ == key) {
    held_ = false;
  } else if (nextold_ == key || nextnew_ == key) {
    next();
  }
  fill();
  return pool_.take(key);
}

}  // namespace arvik
