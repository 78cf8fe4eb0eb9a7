// Output files in progress and their dating when the program is stopped.
#include "extractor/extract/inprogress.h"

#include <atomic>
#include <ctime>
#include <fcntl.h>
#include <iterator>
#include <sys/stat.h>
#include <unistd.h>

#include "extractor/state/extractstate.h"

namespace ravlin {

namespace {

// How long the handler waits for the workers' stretches, in pauses: a
// write that hangs does not keep the program from ending.
constexpr int STEPWAITS = 2000;
constexpr long STEPPAUSE_NS = 500000;  // 0.5 ms: 1 s in all

struct OutputSlot {
  std::atomic<int> fd{-1};
  std::atomic<bool> busy{false};
};

static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free,
              "the handler reads the slots");

OutputSlot slots[MAXWORKERS + 1];
std::atomic<bool> stopping{false};

}  // namespace

void beginoutputstep(unsigned slot) {
  slots[slot].busy.store(true);
  if (!stopping.load()) return;
  slots[slot].busy.store(false);
  for (;;) ::pause();
}

void endoutputstep(unsigned slot) { slots[slot].busy.store(false); }

void recordoutput(unsigned slot, int fd) { slots[slot].fd.store(fd); }

void abandonoutputs() {
  stopping.store(true);
  // Every store here and in beginoutputstep is sequentially consistent: a
  // worker either sees the stop or is seen busy.
  const struct timespec pause = {0, STEPPAUSE_NS};
  int waits = 0;
  for (unsigned i = COORDINATOR_SLOT + 1; i < std::size(slots); ++i)
    while (slots[i].busy.load() && waits++ < STEPWAITS) ::nanosleep(&pause, nullptr);
  struct timespec times[2];
  times[0].tv_sec = times[1].tv_sec = FAILEDOUTPUTTIME;
  times[0].tv_nsec = times[1].tv_nsec = 0;
  for (OutputSlot& s : slots) {
    const int fd = s.fd.load();
    if (fd >= 0) ::futimens(fd, times);
  }
}

}  // namespace ravlin
