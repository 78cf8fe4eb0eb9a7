// The backward bit reader of Zstandard's entropy-coded streams. Such a
// stream is written forwards and read from its last byte back to its
// first: the highest set bit of the last byte marks where the bits begin,
// and every value is read from the top down.
//
// The reader keeps a 64-bit word loaded from the stream with the bits still
// to be read at its top, less `consumed` bits already used. A reload steps
// the word back by the whole bytes used, never before the stream's first
// byte; from then on what is left lies in the word, and reads past the
// beginning show up as consumed exceeding 64, which a valid stream never
// does. Values read that far are meaningless but bounded by their width.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "extractor/decompress/bitinput.h"

namespace ravlin {

struct BackBits {
  const unsigned char* start = nullptr;  // the stream's first byte
  const unsigned char* ptr = nullptr;    // where the word was loaded from
  std::uint64_t word = 0;
  unsigned consumed = 0;
  bool shortstream = false;  // fewer than 8 bytes: the word is all of it

  // False for an empty stream or one whose last byte is 0 (no start mark).
  bool init(const unsigned char* data, std::size_t size) {
    if (size == 0 || data[size - 1] == 0) return false;
    start = data;
    const unsigned top = 31 - static_cast<unsigned>(__builtin_clz(data[size - 1]));
    if (size >= 8) {
      ptr = data + size - 8;
      word = load64le(ptr);
      consumed = 8 - top;
      shortstream = false;
    } else {
      // The bytes sit in the low end of the word; the empty bytes above
      // them count as consumed.
      ptr = data;
      word = 0;
      for (std::size_t i = 0; i < size; ++i) word |= std::uint64_t{data[i]} << (8 * i);
      consumed = static_cast<unsigned>(8 * (8 - size)) + 8 - top;
      shortstream = true;
    }
    return true;
  }

  // The next n bits (n at most 57 after a reload) without using them.
  std::uint64_t peek(unsigned n) const { return ((word << (consumed & 63)) >> 1) >> (63 - n); }
  std::uint64_t read(unsigned n) {
    const std::uint64_t v = peek(n);
    consumed += n;
    return v;
  }
  void skip(unsigned n) { consumed += n; }

  // Brings the used whole bytes back in; afterwards at least 57 bits can be
  // read while more than 7 bytes lie before ptr.
  void reload() {
    if (shortstream) return;
    std::size_t back = consumed >> 3;
    const std::size_t room = static_cast<std::size_t>(ptr - start);
    if (back > room) back = room;
    ptr -= back;
    consumed -= static_cast<unsigned>(8 * back);
    word = load64le(ptr);
  }

  // Bytes before the loaded word: while at least 8, a reload leaves
  // consumed below 8.
  std::size_t ahead() const { return static_cast<std::size_t>(ptr - start); }
  // More bits read than the stream holds.
  bool overflowed() const { return consumed > 64 + 8 * ahead(); }
  // Every bit read, exactly.
  bool finished() const { return consumed == 64 && (shortstream || ptr == start); }
};

}  // namespace ravlin
