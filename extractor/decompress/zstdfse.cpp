// FSE distributions and decoding tables. A distribution is a list of
// counts read forwards, least significant bit first, each in as few bits
// as the points still to hand out allow; a table spreads each symbol over
// as many states as its count in a fixed stride, and gives each state the
// bits and base that lead to the next one.
#include "extractor/decompress/zstdfse.h"

#include <cstring>

namespace ravlin {

namespace {

constexpr unsigned MIN_LOG = 5;

// Forward bits of a small description; bits beyond the data read as 0 and
// are caught by the final length check.
struct ForwardBits {
  std::span<const unsigned char> data;
  std::size_t pos = 0;  // in bits

  std::uint32_t peek(unsigned n) const {
    std::uint32_t v = 0;
    const std::size_t first = pos >> 3;
    if (first + 4 <= data.size()) {
      // Away from the end, as most reads are: the four bytes at once.
      const unsigned char* p = data.data() + first;
      v = p[0] | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[3]} << 24);
    } else {
      for (unsigned i = 0; i < 4; ++i)
        if (first + i < data.size()) v |= std::uint32_t{data[first + i]} << (8 * i);
    }
    return (v >> (pos & 7)) & ((1u << n) - 1);
  }
  void skip(unsigned n) { pos += n; }
  bool pastend() const { return (pos >> 3) > data.size(); }
};

}  // namespace

bool fsereaddistribution(std::span<const unsigned char> data, unsigned maxlog, unsigned maxsymbol,
                         FseDistribution& dist, std::size_t& used) {
  if (data.empty()) return false;
  ForwardBits in{data};
  const unsigned log = in.peek(4) + MIN_LOG;
  in.skip(4);
  if (log > maxlog) return false;
  int remaining = (1 << log) + 1;  // points still to hand out, plus one
  int threshold = 1 << log;
  unsigned width = log + 1;
  unsigned symbol = 0;
  unsigned nonzero = 0;
  while (remaining > 1) {
    if (symbol > maxsymbol || in.pastend()) return false;
    // Values below `small` fit in one bit fewer than the largest.
    const int small = 2 * threshold - 1 - remaining;
    const int field = static_cast<int>(in.peek(width));
    int value;
    if ((field & (threshold - 1)) < small) {
      value = field & (threshold - 1);
      in.skip(width - 1);
    } else {
      value = field;
      if (value >= threshold) value -= small;
      in.skip(width);
    }
    const int count = value - 1;
    dist.counts[symbol++] = static_cast<std::int16_t>(count);
    remaining -= count < 0 ? 1 : count;
    if (count != 0) ++nonzero;
    if (count == 0) {
      // Runs of further zero counts, two bits at a time.
      for (;;) {
        const unsigned repeat = in.peek(2);
        in.skip(2);
        if (symbol + repeat > maxsymbol + 1 || in.pastend()) return false;
        for (unsigned i = 0; i < repeat; ++i) dist.counts[symbol++] = 0;
        if (repeat != 3) break;
      }
    }
    while (remaining < threshold && threshold > 1) {
      --width;
      threshold >>= 1;
    }
  }
  if (remaining != 1 || nonzero < 2) return false;
  used = (in.pos + 7) >> 3;
  if (used > data.size()) return false;
  dist.log = log;
  dist.symbols = symbol;
  return true;
}

bool fsespread(const FseDistribution& dist, unsigned char* symbols) {
  if (dist.log > FSE_MAX_LOG) return false;
  const unsigned size = 1u << dist.log;
  // "Less than one" symbols take one state each from the top down.
  unsigned high = size - 1;
  for (unsigned s = 0; s < dist.symbols; ++s) {
    if (dist.counts[s] != -1) continue;
    if (high == 0) return false;
    symbols[high--] = static_cast<unsigned char>(s);
  }
  // The symbols in order, each as often as its count, written 8 at a time,
  // then dealt out in the stride: one loop over the states rather than one
  // per symbol, whose ends could not be predicted.
  unsigned char order[(1u << FSE_MAX_LOG) + 8];
  unsigned total = 0;
  for (unsigned s = 0; s < dist.symbols; ++s) {
    const int count = dist.counts[s];
    if (count <= 0) continue;
    if (total + static_cast<unsigned>(count) > high + 1) return false;
    const std::uint64_t eight = 0x0101010101010101u * s;
    for (int i = 0; i < count; i += 8) std::memcpy(order + total + i, &eight, 8);
    total += static_cast<unsigned>(count);
  }
  if (total != high + 1) return false;
  const unsigned step = (size >> 1) + (size >> 3) + 3;
  const unsigned mask = size - 1;
  unsigned pos = 0;
  for (unsigned i = 0; i < total; ++i) {
    symbols[pos] = order[i];
    do pos = (pos + step) & mask;
    while (pos > high);
  }
  return pos == 0;
}

bool fsebuild(const FseDistribution& dist, FseCell* cells) {
  unsigned char symbols[1u << FSE_MAX_LOG];
  if (!fsespread(dist, symbols)) return false;
  std::uint16_t next[FSE_MAX_SYMBOLS];
  fsecounters(dist, next);
  const unsigned size = 1u << dist.log;
  for (unsigned i = 0; i < size; ++i) {
    const unsigned s = symbols[i];
    const unsigned x = next[s]++;
    const unsigned bits = fsestatebits(dist.log, x);
    cells[i].symbol = static_cast<std::uint8_t>(s);
    cells[i].bits = static_cast<std::uint8_t>(bits);
    cells[i].nextbase = static_cast<std::uint16_t>((x << bits) - size);
  }
  return true;
}

}  // namespace ravlin
