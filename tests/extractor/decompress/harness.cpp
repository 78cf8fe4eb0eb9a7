/*
 * Captures what the decoders write through the console's message callback, and builds canonical
 * codes and seeded data for the tests. The callback receives no harness, so a file-level pointer
 * names the one that collects the output. Each run makes its own harness current, copies the input
 * and clears the earlier results before decoding, while the extractor state carries over.
 */
#include "harness.h"

#include <random>

namespace decomptest {

namespace {

Harness* active = nullptr;

int capture(ravlin::ConsoleState&, const char* text, std::size_t length, unsigned flags) {
  if (active == nullptr) return 0;
  if (flags & 1) {
    active->notes.append(text, length);
  } else {
    active->out.append(text, length);
    active->handovers.push_back(length);
  }
  return 0;
}

}  // namespace

Harness::Harness() : st(std::make_unique<ravlin::ExtractorState>()) {
  // Output to "standard output" reaches the message slot, which keeps it.
  st->options.tostdout = 1;
  st->console.message = &capture;
  active = this;
}

Harness::~Harness() {
  ravlin::releasefixed(st->inflate);
  // A harness made or run later may have taken over the pointer, so only its current owner clears
  // it.
  if (active == this) active = nullptr;
}

int Harness::inflate(std::string_view data) { return run(data, false); }

int Harness::inflate64(std::string_view data) { return run(data, true); }

int Harness::run(std::string_view data, bool enhanced) {
  active = this;
  // The decoder reads through a pointer into this copy, so it must be filled before setmemoryinput
  // and stay unchanged until decoding ends.
  input.assign(data);
  out.clear();
  handovers.clear();
  notes.clear();
  ravlin::setmemoryinput(
      *st, {reinterpret_cast<const unsigned char*>(input.data()), input.size()});
  return ravlin::inflateentry(*st, enhanced);
}

int Harness::explode(std::string_view data, std::uint16_t flags, std::uint32_t size) {
  active = this;
  input.assign(data);
  out.clear();
  handovers.clear();
  notes.clear();
  st->headers.localheader.flags = flags;
  st->headers.localheader.size = size;
  st->headers.localheader.compsize = static_cast<std::uint32_t>(data.size());
  usedcsize = -12345;
  ravlin::setmemoryinput(
      *st, {reinterpret_cast<const unsigned char*>(input.data()), input.size()});
  return ravlin::explodeentry(*st, usedcsize);
}

// Lengths must not exceed 16, and a zero length leaves code 0. Lengths {2, 1, 2} give next[1] = 0
// and next[2] = (0 + 1) << 1 = 2, hence codes {2, 0, 3}.
std::vector<std::uint32_t> canonicalcodes(const std::vector<unsigned>& lengths) {
  unsigned counts[17] = {};
  for (unsigned l : lengths) ++counts[l];
  // Unused symbols must not shift the first one-bit code.
  counts[0] = 0;
  std::uint32_t next[18] = {};
  std::uint32_t code = 0;
  for (unsigned b = 1; b <= 16; ++b) {
    code = (code + counts[b - 1]) << 1;
    next[b] = code;
  }
  std::vector<std::uint32_t> codes(lengths.size());
  for (std::size_t i = 0; i < lengths.size(); ++i)
    if (lengths[i] != 0) codes[i] = next[lengths[i]]++;
  return codes;
}

std::string randombytes(std::size_t n, std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(rng());
  return s;
}

std::string textbytes(std::size_t n, std::uint32_t seed) {
  static const char* words[] = {"the ",    "quick ", "brown ", "fox ",  "jumps ",  "over ",
                                "lazy ",   "dog ",   "and ",   "then ", "again\n", "zip ",
                                "archive ", "of ",   "data ",  "1234 "};
  std::mt19937 rng(seed);
  std::string s;
  while (s.size() < n) s += words[rng() % 16];
  // The loop stops after a whole word, so the excess is cut off.
  s.resize(n);
  return s;
}

}  // namespace decomptest
