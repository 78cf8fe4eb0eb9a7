// Pieces of one long input: read in turn by the caller, deflated by the
// pool's threads (or by the caller alone), written in order as they are
// done, with the pieces in flight bounded by the slots there are.
#include "archiver/workers/pieces.h"

#include <algorithm>
#include <csignal>
#include <cstring>
#include <new>

#include "archiver/deflate/deflate.h"
#include "common/crc32.h"
#include "common/stopsignals.h"

namespace arvik {

namespace {

// Pieces in flight per worker: one being deflated and one read ahead.
constexpr std::size_t slotsperworker = 2;
constexpr std::size_t mostslots = 34;

// Reads from memory: the bytes of a run of slots, in order.
struct SlotReader {
  std::span<PieceSlot> slots;
  std::size_t index = 0;
  std::size_t offset = 0;
  const unsigned char* bytes = nullptr;  // a single piece's bytes instead
  std::size_t length = 0;
  DeflateInput* outer = nullptr;  // told of the window's slides
};

long readslots(DeflateInput& input, std::span<unsigned char> buffer) {
  auto& r = *static_cast<SlotReader*>(input.context);
  std::size_t given = 0;
  while (given < buffer.size() && r.index < r.slots.size()) {
    PieceSlot& s = r.slots[r.index];
    std::size_t n = std::min(buffer.size() - given, s.datalen - r.offset);
    std::memcpy(buffer.data() + given, s.data() + r.offset, n);
    given += n;
    r.offset += n;
    if (r.offset == s.datalen) {
      ++r.index;
      r.offset = 0;
    }
  }
  return static_cast<long>(given);
}

long readpiece(DeflateInput& input, std::span<unsigned char> buffer) {
  auto& r = *static_cast<SlotReader*>(input.context);
  std::size_t n = std::min(buffer.size(), r.length - r.offset);
  std::memcpy(buffer.data(), r.bytes + r.offset, n);
  r.offset += n;
  return static_cast<long>(n);
}

void passslide(DeflateInput& input) {
  DeflateInput& outer = *static_cast<SlotReader*>(input.context)->outer;
  outer.slid(outer);
}

void tovector(ByteSink& sink, std::span<const unsigned char> data) {
  auto& out = *static_cast<std::vector<unsigned char>*>(sink.context);
  out.insert(out.end(), data.begin(), data.end());
}

// One read into a slot that holds less than a piece; false once the input
// has ended (a read error ends it too: the caller's reader has noted it).
// Reads ask for a window's size, as one stream's reads do, so that a piece
// is handed on as soon as the next one has begun; what a read gives beyond
// the piece goes on to the next (beginslot).
bool readstep(DeflateInput& input, PieceSlot& s) {
  long n = input.read(input, std::span<unsigned char>(s.data() + s.datalen, PIECEREAD));
  if (n <= 0) return false;
  s.datalen += static_cast<std::size_t>(n);
  return true;
}

// Begins the piece in next after the one in before (null for the first),
// with the bytes that went past the end of before.
void beginslot(PieceSlot* before, PieceSlot& next) {
  next.datalen = 0;
  if (before == nullptr || before->datalen <= PIECESIZE) return;
  next.datalen = before->datalen - PIECESIZE;
  std::memcpy(next.data(), before->data() + PIECESIZE, next.datalen);
  before->datalen = PIECESIZE;
}

bool allocateslots(PieceRun& run, std::size_t count) {
  if (run.slots.size() < count) run.slots.resize(count);
  for (std::size_t i = 0; i < count; ++i) {
    PieceSlot& s = run.slots[i];
    if (!s.buffer) s.buffer.reset(new (std::nothrow) unsigned char[PIECEHISTORY + PIECESIZE + PIECEREAD]);
    if (!s.buffer) return false;
  }
  return true;
}

// The slides of the window one stream of size bytes makes: the first once
// the window's 64 KiB are full, then one for every half window more.
std::uint64_t onestreamslides(std::uint64_t size) {
  return size < WINDOWSIZE ? 0 : (size - WINDOWSIZE) / WINDOWHALF + 1;
}

// Reads through the caller's input, taking the CRC of what it gives.
struct CrcReader {
  DeflateInput* outer = nullptr;
  std::uint32_t crc = 0;
  std::uint64_t size = 0;
};

long readwithcrc(DeflateInput& input, std::span<unsigned char> buffer) {
  auto& r = *static_cast<CrcReader*>(input.context);
  long n = r.outer->read(*r.outer, buffer);
  if (n <= 0) return n;
  r.crc = crcupdate(r.crc, buffer.first(static_cast<std::size_t>(n)));
  r.size += static_cast<std::uint64_t>(n);
  return n;
}

void passslidewithcrc(DeflateInput& input) {
  DeflateInput& outer = *static_cast<CrcReader*>(input.context)->outer;
  outer.slid(outer);
}

// An input known to be short: one stream, read as it is compressed, as it
// always was.
void streamed(DeflateState& st, int level, std::uint16_t& flags, std::uint16_t& attributes, int& method,
              PieceOutcome& result) {
  DeflateInput outer = st.input;
  CrcReader reader;
  reader.outer = &outer;
  st.input = DeflateInput{readwithcrc, outer.slid != nullptr ? passslidewithcrc : nullptr, &reader};
  result.outsize = deflatestream(st, level, flags, attributes, method);
  result.failure = st.failure;
  result.crc = reader.crc;
  result.insize = reader.size;
  st.input = outer;
}

// Standard input no longer than the threshold: one stream from the slots.
void onestream(DeflateState& st, std::span<PieceSlot> filled, int level, std::uint16_t& flags,
               std::uint16_t& attributes, int& method, PieceOutcome& result) {
  for (PieceSlot& s : filled) {
    result.crc = crcupdate(result.crc, std::span<const unsigned char>(s.data(), s.datalen));
    result.insize += s.datalen;
  }
  DeflateInput outer = st.input;
  SlotReader reader;
  reader.slots = filled;
  reader.outer = &outer;
  st.input = DeflateInput{readslots, outer.slid != nullptr ? passslide : nullptr, &reader};
  result.outsize = deflatestream(st, level, flags, attributes, method);
  result.failure = st.failure;
  st.input = outer;
}

// Hands the pieces to the pool, or deflates them in turn, and writes them
// out in order.
class PieceWriter {
 public:
  PieceWriter(DeflateState& st, int level, PiecePool* pool, PieceOutcome& result)
      : st_(st), level_(level), pool_(pool), result_(result) {}

