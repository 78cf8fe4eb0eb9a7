// Huffman codes for each block and the writing of blocks: optimal codes
// limited to 15 bits (7 for the code-length code), the run coding of the
// code lengths, and the choice between stored, fixed and dynamic blocks.
#include "archiver/deflate/trees.h"

#include <algorithm>

#include "archiver/deflate/bitwriter.h"
#include "archiver/deflate/deflate.h"

namespace arvik {

namespace {

constexpr unsigned FIXEDLITCODES = LITCODES + 2;  // 288: two codes never used

// First code of each length, then each symbol in order takes the next code
// of its length, stored bit-reversed so that it goes out lowest bit first.
constexpr void assigncodes(CodeNode* tree, int maxcode, const std::uint16_t* lencount) {
  unsigned nextcode[MAXBITS + 1] = {};
  unsigned code = 0;
  for (unsigned bits = 1; bits <= MAXBITS; ++bits) {
    code = (code + lencount[bits - 1]) << 1;
    nextcode[bits] = code;
  }
  for (int n = 0; n <= maxcode; ++n) {
    unsigned len = tree[n].len;
    if (len == 0) continue;
    tree[n].code = static_cast<std::uint16_t>(reversebits(nextcode[len]++, len));
  }
}

struct FixedTrees {
  CodeNode lit[FIXEDLITCODES];
  CodeNode dist[DISTCODES];
};

constexpr FixedTrees makefixedtrees() {
  FixedTrees f{};
  std::uint16_t lencount[MAXBITS + 1] = {};
  for (unsigned n = 0; n < FIXEDLITCODES; ++n) {
    unsigned len = n < 144 ? 8 : n < 256 ? 9 : n < 280 ? 7 : 8;
    f.lit[n].len = static_cast<std::uint16_t>(len);
    lencount[len]++;
  }
  assigncodes(f.lit, FIXEDLITCODES - 1, lencount);
  for (unsigned n = 0; n < DISTCODES; ++n) {
    f.dist[n].len = 5;
    f.dist[n].code = static_cast<std::uint16_t>(reversebits(n, 5));
  }
  return f;
}

constexpr FixedTrees fixedtrees = makefixedtrees();

// What buildcode needs to know about an alphabet.
struct Alphabet {
  CodeNode* tree;
  std::uint16_t* freq;
  const CodeNode* fixed;  // null for the code-length code
  const std::uint8_t* extrabits;
  int extrabase;
  int elems;
  unsigned maxlength;
  int* maxcode;
};

enum { ALPHA_LIT, ALPHA_DIST, ALPHA_BL };

Alphabet alphabet(TreeState& t, int which) {
  switch (which) {
    case ALPHA_LIT:
      return {t.littree, t.litfreq, fixedtrees.lit, lengthextrabits.data(), LITERALS + 1, LITCODES, MAXBITS, &t.litmax};
    case ALPHA_DIST:
      return {t.disttree, t.distfreq, fixedtrees.dist, distextrabits.data(), 0, DISTCODES, MAXBITS, &t.distmax};
    default:
      return {t.lentree, t.lenfreq, nullptr, codelengthextrabits.data(), 0, CODELENGTHCODES, MAXCODELENGTHBITS, &t.blmax};
  }
}

// Heap order: lower frequency first, and among equal frequencies the
// shallower subtree, which keeps the code lengths down.
inline bool smaller(const std::uint16_t* freq, const unsigned char* depth, int n, int m) {
  return freq[n] < freq[m] || (freq[n] == freq[m] && depth[n] <= depth[m]);
}

void siftdown(TreeState& t, const std::uint16_t* freq, int k) {
  int v = t.heap[k];
  int j = k << 1;
  while (j <= t.heapcount) {
    if (j < t.heapcount && smaller(freq, t.nodedepth, t.heap[j + 1], t.heap[j])) ++j;
    if (smaller(freq, t.nodedepth, v, t.heap[j])) break;
    t.heap[k] = t.heap[j];
    k = j;
    j <<= 1;
  }
  t.heap[k] = v;
}

// Gives every recorded node its depth, capped at the alphabet's maximum;
// when codes had to be cut, moves codes between lengths until the lengths
// form a complete code again and hands them out anew, the longest to the
// least frequent leaves. Adds the block's cost with these codes (and with
// the fixed codes) to dynbits and fixbits.
void limitlengths(TreeState& t, const Alphabet& a) {
  CodeNode* tree = a.tree;
  const std::uint16_t* freq = a.freq;
  const int maxcode = *a.maxcode;
  std::fill(std::begin(t.lencount), std::end(t.lencount), 0);
  tree[t.heap[t.sortedfrom]].len = 0;  // the root
  int overflow = 0;
  int h = t.sortedfrom + 1;
  for (; h < static_cast<int>(TREENODES); ++h) {
    int n = t.heap[h];
    unsigned bits = tree[t.parent[n]].len + 1u;  // the parent's length is set
    if (bits > a.maxlength) {
      bits = a.maxlength;
      ++overflow;
    }
    tree[n].len = static_cast<std::uint16_t>(bits);
    if (n > maxcode) continue;  // an inner node
    t.lencount[bits]++;
    unsigned xbits = n >= a.extrabase ? a.extrabits[n - a.extrabase] : 0;
    std::int64_t f = freq[n];
    t.dynbits += f * (bits + xbits);
    if (a.fixed) t.fixbits += f * (a.fixed[n].len + xbits);
  }
  if (overflow == 0) return;
  do {
    unsigned bits = a.maxlength - 1;
    while (t.lencount[bits] == 0) --bits;
    t.lencount[bits]--;
    t.lencount[bits + 1] += 2;
    t.lencount[a.maxlength]--;
    overflow -= 2;
  } while (overflow > 0);
  h = TREENODES;
  for (unsigned bits = a.maxlength; bits != 0; --bits) {
    unsigned n = t.lencount[bits];
    while (n != 0) {
      int m = t.heap[--h];
      if (m > maxcode) continue;
      if (tree[m].len != bits) {
        t.dynbits += (static_cast<std::int64_t>(bits) - tree[m].len) * freq[m];
        tree[m].len = static_cast<std::uint16_t>(bits);
      }
      --n;
    }
  }
}

void buildcode(TreeState& t, int which) {
  Alphabet a = alphabet(t, which);
  CodeNode* tree = a.tree;
  std::uint16_t* freq = a.freq;
  int maxcode = -1;
  t.heapcount = 0;
  t.sortedfrom = TREENODES;
  for (int n = 0; n < a.elems; ++n) {
    if (freq[n] != 0) {
      t.heap[++t.heapcount] = maxcode = n;
      t.nodedepth[n] = 0;
    } else {
      tree[n].len = 0;
    }
  }
  // A code needs two symbols so that each gets at least one bit; the
  // stand-ins are never sent, so their cost is taken back.
  while (t.heapcount < 2) {
    int added = maxcode < 2 ? ++maxcode : 0;
    t.heap[++t.heapcount] = added;
    freq[added] = 1;
    t.nodedepth[added] = 0;
    t.dynbits--;
    if (a.fixed) t.fixbits -= a.fixed[added].len;
  }
  *a.maxcode = maxcode;
  for (int n = t.heapcount / 2; n >= 1; --n) siftdown(t, freq, n);
  int node = a.elems;
  do {
    int n = t.heap[1];
    t.heap[1] = t.heap[t.heapcount--];
    siftdown(t, freq, 1);
    int m = t.heap[1];
    t.heap[--t.sortedfrom] = n;
    t.heap[--t.sortedfrom] = m;
    freq[node] = static_cast<std::uint16_t>(freq[n] + freq[m]);
    t.nodedepth[node] = static_cast<unsigned char>(std::max(t.nodedepth[n], t.nodedepth[m]) + 1);
    t.parent[n] = t.parent[m] = static_cast<std::uint16_t>(node);
    t.heap[1] = node++;
    siftdown(t, freq, 1);
  } while (t.heapcount >= 2);
  t.heap[--t.sortedfrom] = t.heap[1];
  limitlengths(t, a);
  assigncodes(tree, maxcode, t.lencount);
}

// The run coding of a list of code lengths, walked once to count the
// code-length symbols it uses and once to send them.
template <typename Emit>
void walkruns(const CodeNode* tree, int maxcode, Emit emit) {
  constexpr int sentinel = 0xFFFF;
  int prevlen = -1;
  int nextlen = tree[0].len;
  int count = 0;
  int maxcount = 7;
  int mincount = 4;
  if (nextlen == 0) maxcount = 138, mincount = 3;
  for (int n = 0; n <= maxcode; ++n) {
    int curlen = nextlen;
    nextlen = n < maxcode ? tree[n + 1].len : sentinel;
    if (++count < maxcount && curlen == nextlen) continue;
    emit(curlen, prevlen, count, mincount);
    count = 0;
    prevlen = curlen;
    if (nextlen == 0) {
      maxcount = 138, mincount = 3;
    } else if (curlen == nextlen) {
      maxcount = 6, mincount = 3;
    } else {
      maxcount = 7, mincount = 4;
    }
  }
}

void countruns(TreeState& t, const CodeNode* tree, int maxcode) {
  walkruns(tree, maxcode, [&t](int curlen, int prevlen, int count, int mincount) {
    if (count < mincount) {
      t.lenfreq[curlen] = static_cast<std::uint16_t>(t.lenfreq[curlen] + count);
    } else if (curlen != 0) {
      if (curlen != prevlen) t.lenfreq[curlen]++;
      t.lenfreq[16]++;
    } else if (count <= 10) {
      t.lenfreq[17]++;
    } else {
      t.lenfreq[18]++;
    }
  });
}

inline void sendcode(DeflateState& st, unsigned symbol, const CodeNode* tree) {
  putbits(st, tree[symbol].code, tree[symbol].len);
}

void sendruns(DeflateState& st, const CodeNode* tree, int maxcode) {
  const CodeNode* bl = st.trees.lentree;
  walkruns(tree, maxcode, [&st, bl](int curlen, int prevlen, int count, int mincount) {
    if (count < mincount) {
      do sendcode(st, curlen, bl);
      while (--count != 0);
    } else if (curlen != 0) {
      if (curlen != prevlen) {
        sendcode(st, curlen, bl);
        --count;
      }
      sendcode(st, 16, bl);
      putbits(st, count - 3, 2);
    } else if (count <= 10) {
      sendcode(st, 17, bl);
      putbits(st, count - 3, 3);
    } else {
      sendcode(st, 18, bl);
      putbits(st, count - 11, 7);
    }
  });
}

// Counts the code-length symbols, builds their code and returns the index
// in codelengthorder of the last length that has to be sent (at least 3).
int buildlengthcode(TreeState& t) {
  countruns(t, t.littree, t.litmax);
  countruns(t, t.disttree, t.distmax);
  buildcode(t, ALPHA_BL);
  int index = CODELENGTHCODES - 1;
  for (; index >= 3; --index) {
    if (t.lentree[codelengthorder[index]].len != 0) break;
  }
  t.dynbits += 3 * (index + 1) + 5 + 5 + 4;
  return index;
}

void sendtrees(DeflateState& st, int lcodes, int dcodes, int blcodes) {
  TreeState& t = st.trees;
  putbits(st, lcodes - 257, 5);
  putbits(st, dcodes - 1, 5);
  putbits(st, blcodes - 4, 4);
  for (int rank = 0; rank < blcodes; ++rank) putbits(st, t.lentree[codelengthorder[rank]].len, 3);
  sendruns(st, t.littree, lcodes - 1);
  sendruns(st, t.disttree, dcodes - 1);
}

// Writes the block's symbols with the given codes, then the end of block.
// The hot loop keeps the bit accumulator in registers and stores one whole
// word per symbol.
void sendsymbols(DeflateState& st, const CodeNode* ltree, const CodeNode* dtree) {
  TreeState& t = st.trees;
  BitWriter& b = st.bits;
  // Each length (minus 3) as one piece: its code followed by its extra bits.
  std::uint32_t lenbits[256];
  std::uint8_t lenlen[256];
  for (unsigned lc = 0; lc < 256; ++lc) {
    unsigned code = lengthtables.lencode[lc];
    const CodeNode& node = ltree[code + LITERALS + 1];
    unsigned extra = lengthextrabits[code];
    lenbits[lc] = node.code | ((lc - lengthtables.lenbasetab[code]) << node.len);
    lenlen[lc] = static_cast<std::uint8_t>(node.len + extra);
  }
  std::uint64_t acc = b.bitacc;
  unsigned bitsin = b.bitsin;
  unsigned char* out = b.outbuf + b.outcount;
  unsigned char* const end = b.outbuf + b.outsize;
  for (unsigned lx = 0; lx < t.symbolcount; ++lx) {
    unsigned lc = t.symbuf[lx];
    unsigned dist = t.distbuf[lx];
    if (dist == 0) {
      acc |= static_cast<std::uint64_t>(ltree[lc].code) << bitsin;
      bitsin += ltree[lc].len;
    } else {
      acc |= static_cast<std::uint64_t>(lenbits[lc]) << bitsin;
      bitsin += lenlen[lc];
      --dist;
      unsigned code = distcodeof(dist);
      std::uint64_t piece = dtree[code].code | (static_cast<std::uint64_t>(dist - lengthtables.distbasetab[code]) << dtree[code].len);
      acc |= piece << bitsin;
      bitsin += dtree[code].len + distextrabits[code];
    }
    storeword(out, acc);
    unsigned whole = bitsin >> 3;
    out += whole;
    acc >>= whole * 8;
    bitsin &= 7;
    if (out >= end) {
      b.outcount = static_cast<std::size_t>(out - b.outbuf);
      emptybits(st);
      out = b.outbuf + b.outcount;
    }
  }
  b.bitacc = acc;
  b.bitsin = bitsin;
  b.outcount = static_cast<std::size_t>(out - b.outbuf);
  sendcode(st, ENDBLOCK, ltree);
}

}  // namespace

void starttrees(DeflateState& st, std::uint16_t* attributes, int* method) {
  TreeState& t = st.trees;
  t.attributes = attributes;
  t.method = method;
  t.outbytes = 0;
  t.outbits = 0;
  t.openend = false;
  resetblock(st);
}

void resetblock(DeflateState& st) {
  TreeState& t = st.trees;
  std::fill_n(t.litfreq, LITCODES, 0);
  std::fill_n(t.distfreq, DISTCODES, 0);
  std::fill_n(t.lenfreq, CODELENGTHCODES, 0);
  t.litfreq[ENDBLOCK] = 1;
  t.dynbits = 0;
  t.fixbits = 0;
  t.symbolcount = 0;
  t.matchcount = 0;
}

bool endearly(DeflateState& st) {
  const TreeState& t = st.trees;
  const MatcherState& m = st.match;
  std::uint64_t outlength = static_cast<std::uint64_t>(t.symbolcount) * 8;
  for (unsigned code = 0; code < DISTCODES; ++code) outlength += static_cast<std::uint64_t>(t.distfreq[code]) * (5 + distextrabits[code]);
  outlength >>= 3;
  std::uint64_t inlength = static_cast<std::uint64_t>(static_cast<long>(m.curpos) - m.blockbegin);
  return t.matchcount < t.symbolcount / 2 && outlength < inlength / 2;
}

void guesstext(DeflateState& st) {
  TreeState& t = st.trees;
  unsigned binary = 0;
  unsigned text = 0;
  unsigned n = 0;
  for (; n < 7; ++n) binary += t.litfreq[n];
  for (; n < 128; ++n) text += t.litfreq[n];
  for (; n < LITERALS; ++n) binary += t.litfreq[n];
  *t.attributes = binary > text / 4 ? 0 : 1;
}

std::uint64_t endblock(DeflateState& st, const unsigned char* bytes, std::uint64_t count, bool last) {
  TreeState& t = st.trees;
  const bool pieceend = last && t.openend;
  if (pieceend) last = false;
  if (*t.attributes == TEXT_UNGUESSED) guesstext(st);
  buildcode(t, ALPHA_LIT);
  buildcode(t, ALPHA_DIST);
  int blindex = buildlengthcode(t);
  std::uint64_t dynsize = static_cast<std::uint64_t>(t.dynbits + 3 + 7) >> 3;
  std::uint64_t fixsize = static_cast<std::uint64_t>(t.fixbits + 3 + 7) >> 3;
  std::uint64_t best = fixsize <= dynsize ? fixsize : dynsize;
  const unsigned lastbit = last ? 1 : 0;
  if (count <= best && last && t.outbytes == 0 && t.outbits == 0 && st.canstore != nullptr &&
      st.canstore(st.output)) {
    // The whole entry is no larger stored: the caller rewrites it as method 0.
    if (bytes == nullptr) {
      st.failure = DEFLATE_BLOCKLOST;
      return t.outbytes + t.outbits / 8;
    }
    putstored(st, bytes, count, false);
    t.outbytes = count;
    *t.method = 0;
  } else if (count + 4 <= best && bytes != nullptr) {
    putbits(st, lastbit, 3);
    t.outbytes += 4 + count + (t.outbits + 3 + 7) / 8;
    t.outbits = 0;
    putstored(st, bytes, count, true);
  } else if (fixsize == best) {
    putbits(st, 2 + lastbit, 3);
    sendsymbols(st, fixedtrees.lit, fixedtrees.dist);
    t.outbits += 3 + static_cast<std::uint64_t>(t.fixbits);
    t.outbytes += t.outbits >> 3;
    t.outbits &= 7;
  } else {
    putbits(st, 4 + lastbit, 3);
    sendtrees(st, t.litmax + 1, t.distmax + 1, blindex + 1);
    sendsymbols(st, t.littree, t.disttree);
    t.outbits += 3 + static_cast<std::uint64_t>(t.dynbits);
    t.outbytes += t.outbits >> 3;
    t.outbits &= 7;
  }
  resetblock(st);
  if (pieceend) {
    putbits(st, 0, 3);  // a stored block, not the final one, with no bytes
    t.outbytes += 4 + (t.outbits + 3 + 7) / 8;
    t.outbits = 0;
    putstored(st, nullptr, 0, true);
  } else if (last) {
    alignbits(st);
    t.outbits += 7;
  }
  return t.outbytes + t.outbits / 8;
}

}  // namespace arvik
