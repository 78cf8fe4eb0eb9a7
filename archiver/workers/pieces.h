// One long input compressed in pieces on every core: the input is cut
// into pieces of a fixed size, each deflated with the end of the piece
// before it as its history and ended on a byte boundary, and the pieces
// join, in order, into one ordinary deflate stream. Sizes are constants,
// so the stream depends only on the input and the level, never on how many
// workers made it. An input no longer than the threshold is deflated as
// one stream, as it always was.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <span>
#include <vector>

#include "archiver/deflate/deflatestate.h"
#include "common/bytestreams.h"

namespace arvik {

// Chosen by measurement: pieces of 1 MiB lose well under a tenth of a
// percent against one stream. Files up to 16 MiB keep the one stream
// gzip writes at the same level; above that there are enough pieces to
// keep a machine's cores busy.
inline constexpr std::size_t PIECESIZE = std::size_t{1} << 20;
inline constexpr std::uint64_t PIECETHRESHOLD = std::uint64_t{16} << 20;
// What a piece keeps of the one before it: as far as a match reaches.
inline constexpr std::size_t PIECEHISTORY = WINDOWHALF;
inline constexpr std::size_t PIECEREAD = WINDOWSIZE;  // asked for by each read
static_assert(PIECETHRESHOLD % PIECESIZE == 0, "the input before the decision fills whole pieces");

// The pieces read before the input is known to be longer than the
// threshold, and at least two, so that a piece's history is still there
// when the piece after it is read.
inline constexpr std::size_t LEASTSLOTS = PIECETHRESHOLD / PIECESIZE + 1;

// One piece: its history and bytes, and what became of them.
struct PieceSlot {
  // PIECEHISTORY, then PIECESIZE and room for one read more: a read asks
  // for a window's size whatever is left of the piece (a line-end
  // conversion needs room to expand into), and what it gives beyond the
  // piece begins the next one.
  std::unique_ptr<unsigned char[]> buffer;
  std::size_t historylen = 0;
  std::size_t datalen = 0;
  bool final = false;
  std::vector<unsigned char> out;  // the piece's deflate blocks
  std::uint32_t crc = 0;           // of its bytes
  std::uint16_t flags = 0;
  std::uint16_t attributes = 0;
  int failure = DEFLATE_OK;
  bool done = false;  // under the pool's lock while the pool has it

  unsigned char* data() { return buffer.get() + PIECEHISTORY; }
};

// Deflates one piece on st (and takes its CRC).
void packpiece(DeflateState& st, int level, PieceSlot& slot);

// Threads that deflate the pieces handed to them, each on its own
// compressor; only the thread that starts the pool calls its members.
class PiecePool {
 public:
  PiecePool() = default;
  PiecePool(const PiecePool&) = delete;
  PiecePool& operator=(const PiecePool&) = delete;
  ~PiecePool() { stop(); }

  // Up to workers threads at level; false when none could be started.
  bool start(int level, unsigned workers);
  unsigned size() const { return static_cast<unsigned>(threads_.size()); }
  void submit(PieceSlot& slot);
  bool isdone(PieceSlot& slot);
  // Waits until the pool is done with slot.
  void wait(PieceSlot& slot);
  // Lets the threads finish their pieces and end; what is still queued is
  // dropped.
  void stop();

 private:
  static void* threadmain(void* self);
  void work(DeflateState& deflate);

  int level_ = 6;
  std::vector<std::unique_ptr<DeflateState>> deflates_;
  std::vector<pthread_t> threads_;
  std::mutex lock_;
  std::condition_variable wakeworkers_;
  std::condition_variable wakeowner_;
  std::deque<PieceSlot*> queue_;
  std::size_t starting_ = 0;  // threads started, each takes a compressor
  bool stopping_ = false;
};

// What one compression of an input leaves with its caller, kept from run
// to run: the pieces' buffers (the first one stays allocated, the rest are
// given back after a long input) and how many workers to use.
struct PieceRun {
  std::vector<PieceSlot> slots;
  unsigned workers = 1;  // 1: the pieces are deflated in turn on the caller's compressor
  // Where the pool is announced while it runs, for a fatal error's
  // clean-up to stop it; may be null.
  PiecePool** running = nullptr;
};

// The result of deflatepieces.
struct PieceOutcome {
  std::uint64_t insize = 0;
  std::uint64_t outsize = 0;  // compressed bytes handed to the sink
  std::uint32_t crc = 0;
  bool inpieces = false;      // longer than the threshold
  bool nomemory = false;      // the buffers could not be had: nothing was written
  int failure = DEFLATE_OK;   // of the compressor
};

// Compresses everything st.input delivers into st.output at level: one
// stream (deflatestream, with st.canstore as set, so method may turn to 0)
// for an input of at most PIECETHRESHOLD bytes, else pieces, on the run's
// workers or on st. An input's size is size when that is known (not
// negative), else what it turns out to be: up to the threshold and a byte
// more are read before anything is compressed. The input's slid routine is
// told of every slide one stream would have made. flags, attributes and
// method as for deflatestream.
PieceOutcome deflatepieces(PieceRun& run, DeflateState& st, int level, std::int64_t size, std::uint16_t& flags,
                           std::uint16_t& attributes, int& method);

}  // namespace arvik
