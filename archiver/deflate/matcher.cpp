// The match finder. The two strategies keep their position, lookahead and
// rolling hash in locals and write them back to the state only around the
// calls that read or move them (loadwindow, recordsymbol, endblock).
//
// Searches compare eight bytes at a time and, at the higher levels, walk
// chains of strings that agree on four, seven or sixteen bytes instead of
// the three-byte hash chains, but they examine exactly the candidates the plain
// three-byte walk would take and so find the same matches: the output
// depends only on the input and the level.
#include "archiver/deflate/matcher.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>
#include <span>

#include "archiver/deflate/trees.h"
#include "common/records.h"

namespace arvik {

namespace {

struct LevelParams {
  unsigned goodlen;
  unsigned lazylen;
  unsigned nicelen;
  unsigned chainlimit;
  std::uint16_t flagbits;  // general-purpose flag bits 2-1 for method 8
};

// From this level on the searches are long enough to pay for keeping the
// four- and seven-byte chains (lazy strategy only: they rely on every
// position being inserted in order).
constexpr int FOURCHAINLEVEL = 6;
static_assert(FOURCHAINLEVEL > 3, "the quick strategy does not insert every position");
// And from this level on for the sixteen-byte chains: below it, they cost
// more to keep than they save.
constexpr int SIXTEENCHAINLEVEL = 8;
static_assert(SIXTEENCHAINLEVEL >= FOURCHAINLEVEL, "the sixteen-byte chains extend the four-byte ones");

constexpr LevelParams leveltable[10] = {
    {0, 0, 0, 0, 0},            // never used for deflate
    {4, 4, 8, 4, FLAG_DEFLATE_FAST},  // fastest
    {4, 5, 16, 8, FLAG_DEFLATE_FAST},
    {4, 6, 32, 32, 0},
    {4, 4, 16, 16, 0},          // the lazy strategy from here on
    {8, 16, 32, 32, 0},
    {8, 16, 128, 128, 0},
    {8, 32, 128, 256, 0},
    {32, 128, 258, 1024, FLAG_DEFLATE_MAX},
    {32, 258, 258, 4096, FLAG_DEFLATE_MAX},  // best
};

// Loads in memory order: the byte at the lowest address is the lowest.
inline std::uint64_t load64(const unsigned char* p) {
  std::uint64_t v;
  std::memcpy(&v, p, sizeof v);
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
  return v;
}

inline std::uint32_t load32(const unsigned char* p) {
  std::uint32_t v;
  std::memcpy(&v, p, sizeof v);
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap32(v);
  return v;
}

inline unsigned hash4(const unsigned char* p) { return (load32(p) * 2654435761u) >> (32 - HASH4BITS); }

// The first seven bytes of a word loaded at a string.
constexpr std::uint64_t SEVENBYTES = 0x00FFFFFFFFFFFFFFull;

// The multiplier's low byte is zero, so the word's top byte, the eighth of
// the string, drops out of the product: no mask needed.
inline unsigned hash7(const unsigned char* p) {
  constexpr std::uint64_t multiplier = 0x9E3779B97F4A7C15ull << 8;
  return static_cast<unsigned>((load64(p) * multiplier) >> (64 - HASH7BITS));
}

inline unsigned hash16(const unsigned char* p) {
  std::uint64_t h = load64(p) * 0x9E3779B97F4A7C15ull + load64(p + 8) * 0xC2B2AE3D27D4EB4Full;
  return static_cast<unsigned>(h >> (64 - HASH16BITS));
}

// Number of equal leading bytes, at most 258, eight at a time.
inline unsigned matchlength(const unsigned char* scan, const unsigned char* match) {
  for (unsigned i = 0; i < 256; i += 8) {
    std::uint64_t x = load64(scan + i) ^ load64(match + i);
    if (x != 0) return i + (static_cast<unsigned>(std::countr_zero(x)) >> 3);
  }
  std::uint64_t x = load64(scan + 256) ^ load64(match + 256);
  unsigned tail = x == 0 ? 2 : static_cast<unsigned>(std::countr_zero(x)) >> 3;
  return 256 + (tail < 2 ? tail : 2);
}

// A candidate can beat a match of length best only if it agrees with the
// string on bytes 0 to best; the four bytes ending at byte best are tested
// first, which turns most candidates away after one comparison.
struct EndTest {
  unsigned offset;
  std::uint32_t mask;
  std::uint32_t value;
  EndTest(const unsigned char* scan, unsigned best) {
    if (best >= 3) {
      offset = best - 3;
      mask = ~0u;
    } else {
      offset = 0;
      mask = (1u << (8 * (best + 1))) - 1;
    }
    value = load32(scan + offset) & mask;
  }
  bool passes(const unsigned char* match) const { return (load32(match + offset) & mask) == value; }
};

// The same once the best is at least three, as on the longer chains: no
// mask, which leaves the walks one more register.
struct LongEndTest {
  unsigned offset;
  std::uint32_t value;
  LongEndTest(const unsigned char* scan, unsigned best) : offset(best - 3), value(load32(scan + offset)) {}
  bool passes(const unsigned char* match) const { return load32(match + offset) == value; }
};

// The match lengths from which only the seven-byte chains are walked, and
// only the sixteen-byte ones. Seven, not eight: after a match of six,
// which is frequent in machine code, the lazy step's search then walks the
// strings that agree on seven bytes rather than all that agree on four.
constexpr unsigned SEVENBEST = 6;
constexpr unsigned SIXTEENBEST = 15;

// The search of the two-byte-at-a-time original, with the same result:
// the chain from candidate is walked newest first, for at most chain
// candidates above limit, and a candidate is taken when it is longer than
// the best so far. Once the best is at least 3, only strings that agree on
// their first four bytes can do better, and with FOUR the walk goes on along
// the four-byte chain instead, which holds those strings and few others; its
// ranks tell when the three-byte walk would have run out of candidates.
// From a match of six the seven-byte chains take over, and with SIXTEEN
// the sixteen-byte ones from a match of fifteen.
template <bool FOUR, bool SIXTEEN>
inline unsigned longestmatch(const MatcherState& m, unsigned candidate, unsigned curpos, unsigned prevlen,
                             unsigned nicelen, unsigned& matchpos) {
  const unsigned char* const window = m.deflatewindow;
  const std::uint16_t* const prev = m.chainprev;
  const unsigned char* const scan = window + curpos;
  const unsigned limit = curpos >= MATCHREACH ? curpos - MATCHREACH : 0;
  const unsigned chainmax = prevlen >= m.goodlen ? m.chainlimit >> 2 : m.chainlimit;
  unsigned chain = chainmax;
  unsigned best = prevlen;
  EndTest end(scan, best);
  unsigned walked = curpos;  // candidates from here up have been looked at
  if (!FOUR || best < MINMATCH) {
    for (;;) {
      const unsigned char* match = window + candidate;
      if (end.passes(match)) {
        unsigned len = matchlength(scan, match);
        if (len > best) {
          matchpos = candidate;
          best = len;
          if (best >= nicelen) return best;
          end = EndTest(scan, best);
          if (FOUR && best >= MINMATCH) {
            walked = candidate;
            break;
          }
        }
      }
      candidate = prev[candidate & (WINDOWHALF - 1)];
      if (candidate <= limit || --chain == 0) return best;
    }
  }
  if constexpr (FOUR) {
    constexpr unsigned mask = WINDOWHALF - 1;
    const FourLink* const links = m.links4;
    const std::uint16_t baserank = links[curpos & mask].rank;
    // Whether c is among the candidates the three-byte walk looks at; ranks
    // grow towards older strings, so once one is out, all older ones are.
    auto inreach = [&](unsigned c) {
      return static_cast<std::uint16_t>(baserank - links[c & mask].rank) <= chainmax;
    };
    // The first candidate may lie at the limit itself; later ones may not.
    const unsigned first = candidate;
    LongEndTest tail(scan, best);
    if (best < SEVENBEST) {
      const std::uint32_t scan4 = load32(scan);
      // A best candidate of four bytes or more is on the string's own
      // four-byte chain, which goes on from there.
      unsigned c = links[(best >= 4 ? walked : curpos) & mask].next;
      while (c >= walked) c = links[c & mask].next;
      for (; c > limit || c == first; c = links[c & mask].next) {
        const unsigned char* match = window + c;
        std::uint32_t x = load32(match) ^ scan4;
        if ((x & 0xFFFFFF) != 0) continue;  // not on this three-byte chain
        if (!inreach(c)) return best;
        if (x != 0 || !tail.passes(match)) continue;
        unsigned len = matchlength(scan, match);
        if (len > best) {
          matchpos = c;
          best = len;
          if (best >= nicelen) return best;
          tail = LongEndTest(scan, best);
          if (best >= SEVENBEST) {
            walked = c;
            break;
          }
        }
      }
      if (best < SEVENBEST) return best;
    }
    // Only strings that agree on seven bytes can beat a match of six, and
    // only those that agree on sixteen one of fifteen.
    const std::uint64_t scan7 = load64(scan);
    // What examining a candidate leads to.
    enum Verdict { GOON, STOP, REACHED };  // REACHED: the best is now at least bound
    auto examine = [&](unsigned c, unsigned bound) {
      const unsigned char* match = window + c;
      std::uint64_t x = (load64(match) ^ scan7) & SEVENBYTES;
      if ((x & 0xFFFFFF) != 0) return GOON;
      if (!inreach(c)) return STOP;
      if (x != 0 || !tail.passes(match)) return GOON;
      unsigned len = matchlength(scan, match);
      if (len > best) {
        matchpos = c;
        best = len;
        if (best >= nicelen) return STOP;
        tail = LongEndTest(scan, best);
        if (best >= bound) return REACHED;
      }
      return GOON;
    };
    // Walks one of the longer chains from the candidates below walked, the
    // last few strings first, which have not joined it yet; stops when the
    // match reaches bound, with walked at the last candidate examined.
    // Returns false when the search is over.
    auto walk = [&](const std::uint16_t* heads, const std::uint16_t* next, unsigned hash, unsigned delay,
                    unsigned bound) {
      const unsigned recent = curpos >= delay ? curpos - delay : 0;
      // The chains key on delay bytes; a best candidate that agrees on as
      // many and has joined is on the string's own chain, which goes on
      // from there.
      unsigned c;
      if (best >= delay && walked <= recent) {
        c = next[walked & mask];
      } else {
        for (c = std::min(walked, curpos) - 1; c > recent && (c > limit || c == first); --c) {
          Verdict v = examine(c, bound);
          if (v == GOON) continue;
          walked = c;
          return v == REACHED;
        }
        c = heads[hash];
        while (c >= walked) c = next[c & mask];
      }
      for (; c > limit || c == first; c = next[c & mask]) {
        Verdict v = examine(c, bound);
        if (v == GOON) continue;
        walked = c;
        return v == REACHED;
      }
      return false;
    };
    if constexpr (SIXTEEN) {
      if (best < SIXTEENBEST && !walk(m.head7, m.next7, hash7(scan), SEVENDELAY, SIXTEENBEST)) return best;
      walk(m.head16, m.next16, hash16(scan), SIXTEENDELAY, MAXMATCH + 1);
    } else {
      walk(m.head7, m.next7, hash7(scan), SEVENDELAY, MAXMATCH + 1);
    }
  }
  return best;
}

inline unsigned updatehash(unsigned hashval, unsigned byte) { return ((hashval << HASHSHIFT) ^ byte) & HASHMASK; }

// The hash of the three bytes at w: what the rolling hash holds when the
// string there is inserted.
inline unsigned hash3(const unsigned char* w) {
  return ((w[0] << (2 * HASHSHIFT)) ^ (w[1] << HASHSHIFT) ^ w[2]) & HASHMASK;
}

// Inserts the string at p into its hash chain; returns the chain's old head
// (0 for none), the candidate for p. With SETTLED, p is known to be far
// enough into the window for the delayed chains to take a string at once.
template <bool FOUR, bool SIXTEEN, bool SETTLED = false>
inline unsigned insertstring(MatcherState& m, unsigned& hashval, unsigned p) {
  hashval = updatehash(hashval, m.deflatewindow[p + 2]);
  unsigned head = m.hashhead[hashval];
  m.chainprev[p & (WINDOWHALF - 1)] = static_cast<std::uint16_t>(head);
  m.hashhead[hashval] = static_cast<std::uint16_t>(p);
  if constexpr (FOUR) {
    unsigned h4 = hash4(m.deflatewindow + p);
    FourLink& link = m.links4[p & (WINDOWHALF - 1)];
    link.next = m.head4[h4];
    // One more than the string before it on the same three-byte chain.
    link.rank = static_cast<std::uint16_t>(m.links4[head & (WINDOWHALF - 1)].rank + 1);
    m.head4[h4] = static_cast<std::uint16_t>(p);
    // The lazy strategy inserts every position in order, so the string
    // SEVENDELAY back is complete now and joins its seven-byte chain.
    if (SETTLED || p >= SEVENDELAY) {
      unsigned q = p - SEVENDELAY;
      unsigned h7 = hash7(m.deflatewindow + q);
      m.next7[q & (WINDOWHALF - 1)] = m.head7[h7];
      m.head7[h7] = static_cast<std::uint16_t>(q);
    }
    if (SIXTEEN && (SETTLED || p >= SIXTEENDELAY)) {
      unsigned q = p - SIXTEENDELAY;
      unsigned h16 = hash16(m.deflatewindow + q);
      m.next16[q & (WINDOWHALF - 1)] = m.head16[h16];
      m.head16[h16] = static_cast<std::uint16_t>(q);
    }
  }
  return head;
}

// Starts fetching the chain head of the string after p and the bytes it
// points at, which the next search will most likely need: the window and
// the hash table do not fit the first-level cache, and these loads are
// otherwise what each search waits for.
inline void prefetchnext(const MatcherState& m, unsigned hashval, unsigned p) {
  unsigned next = m.hashhead[updatehash(hashval, m.deflatewindow[p + 3])];
  __builtin_prefetch(m.deflatewindow + next);
}

// The same for the string at p, whose hash is not rolled up yet.
inline void prefetchhead(const MatcherState& m, unsigned p) {
  __builtin_prefetch(m.hashhead + hash3(m.deflatewindow + p));
}

inline std::uint64_t flushblock(DeflateState& st, bool last) {
  MatcherState& m = st.match;
  const unsigned char* bytes = m.blockbegin >= 0 ? m.deflatewindow + m.blockbegin : nullptr;
  auto count = static_cast<std::uint64_t>(static_cast<long>(m.curpos) - m.blockbegin);
  return endblock(st, bytes, count, last);
}

// Subtracts a half window from every chain position, dropping those that
// fall out of the window (0 is the empty marker): a position keeps its low
// 15 bits when its top bit is set and becomes 0 otherwise. Eight 16-bit
// lanes at a time (the compiler's generic vectors); lanes set in keep are
// not positions (ranks) and stay as they are.
static_assert(WINDOWHALF == 0x8000, "the slide keeps the low 15 bits of positions with the top bit set");
typedef std::uint16_t Lanes __attribute__((vector_size(16)));
void slidewords(void* table, std::size_t bytes, Lanes keep = Lanes{}) {
  auto* p = static_cast<unsigned char*>(table);
  const Lanes half = Lanes{} + 0x8000;
  for (std::size_t at = 0; at < bytes; at += sizeof(Lanes)) {
    Lanes x;
    std::memcpy(&x, p + at, sizeof x);
    Lanes inside = reinterpret_cast<Lanes>(x >= half);
    x &= (inside & ~half) | keep;
    std::memcpy(p + at, &x, sizeof x);
  }
}

void slidechains(std::uint16_t* table, unsigned count) { slidewords(table, count * sizeof *table); }

// Positions up to which clearing the heads by hashing the last file's
// strings again beats clearing the whole tables.
constexpr unsigned REHASHLIMIT = 8192;

// Leaves every hash head 0 again after a file (they start so). Unless the
// window slid, every head the file set holds one of its positions, hashed
// from window bytes that are still there, so hashing each position again
// finds them all; the heads of a small file cost far less this way than
// clearing the tables.
void clearheads(MatcherState& m) {
  const unsigned end = m.curpos + m.ahead + SEARCHAHEAD;
  if (m.slid || end > REHASHLIMIT) {
    std::memset(m.hashhead, 0, sizeof m.hashhead);
    if (m.fourchains) {
      std::memset(m.head4, 0, sizeof m.head4);
      std::memset(m.head7, 0, sizeof m.head7);
    }
    if (m.sixteenchains) std::memset(m.head16, 0, sizeof m.head16);
    return;
  }
  const unsigned char* w = m.deflatewindow;
  for (unsigned p = 0; p < end; ++p) m.hashhead[hash3(w + p)] = 0;
  if (!m.fourchains) return;
  for (unsigned p = 0; p < end; ++p) {
    m.head4[hash4(w + p)] = 0;
    m.head7[hash7(w + p)] = 0;
  }
  if (!m.sixteenchains) return;
  for (unsigned p = 0; p < end; ++p) m.head16[hash16(w + p)] = 0;
}

}  // namespace

int startmatcher(DeflateState& st, int level, std::uint16_t* flags) {
  if (level < 1 || level > 9) return st.failure = DEFLATE_BADLEVEL;
  MatcherState& m = st.match;
  clearheads(m);
  m.fourchains = level >= FOURCHAINLEVEL;
  m.sixteenchains = level >= SIXTEENCHAINLEVEL;
  m.slid = false;
  const LevelParams& p = leveltable[level];
  m.goodlen = p.goodlen;
  m.lazylen = p.lazylen;
  m.nicelen = p.nicelen;
  m.chainlimit = p.chainlimit;
  m.level = level;
  *flags = static_cast<std::uint16_t>(*flags | p.flagbits);
  m.curpos = 0;
  m.blockbegin = 0;
  m.matchpos = 0;
  m.prevlen = MINMATCH - 1;
  m.hashval = 0;
  long n = st.input.read(st.input, std::span<unsigned char>(m.deflatewindow, WINDOWSIZE));
  if (n <= 0) {
    m.inputdone = true;
    m.ahead = 0;
    return DEFLATE_OK;
  }
  m.ahead = static_cast<unsigned>(n);
  m.inputdone = false;
  if (m.ahead < SEARCHAHEAD) loadwindow(st);
  m.hashval = updatehash(updatehash(0, m.deflatewindow[0]), m.deflatewindow[1]);
  return DEFLATE_OK;
}

namespace {

// The strings of the history's positions joined to the chains the level's
// strategy keeps, in order, as its loop would have inserted them.
template <bool FOUR, bool SIXTEEN>
void presetchains(MatcherState& m, unsigned count) {
  unsigned hashval = updatehash(updatehash(0, m.deflatewindow[0]), m.deflatewindow[1]);
  for (unsigned p = 0; p < count; ++p) insertstring<FOUR, SIXTEEN>(m, hashval, p);
  m.hashval = hashval;
}

long readnothing(DeflateInput&, std::span<unsigned char>) { return 0; }

}  // namespace

int startmatcherafter(DeflateState& st, int level, std::uint16_t* flags,
                      std::span<const unsigned char> history) {
  // The level's settings and cleared heads, with an input that is empty.
  const DeflateInput input = st.input;
  st.input = DeflateInput{readnothing, nullptr, nullptr};
  const int started = startmatcher(st, level, flags);
  st.input = input;
  if (started != DEFLATE_OK) return started;
  MatcherState& m = st.match;
  const auto kept = static_cast<unsigned>(std::min<std::size_t>(history.size(), WINDOWHALF));
  std::memcpy(m.deflatewindow, history.data() + history.size() - kept, kept);
  m.curpos = kept;
  m.blockbegin = kept;
  long n = st.input.read(st.input, std::span<unsigned char>(m.deflatewindow + kept, WINDOWSIZE - kept));
  m.ahead = n > 0 ? static_cast<unsigned>(n) : 0;
  m.inputdone = n <= 0;
  if (!m.inputdone && m.ahead < SEARCHAHEAD) loadwindow(st);
  // Whatever an earlier run left behind the input would otherwise be
  // hashed and compared at its end.
  if (m.inputdone) {
    const unsigned end = m.curpos + m.ahead;
    std::memset(m.deflatewindow + end, 0, sizeof m.deflatewindow - end);
  }
  if (m.sixteenchains) {
    presetchains<true, true>(m, kept);
  } else if (m.fourchains) {
    presetchains<true, false>(m, kept);
  } else {
    presetchains<false, false>(m, kept);
  }
  return DEFLATE_OK;
}

void loadwindow(DeflateState& st) {
  MatcherState& m = st.match;
  while (m.ahead < SEARCHAHEAD && !m.inputdone) {
    unsigned free = WINDOWSIZE - m.ahead - m.curpos;
    if (m.curpos >= WINDOWHALF + MATCHREACH) {
      std::memcpy(m.deflatewindow, m.deflatewindow + WINDOWHALF, WINDOWHALF);
      m.matchpos -= WINDOWHALF;
      m.curpos -= WINDOWHALF;
      m.blockbegin -= WINDOWHALF;
      m.slid = true;
      slidechains(m.hashhead, HASHSIZE);
      slidechains(m.chainprev, WINDOWHALF);
      if (m.fourchains) {
        slidechains(m.head4, HASH4SIZE);
        slidechains(m.head7, HASH7SIZE);
        slidechains(m.next7, WINDOWHALF);
        static_assert(sizeof(FourLink) == 4 && offsetof(FourLink, next) == 0);
        // Ranks are relative and stay.
        slidewords(m.links4, sizeof m.links4, Lanes{0, 0xFFFF, 0, 0xFFFF, 0, 0xFFFF, 0, 0xFFFF});
      }
      if (m.sixteenchains) {
        slidechains(m.head16, HASH16SIZE);
        slidechains(m.next16, WINDOWHALF);
      }
      free += WINDOWHALF;
      if (st.input.slid != nullptr) st.input.slid(st.input);
    }
    long n = st.input.read(st.input, std::span<unsigned char>(m.deflatewindow + m.curpos + m.ahead, free));
    if (n <= 0) {
      m.inputdone = true;
    } else {
      m.ahead += static_cast<unsigned>(n);
    }
  }
}

unsigned findmatch(DeflateState& st, unsigned candidate) {
  MatcherState& m = st.match;
  // The four-byte chains are complete only while a full match is ahead.
  if (m.sixteenchains && m.ahead >= SEARCHAHEAD)
    return longestmatch<true, true>(m, candidate, m.curpos, m.prevlen, m.nicelen, m.matchpos);
  if (m.fourchains && m.ahead >= SEARCHAHEAD)
    return longestmatch<true, false>(m, candidate, m.curpos, m.prevlen, m.nicelen, m.matchpos);
  return longestmatch<false, false>(m, candidate, m.curpos, m.prevlen, m.nicelen, m.matchpos);
}

namespace {

// The loops keep the window positions in locals; loadwindow works on the
// state (and may slide the window), so they go through it and come back.
inline void refill(DeflateState& st, unsigned& curpos, unsigned& ahead, unsigned& matchpos) {
  MatcherState& m = st.match;
  m.curpos = curpos;
  m.ahead = ahead;
  m.matchpos = matchpos;
  loadwindow(st);
  curpos = m.curpos;
  ahead = m.ahead;
  matchpos = m.matchpos;
}

template <bool FOUR>
std::uint64_t quickloop(DeflateState& st) {
  MatcherState& m = st.match;
  const unsigned char* const window = m.deflatewindow;
  m.prevlen = MINMATCH - 1;
  unsigned curpos = m.curpos;
  unsigned ahead = m.ahead;
  unsigned hashval = m.hashval;
  unsigned matchpos = m.matchpos;
  unsigned candidate = 0;
  unsigned length = 0;
  while (ahead > 0) {
    if (ahead > 2) {
      candidate = insertstring<FOUR, false>(m, hashval, curpos);
      prefetchnext(m, hashval, curpos);
    }
    if (candidate != 0 && curpos - candidate <= MATCHREACH) {
      if (m.nicelen > ahead) m.nicelen = ahead;
      length = FOUR && ahead >= SEARCHAHEAD
                   ? longestmatch<true, false>(m, candidate, curpos, MINMATCH - 1, m.nicelen, matchpos)
                   : longestmatch<false, false>(m, candidate, curpos, MINMATCH - 1, m.nicelen, matchpos);
      if (length > ahead) length = ahead;
    }
    bool flush;
    m.curpos = curpos;
    if (length >= MINMATCH) {
      prefetchhead(m, curpos + length);
      flush = recordsymbol(st, curpos - matchpos, length - MINMATCH);
      ahead -= length;
      if (length <= m.lazylen && ahead >= MINMATCH) {
        for (unsigned k = 1; k < length; ++k) insertstring<FOUR, false>(m, hashval, curpos + k);
        curpos += length;
      } else {
        curpos += length;
        hashval = updatehash(window[curpos], window[curpos + 1]);
      }
      length = 0;
    } else {
      flush = recordsymbol(st, 0, window[curpos]);
      --ahead;
      ++curpos;
    }
    if (flush) {
      m.curpos = curpos;
      flushblock(st, false);
      m.blockbegin = curpos;
    }
    if (ahead < SEARCHAHEAD) refill(st, curpos, ahead, matchpos);
  }
  m.curpos = curpos;
  m.ahead = ahead;
  m.hashval = hashval;
  m.matchpos = matchpos;
  return flushblock(st, true);
}

template <bool FOUR, bool SIXTEEN>
std::uint64_t lazyloop(DeflateState& st) {
  MatcherState& m = st.match;
  const unsigned char* const window = m.deflatewindow;
  unsigned curpos = m.curpos;
  unsigned ahead = m.ahead;
  unsigned hashval = m.hashval;
  unsigned matchpos = m.matchpos;
  unsigned candidate = 0;
  bool pending = false;  // the literal at curpos - 1 still waits
  unsigned length = MINMATCH - 1;
  while (ahead > 0) {
    if (ahead > 2) {
      candidate = insertstring<FOUR, SIXTEEN>(m, hashval, curpos);
      prefetchnext(m, hashval, curpos);
    }
    const unsigned prevlen = length;
    const unsigned prevmatch = matchpos;
    length = MINMATCH - 1;
    if (candidate != 0 && prevlen < m.lazylen && curpos - candidate <= MATCHREACH) {
      if (m.nicelen > ahead) m.nicelen = ahead;
      length = FOUR && ahead >= SEARCHAHEAD
                   ? longestmatch<true, SIXTEEN>(m, candidate, curpos, prevlen, m.nicelen, matchpos)
                   : longestmatch<false, false>(m, candidate, curpos, prevlen, m.nicelen, matchpos);
      if (length > ahead) length = ahead;
      // Three bytes that far back cost more as a match than as literals.
      if (length == MINMATCH && curpos - matchpos > SHORTMATCHREACH) length = MINMATCH - 1;
    }
    if (prevlen >= MINMATCH && length <= prevlen) {
      const unsigned last = curpos + ahead - MINMATCH;
      m.curpos = curpos;
      bool flush = recordsymbol(st, curpos - 1 - prevmatch, prevlen - MINMATCH);
      ahead -= prevlen - 1;
      // The strings inside the match, but none whose three bytes run past
      // the input.
      const unsigned inside = std::min(curpos + prevlen - 2, last);
      static_assert(SIXTEENDELAY >= SEVENDELAY);
      if (curpos >= SIXTEENDELAY) {
        for (unsigned p = curpos + 1; p <= inside; ++p) insertstring<FOUR, SIXTEEN, true>(m, hashval, p);
      } else {
        for (unsigned p = curpos + 1; p <= inside; ++p) insertstring<FOUR, SIXTEEN>(m, hashval, p);
      }
      curpos += prevlen - 1;
      pending = false;
      length = MINMATCH - 1;
      if (flush) {
        m.curpos = curpos;
        flushblock(st, false);
        m.blockbegin = curpos;
      }
    } else if (pending) {
      m.curpos = curpos;
      if (recordsymbol(st, 0, window[curpos - 1])) {
        flushblock(st, false);
        m.blockbegin = curpos;
      }
      ++curpos;
      --ahead;
    } else {
      pending = true;
      ++curpos;
      --ahead;
    }
    if (ahead < SEARCHAHEAD) refill(st, curpos, ahead, matchpos);
  }
  m.curpos = curpos;
  m.ahead = ahead;
  m.hashval = hashval;
  m.matchpos = matchpos;
  m.prevlen = length;
  if (pending) recordsymbol(st, 0, window[curpos - 1]);
  return flushblock(st, true);
}

}  // namespace

// The quick strategy skips the strings inside long matches, so the delayed
// seven- and sixteen-byte chains would miss strings: it keeps only the
// three-byte ones.
std::uint64_t quickdeflate(DeflateState& st) { return quickloop<false>(st); }

std::uint64_t lazydeflate(DeflateState& st) {
  if (st.match.sixteenchains) return lazyloop<true, true>(st);
  return st.match.fourchains ? lazyloop<true, false>(st) : lazyloop<false, false>(st);
}

std::uint64_t deflate(DeflateState& st) {
  return st.match.level <= 3 ? quickdeflate(st) : lazydeflate(st);
}

}  // namespace arvik
