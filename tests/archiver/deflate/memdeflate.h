// Drives the archiver's deflate in memory: input from a string through the
// window's read routine, output collected through the bit writer's sink.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "archiver/state.h"

namespace deflatetest {

struct Deflated {
  std::string data;          // what the bit writer handed out
  std::uint64_t result = 0;  // what the compressor returned
  int method = 8;
  std::uint16_t flags = 0;
  std::uint16_t intattr = 0xFFFF;
  int failure = 0;           // the compressor's DEFLATE_* verdict
};

struct MemoryRun {
  bool seekable = false;  // what the output claims
  std::size_t chunk = 0;  // largest read handed to the window; 0 = as asked
  int verbosity = 0;
};

// A fresh state record (large: keep it off the stack).
std::unique_ptr<arvik::ArchiverState> newstate();

// Points the read routine set up by deflatememory at the start of input
// again, for tests that drive the compressor's parts themselves.
void rewind(std::string_view input);

Deflated deflatememory(arvik::ArchiverState& st, std::string_view input, int level, const MemoryRun& how = {});

// Raw inflate through Python's zlib (decompressobj(-15)); nullopt-like
// failure is reported as ok = false with Python's message in data.
struct Inflated {
  bool ok = false;
  std::string data;
};
Inflated pythoninflate(std::string_view deflated);

// The stream decoded into one line per item, by a small decoder in Python
// independent of both our inflate and zlib: "B <type> <last>" at each block,
// "D <lengths...>" with a dynamic block's distance code lengths, then
// "L <byte>" for a literal and "M <length> <distance> <symbol>" for a match.
std::vector<std::string> pythonsymbols(std::string_view deflated);

// Test inputs.
std::string randombytes(std::size_t n, std::uint32_t seed);
std::string textbytes(std::size_t n, std::uint32_t seed);
std::string binarybytes(std::size_t n, std::uint32_t seed);

}  // namespace deflatetest
