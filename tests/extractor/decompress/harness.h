// Drives the decompressors in memory the way the extractor runs them (the
// entry's source and sink, the notes on incomplete codes): input from a
// byte string, every hand-over and every message captured through the
// console's message slot.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "extractor/decompress/explode.h"
#include "extractor/decompress/inflate.h"
#include "extractor/extract/decoders.h"
#include "extractor/reading/input.h"
#include "extractor/state.h"

namespace decomptest {

struct Harness {
  Harness();
  ~Harness();
  Harness(const Harness&) = delete;
  Harness& operator=(const Harness&) = delete;

  // Runs inflate or explode over data (the whole entry's compressed bytes).
  int inflate(std::string_view data);
  int inflate64(std::string_view data);  // enhanced deflate
  int explode(std::string_view data, std::uint16_t flags, std::uint32_t size);

  std::unique_ptr<ravlin::ExtractorState> st;
  std::string input;                 // kept alive while decoding
  std::string out;                   // everything handed over
  std::vector<std::size_t> handovers;  // sizes of the non-empty hand-overs
  std::string notes;                 // messages with the error flag
  std::int64_t usedcsize = 0;        // explode's count of the bytes it needed

 private:
  int run(std::string_view data, bool enhanced);
};

// Writes bits least significant first, as deflate and implode read them.
class BitWriter {
 public:
  void bits(std::uint32_t value, unsigned n) {
    for (unsigned i = 0; i < n; ++i) bit((value >> i) & 1);
  }
  // A prefix code, most significant bit first.
  void code(std::uint32_t value, unsigned n) {
    for (unsigned i = n; i-- > 0;) bit((value >> i) & 1);
  }
  void bit(unsigned b) {
    if (count_ == 0) data_.push_back(0);
    if (b) data_.back() = static_cast<char>(data_.back() | (1 << count_));
    count_ = (count_ + 1) & 7;
  }
  void align() { count_ = 0; }
  void byte(unsigned char c) {
    align();
    data_.push_back(static_cast<char>(c));
  }
  const std::string& data() const { return data_; }

 private:
  std::string data_;
  unsigned count_ = 0;
};

// Canonical codes (RFC 1951, 3.2.2) for a list of lengths.
std::vector<std::uint32_t> canonicalcodes(const std::vector<unsigned>& lengths);

// Deterministic test data.
std::string randombytes(std::size_t n, std::uint32_t seed);
std::string textbytes(std::size_t n, std::uint32_t seed);

}  // namespace decomptest
