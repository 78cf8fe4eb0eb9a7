// The decoders of the methods that came after deflate, behind one call:
// bzip2 (12), LZMA (14), Zstandard (93), xz (95) and PPMd (98). Each driver of entries (the
// coordinator, every worker) owns one MethodDecoders; a method's state is
// made at the first entry that needs it, so an unused method takes no
// memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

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

// The bytes decodemethod allocates for an entry of method whose
// compressed data begin with head (decrypted; as many bytes as are at hand)
// and which declares declared bytes: the method's state and the buffers
// its stream header asks for, capped by declared as the decoders cap them.
// A head too short to say gives the most the method may take for declared
// bytes. For the methods outside decodemethod (stored, deflate, Deflate64,
// explode) it is the fixed state their driver owns. Only the first stream
// or frame is read: a later one asking for more is not foreseen.
std::size_t methodmemory(unsigned method, std::span<const unsigned char> head, std::uint64_t declared);

// The bytes d's states hold beyond their fixed records: the windows,
// blocks and models kept from entry to entry.
std::size_t methodretained(const MethodDecoders& d);
// Gives back each state of d whose buffers hold more than keep bytes, so
// that a large window does not stay with its owner once the entry is done.
void methodtrim(MethodDecoders& d, std::size_t keep);

// The verb of the error reports, "invalid compressed data to %s".
const char* methodverb(unsigned method);

}  // namespace ravlin
