// Salts and keys of AES entries made ahead of their turn: deriving an
// entry's keys takes a thousand rounds of HMAC-SHA1, so with more than one
// worker a few threads of their own keep some ready, and the run's thread
// takes them instead of deriving each entry's keys in its way.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <pthread.h>
#include <string>
#include <vector>

#include "archiver/compress/aeswrite.h"
#include "archiver/state.h"

namespace arvik {

class AesKeysAhead {
 public:
  // While the object lasts, st.pack.aeskeys points at it (and
  // st.pack.takesecret takes from it); the threads are
  // started when entries are encrypted with AES and more than one worker
  // is wanted.
  explicit AesKeysAhead(ArchiverState& st);
  ~AesKeysAhead();
  AesKeysAhead(const AesKeysAhead&) = delete;
  AesKeysAhead& operator=(const AesKeysAhead&) = delete;

  // The next entry's secret: one made ahead, or one made now when none is
  // ready. 0, or -1 when no random bytes could be had.
  int take(AesEntrySecret& out);

 private:
  static void* threadmain(void* self);
  void work();
  void stop();

  ArchiverState& st_;
  std::string password_;
  std::vector<pthread_t> threads_;
  std::mutex lock_;
  std::condition_variable room_;
  std::deque<AesEntrySecret> ready_;
  bool stopping_ = false;
};


}  // namespace arvik
