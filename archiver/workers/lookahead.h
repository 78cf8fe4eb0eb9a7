// The files the run is about to pack, handed to the workers ahead of their
// turn: the old entries being replaced first, then the new files, in the
// order the run writes them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "archiver/workers/packahead.h"
#include "archiver/state.h"

namespace arvik {

class Lookahead {
 public:
  // Starts the workers when more than one is wanted and there is more
  // than one file to pack; otherwise every file is packed in its turn.
  explicit Lookahead(ArchiverState& st);
  ~Lookahead();
  Lookahead(const Lookahead&) = delete;
  Lookahead& operator=(const Lookahead&) = delete;

  // Hands out the following files as far as the workers have room, then
  // the result for key (an old entry or a candidate whose turn it is), or
  // null when the file is to be packed in its turn.
  std::unique_ptr<PackedFile> turn(const void* key);

 private:
  // The next file to look at, moved past; false when there is none.
  bool next();
  // Whether the file just looked at can be packed ahead (sets method and bound).
  bool suitable();
  void fill();

  ArchiverState& st_;
  PackAhead pool_;
  bool running_ = false;
  ArchiveEntry* nextold_ = nullptr;   // old entries still to look at
  CandidateFile* nextnew_ = nullptr;  // candidates still to look at
  // The file looked at last and not handed out yet for want of room.
  bool held_ = false;
  const void* key_ = nullptr;
  const std::string* diskname_ = nullptr;
  const std::string* storedname_ = nullptr;
  const FoundFile* found_ = nullptr;  // what collecting saw, for a candidate
  int method_ = 0;
  std::uint64_t bound_ = 0;      // the memory its result may take
  std::uint64_t datalimit_ = 0;  // the file's bytes that fit in bound_
};

}  // namespace arvik
