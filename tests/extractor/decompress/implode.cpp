/*
 * Compresses bytes into a stream made of run-packed code lengths followed by one bit string of
 * literals and back-references. implode first builds its prefix codes and writes their lengths
 * through describe, then searches greedily through chains of earlier positions that share a
 * two-byte key. One seeded generator drives both the shuffling of code lengths and the choice of
 * literals, so the order of its draws decides the output.
 */
#include "implode.h"

#include <algorithm>
#include <random>
#include <unordered_map>

#include "harness.h"

namespace decomptest {

namespace {

// Complete codes: every symbol 8 (256) or 6 (64) bits, or uneven ones.
std::vector<unsigned> lengthsfor(unsigned count, bool skewed, std::mt19937& rng) {
  std::vector<unsigned> l;
  if (!skewed) {
    l.assign(count, count == 256 ? 8 : 6);
    return l;
  }
  if (count == 256) {
    l = {2, 2, 3, 3, 9, 9, 9, 9};  // 1/2 + 1/4 + 8/512, the rest at 10 bits
    l.resize(256, 10);
  } else {
    l = {1, 2, 3, 4, 5, 6};  // 63/64, the rest: 6 at 11 bits, 52 at 12
    // Six codes at 11 bits fill 12/4096 and 52 at 12 bits fill 52/4096, together the missing 1/64.
    l.resize(12, 11);
    l.resize(64, 12);
  }
  std::shuffle(l.begin(), l.end(), rng);
  return l;
}

struct Code {
  std::vector<unsigned> lengths;
  std::vector<std::uint32_t> codes;
  // Explode reads codes from the complemented bit buffer.
  void put(BitWriter& w, unsigned symbol) const {
    const unsigned n = lengths[symbol];
    // The mask keeps the complement to n bits: code 01 of length 2 goes out as 10.
    w.code(~codes[symbol] & ((1u << n) - 1), n);
  }
};

Code makecode(unsigned count, bool skewed, std::mt19937& rng) {
  Code c;
  c.lengths = lengthsfor(count, skewed, rng);
  c.codes = canonicalcodes(c.lengths);
  return c;
}

}  // namespace

std::string describe(const std::vector<unsigned>& lengths) {
  std::string runs;
  for (std::size_t i = 0; i < lengths.size();) {
    std::size_t j = i;
    while (j < lengths.size() && j - i < 16 && lengths[j] == lengths[i]) ++j;
    // High nibble is the run length less one, low nibble the code length less one: 64 lengths of 6
    // give four bytes 0xF5 after a count byte of 3.
    runs += static_cast<char>(((j - i - 1) << 4) | (lengths[i] - 1));
    i = j;
  }
  return static_cast<char>(runs.size() - 1) + runs;
}

std::string implode(std::string_view data, const ImplodeOptions& o) {
  std::mt19937 rng(o.seed);
  // Built even when literals are raw, so the draws left for the other two codes don't depend on
  // literalcode.
  const Code lit = makecode(256, o.skewed, rng);
  const Code len = makecode(64, o.skewed, rng);
  const Code dist = makecode(64, o.skewed, rng);

  std::string out;
  if (o.literalcode) out += describe(lit.lengths);
  out += describe(len.lengths);
  out += describe(dist.lengths);

  const unsigned lowbits = o.bigdict ? 7 : 6;
  const std::size_t dictsize = o.bigdict ? 8192 : 4096;
  const unsigned minmatch = o.literalcode ? 3 : 2;
  const unsigned maxmatch = minmatch + 63 + 255;

  // Positions in hist: dictsize zero bytes, then the data.
  std::string hist(dictsize, '\0');
  hist += data;
  const std::size_t start = o.zerohistory ? 0 : dictsize;
  std::unordered_map<unsigned, std::vector<std::size_t>> chains;
  auto key = [&](std::size_t q) {
    return static_cast<unsigned char>(hist[q]) | static_cast<unsigned char>(hist[q + 1]) << 8;
  };
  std::size_t inserted = start;
  // Indexes only positions before q, so a distance is at least 1 and bestback - 1 cannot wrap.
  // Positions inside a match are added on the next turn.
  auto insertupto = [&](std::size_t q) {
    for (; inserted < q; ++inserted)
      if (inserted + 1 < hist.size()) chains[key(inserted)].push_back(inserted);
  };

  BitWriter w;
  std::size_t q = dictsize;
  while (q < hist.size()) {
    insertupto(q);
    std::size_t bestlen = 0, bestback = 0;
    if (q + 1 < hist.size()) {
      auto it = chains.find(key(q));
      if (it != chains.end()) {
        const auto& v = it->second;
        int tries = 0;
        // Newest first: distances only grow, so the first one too far ends the search, and equal
        // lengths keep the nearest.
        for (auto p = v.rbegin(); p != v.rend() && tries < 48; ++p, ++tries) {
          const std::size_t back = q - *p;
          if (back > dictsize) break;
          std::size_t n = 0;
          // Overlapping matches read bytes of the match itself.
          while (q + n < hist.size() && n < maxmatch && hist[*p + n] == hist[q + n]) ++n;
          if (n > bestlen) {
            bestlen = n;
            bestback = back;
          }
        }
      }
    }
    // Now and then a literal where a match was possible.
    if (bestlen >= minmatch && rng() % 8 != 0) {
      w.bit(0);
      // Distance 300 with 7 low bits: b is 299, sent as low bits 43 and symbol 2. The largest
      // distance gives symbol 63 in both dictionary sizes.
      const std::size_t b = bestback - 1;
      w.bits(static_cast<std::uint32_t>(b & ((1u << lowbits) - 1)), lowbits);
      dist.put(w, static_cast<unsigned>(b >> lowbits));
      const unsigned c = static_cast<unsigned>(bestlen - minmatch);
      if (c < 63) {
        len.put(w, c);
      } else {
        // Symbol 63 announces an extra byte, even when that is 0: with minmatch 3, length 70 gives
        // c = 67 and byte 4. maxmatch keeps the byte within 255.
        len.put(w, 63);
        w.bits(c - 63, 8);
      }
      q += bestlen;
    } else {
      w.bit(1);
      const unsigned char c = static_cast<unsigned char>(hist[q]);
      if (o.literalcode)
        lit.put(w, c);
      else
        w.bits(c, 8);
      ++q;
    }
  }
  return out + w.data();
}

}  // namespace decomptest
