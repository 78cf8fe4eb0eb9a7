// Explode: the imploding method (ZIP method 6), a 4 KiB or 8 KiB sliding
// dictionary whose literals, lengths and distances are coded with up to
// three Shannon-Fano codes sent at the start of the data. The stream has
// no end marker; decoding stops when the entry's size has been produced.
#include "extractor/decompress/explode.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "extractor/decompress/bitinput.h"
#include "extractor/decompress/huffman.h"

namespace ravlin {

namespace {

template <unsigned First, unsigned Step>
constexpr auto progression() {
  std::array<std::uint16_t, 64> t{};
  for (unsigned c = 0; c < 64; ++c) t[c] = static_cast<std::uint16_t>(First + Step * c);
  return t;
}

constexpr auto explodelen2 = progression<2, 1>();
constexpr auto explodelen3 = progression<3, 1>();
constexpr auto explodedist4k = progression<1, 64>();
constexpr auto explodedist8k = progression<1, 128>();
constexpr auto explodeextra = [] {
  std::array<std::uint16_t, 64> t{};
  t[63] = 8;
  return t;
}();

constexpr unsigned LITERALBITS = 9;
constexpr unsigned LENGTHBITS = 7;
// Longest match: 66 + 255.
constexpr unsigned MAXMATCH = 321;

// Bytes asked for beyond the end of the data after which decoding stops
// as invalid. A symbol looks at most six bytes ahead of the bits it uses,
// so a stream that ends where it should stays well inside this, and one
// cut short by a few bytes still gets the report of the bytes it needed;
// a stream whose declared size lies far beyond its data does not go on
// producing output from invented bits.
constexpr std::uint64_t OVERREADSLACK = 64;

// The next byte of the data, or -1 at its end.
int nextbyte(ByteSource& in) {
  if (in.avail == 0 && !in.more()) return -1;
  --in.avail;
  return *in.next++;
}

// The bit buffer. The end of the data reads as one bits, as many as are
// asked for; decoding goes on for a little while regardless and the final
// count of unused input shows the over-read.
struct Bits {
  explicit Bits(ByteSource& s) : in(s) {}

  void need(unsigned n) {
    if (count >= n) return;
    if (in.avail >= 8) {
      const unsigned char* p = in.next;
      refill64(buf, count, p);
      in.avail -= static_cast<std::size_t>(p - in.next);
      in.next = p;
      return;
    }
    while (count < n) {
      const int c = nextbyte(in);
      if (c < 0) ++overread;
      buf |= static_cast<std::uint64_t>(c < 0 ? 0xff : c) << count;
      count += 8;
    }
  }
  void drop(unsigned n) {
    buf >>= n;
    count -= n;
  }
  unsigned take(unsigned n) {
    need(n);
    const unsigned v = static_cast<unsigned>(buf & bitmask[n]);
    drop(n);
    return v;
  }