  void submit(PieceSlot& s) {
    if (pool_ != nullptr) {
      pool_->submit(s);
    } else {
      packpiece(st_, level_, s);
      s.done = true;
    }
  }

  bool isdone(PieceSlot& s) { return pool_ == nullptr || pool_->isdone(s); }

  void writeout(PieceSlot& s, bool first, std::uint16_t& flags, std::uint16_t& attributes) {
    if (pool_ != nullptr) pool_->wait(s);
    if (!s.out.empty()) st_.output.put(std::span<const unsigned char>(s.out.data(), s.out.size()));
    result_.outsize += s.out.size();
    result_.crc = crccombine(result_.crc, s.crc, s.datalen);
    result_.insize += s.datalen;
    if (result_.failure == DEFLATE_OK) result_.failure = s.failure;
    flags = static_cast<std::uint16_t>(flags | s.flags);
    // The text guess is the first block's, as in one stream.
    if (first && attributes == TEXT_UNGUESSED) attributes = s.attributes;
    s.out.clear();
    // The slides one stream would have shown so far: all of them once the
    // last piece is out.
    if (st_.input.slid == nullptr) return;
    for (std::uint64_t due = onestreamslides(result_.insize); shown_ < due; ++shown_) st_.input.slid(st_.input);
  }

 private:
  DeflateState& st_;
  int level_;
  PiecePool* pool_;
  PieceOutcome& result_;
  std::uint64_t shown_ = 0;
};

// Announces the pool for the clean-up of a fatal error while it runs.
class Announced {
 public:
  Announced(PiecePool** where, PiecePool* pool) : where_(where) {
    if (where_ != nullptr) *where_ = pool;
  }
  Announced(const Announced&) = delete;
  Announced& operator=(const Announced&) = delete;
  ~Announced() {
    if (where_ != nullptr) *where_ = nullptr;
  }

