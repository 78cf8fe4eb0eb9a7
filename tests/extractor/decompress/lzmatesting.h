// Helpers for the tests of the LZMA family: streams made by the xz tool,
// the .lzma header turned into the ZIP form, and decoding in memory from
// a source that hands its bytes over in pieces of a chosen size.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "extractor/decompress/lzmastate.h"

namespace lzmatest {

// xz with args over input; the compressed (or decompressed) output, or ""
// when xz failed.
std::string xz(const std::vector<std::string>& args, std::string_view input);
// A .lzma (alone) file turned into a method-14 entry's data.
std::string alonetozip(std::string_view alone);

struct Decoded {
  int result = -1;
  std::string out;
  std::size_t runs = 0;      // hand-overs to the sink
  std::size_t leftover = 0;  // source bytes not taken
};

// Decodes with a source that shows piece bytes at a time (0: all at once).
Decoded decodelzma(std::string_view data, std::uint64_t size, bool endmarker, std::size_t piece = 0);
Decoded decodexz(std::string_view data, std::uint64_t size, std::size_t piece = 0);

// The state the decode helpers keep from call to call.
const ravlin::LzmaState& lzmastate();
const ravlin::XzState& xzstate();

#ifdef HAVE_LIBLZMA
// liblzma's raw LZMA1 encoder, with the end marker or with a known size,
// as a method-14 entry's data.
std::string liblzmazip(std::string_view data, unsigned lc, unsigned lp, unsigned pb, std::uint32_t dict,
                       bool endmarker);
struct XzOptions {
  unsigned lc = 3, lp = 0, pb = 2;
  std::uint32_t dict = 1 << 20;
  int check = 4;                  // lzma_check
  std::uint64_t branch = 0;       // a branch converter's filter ID, or 0
  std::uint32_t branchstart = 0;  // its start offset
  unsigned delta = 0;             // delta distance, or 0
};
// liblzma's single-call .xz encoder with these options.
std::string liblzmaxz(std::string_view data, const XzOptions& o);
// liblzma's decoder of .xz data; false when it fails.
bool liblzmaunxz(std::string_view data, std::string& out);
#endif

// Test inputs: text, a binary (this program), random bytes, long runs.
std::string sampletext(std::size_t n);
std::string samplebinary(std::size_t n);
std::string samplerandom(std::size_t n, std::uint32_t seed);
std::string samplerepeat(std::size_t n);

}  // namespace lzmatest
