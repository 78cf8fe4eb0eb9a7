// Building and releasing the multi-level decoding tables.
#include "extractor/decompress/huffman.h"

#include <algorithm>
#include <new>

namespace ravlin {

namespace {

// Addresses are kept divided by eight in 48 bits of an entry.
constexpr std::uintptr_t LINKLIMIT =
    sizeof(std::uintptr_t) > 6 ? (std::uintptr_t{1} << 51) - 1 : ~std::uintptr_t{0};

DecodeEntry linkentry(unsigned width, unsigned parentbits, const DecodeTable* next) {
  const auto address = reinterpret_cast<std::uintptr_t>(next);
  return DecodeEntry{static_cast<std::uint64_t>(KIND_LITERAL + width) << 8 | parentbits |
                     static_cast<std::uint64_t>(address >> 3) << 16};
}

// Allocates a table of 2^width entries behind its hidden header; null when
// memory is short or the address cannot be kept in a link.
DecodeTable* newtable(unsigned width) {
  DecodeEntry* block = new (std::nothrow) DecodeEntry[(std::size_t{1} << width) + 1];
  if (block == nullptr) return nullptr;
  if (reinterpret_cast<std::uintptr_t>(block + 1) > LINKLIMIT ||
      (reinterpret_cast<std::uintptr_t>(block + 1) & 7) != 0) {
    delete[] block;
    return nullptr;
  }
  return block + 1;
}

}  // namespace

int freetable(DecodeTable* table) {
  while (table != nullptr) {
    DecodeEntry* block = table - 1;
    table = const_cast<DecodeTable*>(block->next());
    delete[] block;
  }
  return 0;
}

namespace {

// The entry a wide first level holds at index i for the narrow entry e
// (found at i's low `bits` bits): a link whose sub-table ends within the
// wide index is replaced by the leaf the index selects there, its code the
// link's bits and the leaf's together.
DecodeEntry widened(DecodeEntry e, std::size_t i, unsigned bits, unsigned width) {
  if (!e.link()) return e;
  const unsigned subwidth = e.kind() - KIND_LITERAL;
  if (bits + subwidth > width) return e;
  const DecodeEntry leaf = e.next()[(i >> bits) & ((std::size_t{1} << subwidth) - 1)];
  if (leaf.link()) return e;
  return DecodeEntry::leaf(leaf.kind(), bits + leaf.leafbits(), leaf.value());
}

}  // namespace

int widentable(DecodeTable*& table, unsigned& bits, unsigned width) {
  if (table == nullptr || width <= bits) return TABLE_COMPLETE;
  DecodeTable* wide = newtable(width);
  if (wide == nullptr) return TABLE_NOMEMORY;
  // The wide table takes the narrow one's place in the chain; sub-tables
  // stay in it, since links the wide index cannot absorb still use them.
  wide[-1] = table[-1];
  const std::size_t narrow = std::size_t{1} << bits;
  for (std::size_t i = 0; i < (std::size_t{1} << width); ++i)
    wide[i] = widened(table[i & (narrow - 1)], i, bits, width);
  delete[] (table - 1);
  table = wide;
  bits = width;
  return TABLE_COMPLETE;
}

int buildtable(std::span<const std::uint32_t> lengths, unsigned simplecount,
               std::span<const std::uint16_t> base, std::span<const std::uint16_t> extra,
               DecodeTable*& table, unsigned& bits) {
  const unsigned count = static_cast<unsigned>(std::min<std::size_t>(lengths.size(), MAXSYMBOLS));

  // Codes per length.
  unsigned counts[MAXCODELEN + 1] = {};
  for (unsigned i = 0; i < count; ++i) ++counts[std::min<std::uint32_t>(lengths[i], MAXCODELEN)];
  if (counts[0] == count) {
    table = nullptr;
    bits = 0;
    return TABLE_COMPLETE;
  }

  // Shortest and longest lengths bound the first-level width.
  unsigned shortest = 1;
  while (counts[shortest] == 0) ++shortest;
  unsigned longest = MAXCODELEN;
  while (counts[longest] == 0) --longest;
  unsigned width = std::clamp(bits, shortest, longest);

  // Check the code space; the free values left at the longest length become
  // dummy codes that fill the table with invalid entries.
  long free = 1L << shortest;
  for (unsigned len = shortest; len < longest; ++len) {
    free -= counts[len];
    if (free < 0) return TABLE_OVERSUBSCRIBED;
    free <<= 1;
  }
  free -= counts[longest];
  if (free < 0) return TABLE_OVERSUBSCRIBED;
  counts[longest] += static_cast<unsigned>(free);

  // Symbols sorted by length, by number within a length.
  unsigned offsets[MAXCODELEN + 2] = {};
  for (unsigned len = 1; len <= MAXCODELEN; ++len) offsets[len + 1] = offsets[len] + counts[len];
  unsigned sorted[MAXSYMBOLS] = {};
  for (unsigned i = 0; i < count; ++i) {
    const unsigned len = std::min<std::uint32_t>(lengths[i], MAXCODELEN);
    if (len != 0) sorted[offsets[len]++] = i;
  }
  const unsigned realcodes = offsets[longest];

  // No table that holds the end-of-block code reaches past its length, so
  // decoding it never asks for bits beyond the code.
  const unsigned eoblength = count > 256 ? std::min<std::uint32_t>(lengths[256], MAXCODELEN) : 16;

  DecodeTable* levels[MAXCODELEN + 1] = {};  // current table per level
  unsigned levelwidth[MAXCODELEN + 1] = {};
  unsigned levelcode[MAXCODELEN + 1] = {};   // the code when the level's table was made
  DecodeEntry* lastheader = nullptr;         // hidden header of the newest table
  DecodeTable* first = nullptr;
  int level = -1;
  unsigned resolved = 0;  // code bits resolved by the tables above the current one
  unsigned code = 0;      // the current code, bit-reversed
  unsigned next = 0;      // next entry of the sorted list

  for (unsigned len = shortest; len <= longest; ++len) {
    // The first level is filled a length at a time: its codes of one
    // length take one entry each among the first 2^len, and the filled
    // part is doubled before the next length, so each entry ends up at
    // every index that ends in its code without a strided store per index.
    if (len > shortest && len <= levelwidth[0]) {
      const std::size_t filled = std::size_t{1} << (len - 1);
      std::copy_n(first, filled, first + filled);
    }
    for (unsigned left = counts[len]; left > 0; --left) {
      // Open deeper tables until this code ends inside the current one.
      while (len > resolved + (level >= 0 ? levelwidth[level] : 0)) {
        if (level >= 0) resolved += levelwidth[level];
        ++level;
        const unsigned limit = std::min(longest - resolved, width);
        unsigned j = len - resolved;
        unsigned long room = 1UL << j;
        if (room > left) {
          // Grow the table while the codes of the following lengths fill
          // the room it would add.
          room -= left;
          unsigned xl = len;
          if (j < limit) {
            while (++j < limit) {
              room <<= 1;
              if (room <= counts[++xl]) break;
              room -= counts[xl];
            }
          }
        }
        if (resolved + j > eoblength && resolved < eoblength) j = eoblength - resolved;

        DecodeTable* t = newtable(j);
        if (t == nullptr) {
          freetable(first);
          return TABLE_NOMEMORY;
        }
        // Chain it behind the previous table of this build.
        if (lastheader != nullptr) *lastheader = linkentry(0, 0, t);
        lastheader = t - 1;
        *lastheader = DecodeEntry{};
        if (first == nullptr) first = t;
        levels[level] = t;
        levelwidth[level] = j;
        levelcode[level] = code & ((1u << resolved) - 1);
        if (level > 0) {
          const unsigned parentwidth = levelwidth[level - 1];
          const unsigned index = (code & ((1u << resolved) - 1)) >> (resolved - parentwidth);
          levels[level - 1][index] = linkentry(j, parentwidth, t);
        }
      }

      // The entry for this code.
      DecodeEntry entry;
      const unsigned entrybits = len - resolved;
      if (next >= realcodes) {
        entry = DecodeEntry::leaf(KIND_INVALID, entrybits, 0);
      } else {
        const unsigned s = sorted[next++];
        if (s < simplecount) {
          entry = DecodeEntry::leaf(s < 256 ? KIND_LITERAL : KIND_ENDBLOCK, entrybits, s);
        } else {
          const unsigned i = s - simplecount;
          const unsigned kind = i < extra.size() ? (extra[i] & 0xff) : KIND_INVALID;
          const unsigned value = i < base.size() ? base[i] : 0;
          entry = DecodeEntry::leaf(kind, entrybits, value);
        }
      }

      // Replicate it at every index that ends in the code's remaining bits;
      // on the first level the doubling above does that.
      if (level == 0) {
        levels[0][code] = entry;
      } else {
        const unsigned size = 1u << levelwidth[level];
        for (unsigned i = code >> resolved; i < size; i += 1u << entrybits) levels[level][i] = entry;
      }

      // Next code of this length, counting bit-reversed.
      unsigned bit = 1u << (len - 1);
      while (code & bit) {
        code ^= bit;
        bit >>= 1;
      }
      code ^= bit;

      // Back up to the level whose table holds the new code's prefix.
      while (level > 0 && (code & ((1u << resolved) - 1)) != levelcode[level]) {
        --level;
        resolved -= levelwidth[level];
      }
    }
  }

  table = first;
  bits = levelwidth[0];
  return (free != 0 && longest != 1) ? TABLE_INCOMPLETE : TABLE_COMPLETE;
}

}  // namespace ravlin