  ByteSource& in;
  std::uint64_t buf = 0;
  unsigned count = 0;
  std::uint64_t overread = 0;  // bytes asked for past the end of the data
};

// decodesymbol on the complemented buffer; false for an invalid code.
bool lookup(Bits& b, const DecodeTable* table, unsigned bits, DecodeEntry& e) {
  b.need(bits);
  e = table[~b.buf & bitmask[bits]];
  while (e.kind() > KIND_LITERAL) {
    if (e.kind() == KIND_INVALID) return false;
    b.drop(e.bits());
    const unsigned j = e.kind() - KIND_LITERAL;
    b.need(j);
    e = e.next()[~b.buf & bitmask[j]];
  }
  b.drop(e.bits());
  return true;
}

struct Window {
  explicit Window(ExplodeState& s) : st(s), win(s.window) {}
  void full() {
    st.sink->put(std::span<const unsigned char>(win, HISTORY_SIZE));
    w = 0;
    firstpass = false;
  }
  ExplodeState& st;
  unsigned char* const win;
  unsigned w = 0;
  bool firstpass = true;  // no full window handed over yet
};

// A match of len bytes starting at window position d, in chunks that stop
// at the window's end. Before the first full window, a source that lies
// where nothing has been written yet gives zero bytes.
void copymatch(Window& o, unsigned d, unsigned len) {
  while (len > 0) {
    d &= HISTORY_SIZE - 1;
    unsigned chunk = static_cast<unsigned>(HISTORY_SIZE) - std::max(d, o.w);
    if (chunk > len) chunk = len;
    len -= chunk;
    if (o.firstpass && d >= o.w) {
      std::memset(o.win + o.w, 0, chunk);
    } else if (o.w - d >= chunk) {
      std::memmove(o.win + o.w, o.win + d, chunk);
    } else {
      copyback(o.win + o.w, o.w - d, chunk);
    }
    o.w += chunk;
    d += chunk;
    if (o.w == HISTORY_SIZE) o.full();
  }
}

// The decoding loop; LiteralCode: literals are coded (else 8 raw bits);
// LowBits: 7 low distance bits for the 8K dictionary, 6 for the 4K.
template <bool LiteralCode, unsigned LowBits>
int explodevariant(ExplodeState& st, Bits& b, std::int64_t size, const DecodeTable* lit,
                   const DecodeTable* len, const DecodeTable* dist, unsigned litbits,
                   unsigned lenbits, unsigned distbits) {
  Window o(st);
  std::int64_t s = size;
  while (s > 0) {
    // One literal or one match takes at most 48 bits.
    b.need(48);
    if (b.overread > OVERREADSLACK) return EXPLODE_BADDATA;
    const bool literal = (b.buf & 1) != 0;
    b.drop(1);
    if (literal) {
      --s;
      unsigned char c;
      if constexpr (LiteralCode) {
        DecodeEntry e;
        if (!lookup(b, lit, litbits, e)) return EXPLODE_BADDATA;
        c = static_cast<unsigned char>(e.value());
      } else {
        c = static_cast<unsigned char>(b.take(8));
      }
      o.win[o.w++] = c;
      if (o.w == HISTORY_SIZE) o.full();
      continue;
    }
    const unsigned low = b.take(LowBits);
    DecodeEntry e;
    if (!lookup(b, dist, distbits, e)) return EXPLODE_BADDATA;
    const unsigned back = low + e.value();
    if (!lookup(b, len, lenbits, e)) return EXPLODE_BADDATA;
    unsigned n = e.value();
    if (e.kind() != 0) n += b.take(8);
    s -= n;
    if (back <= o.w && o.w + n < HISTORY_SIZE) {
      copyback(o.win + o.w, back, n);
      o.w += n;
    } else {
      copymatch(o, o.w - back, n);
    }
  }
  st.sink->put(std::span<const unsigned char>(o.win, o.w));
  static_assert(MAXMATCH <= HISTORY_SIZE);
  return EXPLODE_OK;
}

// Builds one code from its description; 0, or the result explode ends with.
int readcode(ByteSource& in, std::span<std::uint32_t> lengths, unsigned simplecount,
             std::span<const std::uint16_t> base, TableHolder& t, unsigned width) {
  // A table's failures are explode's results of the same numbers.
  static_assert(EXPLODE_BADDATA == TABLE_INCOMPLETE && EXPLODE_OVERSUBSCRIBED == TABLE_OVERSUBSCRIBED &&
                EXPLODE_NOMEMORY == TABLE_NOMEMORY);
  if (readlengths(in, lengths) != EXPLODE_OK) return EXPLODE_MALFORMED;
  t.bits = width;
  return buildtable(lengths, simplecount, base, explodeextra, t.table, t.bits);
}

// Reads the code descriptions, then runs the variant the flags choose; the
// tables live for this one call.
int explodeentry(ExplodeState& ex, bool literalcode, bool bigdict, unsigned distwidth,
                 std::int64_t size) {
  ByteSource& in = *ex.source;
  Bits b(in);
  TableHolder lit;
  TableHolder len;
  TableHolder dist;
  std::uint32_t lengths[256];
  int r;
  if (literalcode) {
    r = readcode(in, std::span<std::uint32_t>(lengths, 256), 256, {}, lit, LITERALBITS);
    if (r != EXPLODE_OK) return r;
  }
  r = readcode(in, std::span<std::uint32_t>(lengths, 64), 0,
               literalcode ? std::span<const std::uint16_t>(explodelen3)
                           : std::span<const std::uint16_t>(explodelen2),
               len, LENGTHBITS);
  if (r != EXPLODE_OK) return r;
  r = readcode(in, std::span<std::uint32_t>(lengths, 64), 0,
               bigdict ? std::span<const std::uint16_t>(explodedist8k)
                       : std::span<const std::uint16_t>(explodedist4k),
               dist, distwidth);
  if (r != EXPLODE_OK) return r;

  if (literalcode) {
    r = bigdict ? explodevariant<true, 7>(ex, b, size, lit.table, len.table, dist.table,
                                          lit.bits, len.bits, dist.bits)
                : explodevariant<true, 6>(ex, b, size, lit.table, len.table, dist.table,
                                          lit.bits, len.bits, dist.bits);
  } else {
    r = bigdict ? explodevariant<false, 7>(ex, b, size, nullptr, len.table, dist.table, 0,
                                           len.bits, dist.bits)
                : explodevariant<false, 6>(ex, b, size, nullptr, len.table, dist.table, 0,
                                           len.bits, dist.bits);
  }
  if (r != EXPLODE_OK) return r;

  // Requests past the end count against what is left.
  const std::int64_t left = static_cast<std::int64_t>(in.avail + in.unread + b.count / 8) -
                            static_cast<std::int64_t>(b.overread);
  if (left == 0) return EXPLODE_OK;
  ex.unused = left;
  return EXPLODE_UNUSED;
}

}  // namespace

int readlengths(ByteSource& in, std::span<std::uint32_t> lengths) {
  // A description cut short by the end of the data is malformed.
  const int first = nextbyte(in);
  if (first < 0) return EXPLODE_MALFORMED;
  const unsigned n = static_cast<unsigned>(first) + 1;
  std::size_t i = 0;
  for (unsigned k = 0; k < n; ++k) {
    const int c = nextbyte(in);
    if (c < 0) return EXPLODE_MALFORMED;
    const unsigned run = (static_cast<unsigned>(c) >> 4) + 1;
    const unsigned length = (static_cast<unsigned>(c) & 0xf) + 1;
    if (i + run > lengths.size()) return EXPLODE_MALFORMED;
    for (unsigned r = 0; r < run; ++r) lengths[i++] = length;
  }
  return i == lengths.size() ? EXPLODE_OK : EXPLODE_MALFORMED;
}

int explode(ExplodeState& ex, ByteSource& source, ByteSink& sink, std::uint16_t flags,
            std::uint64_t size) {
  const bool bigdict = (flags & IMPLODE_8K_DICTIONARY) != 0;
  const bool literalcode = (flags & IMPLODE_LITERAL_CODE) != 0;
  const std::uint64_t available = source.avail + source.unread;
  const unsigned distwidth = available > 200000 ? 8 : 7;
  ex.source = &source;
  ex.sink = &sink;
  const int r = explodeentry(ex, literalcode, bigdict, distwidth, static_cast<std::int64_t>(size));
  ex.source = nullptr;
  ex.sink = nullptr;
  return r;
}

}  // namespace ravlin