 private:
  PiecePool** where_;
};

// The input beyond the threshold, piece by piece: a piece waits in its
// slot until the piece after it has begun (or the input has ended, and it
// is the final one), goes to the workers with the end of the piece before
// as its history, and is written out, oldest first, once it is done. read
// pieces have begun, the newest perhaps not filled yet.
void inpieces(PieceRun& run, DeflateState& st, int level, std::size_t slots, std::size_t read, bool ended,
              PiecePool* pool, std::uint16_t& flags, std::uint16_t& attributes, PieceOutcome& result) {
  PieceWriter writer(st, level, pool, result);
  auto slot = [&](std::size_t piece) -> PieceSlot& { return run.slots[piece % slots]; };
  std::size_t submitted = 0;
  std::size_t written = 0;
  auto submitupto = [&](std::size_t limit) {
    for (; submitted < limit; ++submitted) {
      PieceSlot& s = slot(submitted);
      s.historylen = 0;
      if (submitted > 0) {
        PieceSlot& before = slot(submitted - 1);
        s.historylen = std::min(PIECEHISTORY, before.datalen);
        std::memcpy(s.data() - s.historylen, before.data() + before.datalen - s.historylen, s.historylen);
      }
      s.final = ended && submitted + 1 == read;
      writer.submit(s);
    }
  };
  auto writeoldest = [&] {
    writer.writeout(slot(written), written == 0, flags, attributes);
    ++written;
  };
  // A new piece, in the oldest piece's slot once every slot is taken.
  auto begin = [&] {
    if (read - written == slots) {
      submitupto(read - 1);
      writeoldest();
    }
    beginslot(read > 0 ? &slot(read - 1) : nullptr, slot(read));
    ++read;
  };
  for (;;) {
    if (read > 0 && slot(read - 1).datalen > PIECESIZE) {
      begin();
      continue;
    }
    submitupto(ended ? read : read - 1);
    while (written < submitted && writer.isdone(slot(written))) writeoldest();
    if (ended) break;
    if (read == 0 || slot(read - 1).datalen == PIECESIZE) begin();
    ended = !readstep(st.input, slot(read - 1));
    if (ended && slot(read - 1).datalen == 0) --read;
  }
  while (written < read) writeoldest();
}

}  // namespace

void packpiece(DeflateState& st, int level, PieceSlot& s) {
  // The caller's compressor keeps its own ends for what follows the piece.
  const DeflateInput input = st.input;
  const ByteSink output = st.output;
  auto canstore = st.canstore;
  SlotReader reader;
  reader.bytes = s.data();
  reader.length = s.datalen;
  st.input = DeflateInput{readpiece, nullptr, &reader};
  st.output = ByteSink{tovector, &s.out};
  s.out.clear();
  s.flags = 0;
  s.attributes = TEXT_UNGUESSED;
  deflatepiece(st, level, std::span<const unsigned char>(s.data() - s.historylen, s.historylen), s.final, s.flags,
               s.attributes);
  s.failure = st.failure;
  s.crc = crcupdate(0, std::span<const unsigned char>(s.data(), s.datalen));
  st.input = input;
  st.output = output;
  st.canstore = canstore;
}

bool PiecePool::start(int level, unsigned workers) {
  level_ = level;
  stopping_ = false;
  // The threads never take an interrupt: the run's thread undoes the run.
  const StopSignalsHeld held;
  deflates_.reserve(workers);
  threads_.reserve(workers);
  for (unsigned i = 0; i < workers; ++i) {
    std::unique_ptr<DeflateState> d(new (std::nothrow) DeflateState);
    if (!d) break;
    deflates_.push_back(std::move(d));
    pthread_t thread;
    if (pthread_create(&thread, nullptr, threadmain, this) != 0) {
      deflates_.pop_back();
      break;
    }
    threads_.push_back(thread);
  }
  return !threads_.empty();
}

void* PiecePool::threadmain(void* self) {
  auto* pool = static_cast<PiecePool*>(self);
  DeflateState* d;
  {
    std::lock_guard<std::mutex> hold(pool->lock_);
    d = pool->deflates_[pool->starting_++].get();
  }
  pool->work(*d);
  return nullptr;
}

void PiecePool::work(DeflateState& deflate) {
  std::unique_lock<std::mutex> hold(lock_);
  for (;;) {
    wakeworkers_.wait(hold, [&] { return stopping_ || !queue_.empty(); });
    if (stopping_) return;
    PieceSlot& s = *queue_.front();
    queue_.pop_front();
    hold.unlock();
    packpiece(deflate, level_, s);
    hold.lock();
    s.done = true;
    wakeowner_.notify_one();
  }
}

void PiecePool::submit(PieceSlot& slot) {
  {
    std::lock_guard<std::mutex> hold(lock_);
    slot.done = false;
    queue_.push_back(&slot);
  }
  wakeworkers_.notify_one();
}

void PiecePool::wait(PieceSlot& slot) {
  std::unique_lock<std::mutex> hold(lock_);
  wakeowner_.wait(hold, [&] { return slot.done; });
}

bool PiecePool::isdone(PieceSlot& slot) {
  std::lock_guard<std::mutex> hold(lock_);
  return slot.done;
}

void PiecePool::stop() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    stopping_ = true;
    queue_.clear();
  }
  wakeworkers_.notify_all();
  for (pthread_t thread : threads_) pthread_join(thread, nullptr);
  threads_.clear();
  deflates_.clear();
  starting_ = 0;
}

