// Multi-level decoding tables for the prefix codes of inflate and explode.
//
// The low bits of the bit stream index a first-level table; a code longer
// than that table continues in a sub-table linked from the first-level
// entry, and so on. Codes are canonical and arrive least significant bit
// first, so tables are indexed by the bit-reversed code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace ravlin {

// Entry kinds besides 0-16 (a base value with that many extra bits).
inline constexpr unsigned KIND_MAXEXTRA = 16;
inline constexpr unsigned KIND_ENDBLOCK = 17;  // simple symbol numbered 256 or more
inline constexpr unsigned KIND_LITERAL = 18;   // simple symbol numbered below 256
// 19-34: a link to a sub-table of kind - 18 index bits.
inline constexpr unsigned KIND_INVALID = 99;   // a code no symbol owns

// One table entry, packed into one 64-bit word so a single load gives the
// bits to consume, the kind and the value: bits 0-7 the bits decoding the
// entry takes in one go (the code's, with a base-value symbol's extra
// bits; low, so the word itself can serve as a shift count), 8-15 kind,
// 16-31 value, 32-39 the code's own bits, and bit 63 marks a literal. A
// link has only its own bits in bits 0-7 and keeps the sub-table's
// address, divided by eight, in bits 16-63 (user-space addresses of 64-bit
// systems fit; buildtable refuses an allocation that does not).
struct DecodeEntry {
  std::uint64_t word = 0;

  bool link() const { return kind() > KIND_LITERAL && kind() != KIND_INVALID; }
  // The code's bits (a link's: the bits it resolves).
  unsigned bits() const { return link() ? total() : leafbits(); }
  // The code's bits of an entry known to be a leaf.
  unsigned leafbits() const { return static_cast<unsigned>((word >> 32) & 0xff); }
  unsigned kind() const { return static_cast<unsigned>((word >> 8) & 0xff); }
  unsigned value() const { return static_cast<unsigned>((word >> 16) & 0xffff); }
  // Code bits plus extra bits of a base-value symbol; a link's own bits.
  unsigned total() const { return static_cast<unsigned>(word & 0xff); }
  const DecodeEntry* next() const {
    return reinterpret_cast<const DecodeEntry*>(static_cast<std::uintptr_t>(word >> 16) << 3);
  }

  // A literal also sets the top bit, so the symbol loop tells it by the
  // sign of the word without taking the kind out first.
  static constexpr std::uint64_t LITERAL_FLAG = std::uint64_t{1} << 63;
  bool literal() const { return static_cast<std::int64_t>(word) < 0; }

  static constexpr DecodeEntry leaf(unsigned kind, unsigned bits, unsigned value) {
    const unsigned total = bits + (kind <= KIND_MAXEXTRA ? kind : 0);
    return DecodeEntry{static_cast<std::uint64_t>(total) | static_cast<std::uint64_t>(kind) << 8 |
                       static_cast<std::uint64_t>(value & 0xffff) << 16 |
                       static_cast<std::uint64_t>(bits) << 32 |
                       (kind == KIND_LITERAL ? LITERAL_FLAG : 0)};
  }
};

// A table is a block of 2^j + 1 entries; a table pointer points at entry 1.
// Entry 0 is a hidden header whose next() is the table allocated after this
// one by the same build (null for the last), so the tables of one build form
// a chain from the first-level table and are released together.
using DecodeTable = DecodeEntry;

// Longest code length, most symbols per build.
inline constexpr unsigned MAXCODELEN = 16;
inline constexpr unsigned MAXSYMBOLS = 288;

// Builds the tables for lengths (lengths.size() symbols, each 0-16, at most
// 288). Symbols below simplecount are literals (below 256) or end-of-block
// symbols; symbol s at or above it takes kind extra[s - simplecount] (low
// 8 bits) and value base[s - simplecount] (both may be empty when every
// symbol is simple). bits is the wanted first-level width on entry and the
// width used on return. With more than 256 symbols, no table that holds
// the end-of-block code reaches past that code's length.
// TABLE_COMPLETE; TABLE_INCOMPLETE for an incomplete code with longest
// length above 1 (tables built, owned by the caller); TABLE_OVERSUBSCRIBED
// (nothing allocated, table untouched); TABLE_NOMEMORY (everything of this
// build released). The decompressors hand the last three on as their own
// results of the same numbers.
inline constexpr int TABLE_COMPLETE = 0;
inline constexpr int TABLE_INCOMPLETE = 1;
inline constexpr int TABLE_OVERSUBSCRIBED = 2;
inline constexpr int TABLE_NOMEMORY = 3;
int buildtable(std::span<const std::uint32_t> lengths, unsigned simplecount,
               std::span<const std::uint16_t> base, std::span<const std::uint16_t> extra,
               DecodeTable*& table, unsigned& bits);

// Gives the first-level table of a chain built `bits` wide a width of
// `width` bits instead and sets bits to it (nothing changes when width <=
// bits or the table is null). A lookup of the first `width` bits then finds
// what the narrow table and its links find for them: each entry is
// repeated at every index that ends in its own index, and a link whose
// sub-table ends within the width gives way to the leaf that index selects,
// so a code the builder had to split (at the end-of-block code's length)
// is found in one lookup. TABLE_COMPLETE, or TABLE_NOMEMORY with the chain as
// it was.
int widentable(DecodeTable*& table, unsigned& bits, unsigned width);

// Releases the chain starting at table (null allowed); returns 0.
int freetable(DecodeTable* table);

// Owns one build's chain for the length of a scope.
class TableHolder {
 public:
  TableHolder() = default;
  ~TableHolder() { freetable(table); }
  TableHolder(const TableHolder&) = delete;
  TableHolder& operator=(const TableHolder&) = delete;
  DecodeTable* table = nullptr;
  unsigned bits = 0;
};

// The lookup rule both decompressors follow, for a caller whose bit buffer
// already holds enough bits for every level (at least the code's length):
// index the first level with the low `bits` bits, follow links, consuming
// each link's bits. Returns the final entry (possibly KIND_INVALID) and the
// total number of bits its code takes in `used`; nothing is consumed.
inline DecodeEntry decodesymbol(const DecodeTable* table, unsigned bits, std::uint64_t buf,
                                unsigned& used) {
  DecodeEntry e = table[buf & ((std::uint64_t{1} << bits) - 1)];
  used = 0;
  while (e.kind() > KIND_LITERAL && e.kind() != KIND_INVALID) {
    used += e.bits();
    const unsigned j = e.kind() - KIND_LITERAL;
    e = e.next()[(buf >> used) & ((std::uint64_t{1} << j) - 1)];
  }
  used += e.bits();
  return e;
}

}  // namespace ravlin
