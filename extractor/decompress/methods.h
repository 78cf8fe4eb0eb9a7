// The decoders of the methods that came after deflate, behind one call:
// bzip2 (12), LZMA (14), Zstandard (93), xz (95) and PPMd (98). Each driver of entries (the
// coordinator, every worker) owns one MethodDecoders; a method's state is
// made at the first entry that needs it, so an unused method takes no
// memory.
#pragma once

#include <cstdint>
#include <memory>

#include "common/bytestreams.h"

namespace ravlin {

struct BunzipState;
struct LzmaState;
struct XzState;
struct ZstdState;
struct PpmdState;

struct MethodDecoders {
  MethodDecoders();
  ~MethodDecoders();
  MethodDecoders(const MethodDecoders&) = delete;
  MethodDecoders& operator=(const MethodDecoders&) = delete;

  std::unique_ptr<BunzipState> bunzip;
  std::unique_ptr<LzmaState> lzma;
  std::unique_ptr<XzState> xz;
  std::unique_ptr<ZstdState> zstd;
  std::unique_ptr<PpmdState> ppmd;
};

// Whether decodemethod decodes method.
bool methoddecoded(unsigned method);

// Decodes one entry of method (one methoddecoded accepts) from source into
// sink, no more than declared bytes; flags are the entry's general-purpose
// flags (bit 1 marks an LZMA stream that ends with its end marker).
// Returns the result in inflate's terms, which the reports read:
// INFLATE_OK, INFLATE_BADDATA (any data error, including data that decode
// past declared) or INFLATE_NOMEMORY.
int decodemethod(MethodDecoders& d, unsigned method, ByteSource& source, ByteSink& sink,
                 std::uint64_t declared, unsigned flags);

// The verb of the error reports, "invalid compressed data to %s".
const char* methodverb(unsigned method);

}  // namespace ravlin