PieceOutcome deflatepieces(PieceRun& run, DeflateState& st, int level, std::int64_t size, std::uint16_t& flags,
                           std::uint16_t& attributes, int& method) {
  PieceOutcome result;
  if (size >= 0 && static_cast<std::uint64_t>(size) <= PIECETHRESHOLD) {
    streamed(st, level, flags, attributes, method, result);
    return result;
  }
  // Up to the threshold and one byte more, in the slots the decision needs.
  if (!allocateslots(run, LEASTSLOTS)) {
    result.nomemory = true;
    return result;
  }
  std::size_t read = 0;  // slots begun
  bool ended = false;
  std::uint64_t total = 0;
  while (!ended && total <= PIECETHRESHOLD) {
    if (read == 0 || run.slots[read - 1].datalen >= PIECESIZE) {
      beginslot(read > 0 ? &run.slots[read - 1] : nullptr, run.slots[read]);
      ++read;
    }
    PieceSlot& s = run.slots[read - 1];
    const std::size_t before = s.datalen;
    ended = !readstep(st.input, s);
    total += s.datalen - before;
  }
  if (read > 0 && run.slots[read - 1].datalen == 0) --read;
  // A file found empty after all gets the stream of no bytes.
  if (read == 0 || (size < 0 && total <= PIECETHRESHOLD)) {
    onestream(st, std::span<PieceSlot>(run.slots.data(), read), level, flags, attributes, method, result);
    return result;
  }
  result.inpieces = true;
  PiecePool pool;
  PiecePool* workers = nullptr;
  if (run.workers > 1 && pool.start(level, run.workers)) workers = &pool;
  std::size_t slots = workers != nullptr
                          ? std::clamp<std::size_t>(slotsperworker * workers->size() + 2, LEASTSLOTS, mostslots)
                          : LEASTSLOTS;
  if (!allocateslots(run, slots)) slots = LEASTSLOTS;
  {
    Announced announced(run.running, workers);
    inpieces(run, st, level, slots, read, ended, workers, flags, attributes, result);
    pool.stop();
  }
  // A long input's buffers go back; the first stays for the next input.
  run.slots.resize(1);
  run.slots.front().out.shrink_to_fit();
  return result;
}

}  // namespace arvik
