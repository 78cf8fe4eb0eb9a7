// Dispatch to the decoders of bzip2, LZMA, Zstandard, xz and PPMd, and
// their results in inflate's terms.
#include "extractor/decompress/methods.h"

#include <new>

#include "common/records.h"
#include "extractor/decompress/bunzip.h"
#include "extractor/decompress/inflate.h"
#include "extractor/decompress/lzma.h"
#include "extractor/decompress/ppmd.h"
#include "extractor/decompress/xz.h"
#include "extractor/decompress/zstd.h"

namespace ravlin {

namespace {

// Makes the state on first use; false when memory is short.
template <typename T>
bool made(std::unique_ptr<T>& state) {
  if (!state) state.reset(new (std::nothrow) T());
  return state != nullptr;
}

int frombunzip(int r) {
  if (r == BUNZIP_OK) return INFLATE_OK;
  return r == BUNZIP_NOMEMORY ? INFLATE_NOMEMORY : INFLATE_BADDATA;
}

int fromlzma(int r) {
  if (r == LZMA_OK) return INFLATE_OK;
  return r == LZMA_NOMEMORY ? INFLATE_NOMEMORY : INFLATE_BADDATA;
}

int fromzstd(int r) {
  if (r == ZSTD_OK) return INFLATE_OK;
  return r == ZSTD_NOMEMORY ? INFLATE_NOMEMORY : INFLATE_BADDATA;
}

int fromppmd(int r) {
  if (r == PPMD_OK) return INFLATE_OK;
  return r == PPMD_NOMEMORY ? INFLATE_NOMEMORY : INFLATE_BADDATA;
}

}  // namespace

MethodDecoders::MethodDecoders() = default;
MethodDecoders::~MethodDecoders() = default;

bool methoddecoded(unsigned method) {
  return method == METHOD_BZIP2 || method == METHOD_LZMA || method == METHOD_XZ || method == METHOD_ZSTD ||
         method == METHOD_PPMD;
}

int decodemethod(MethodDecoders& d, unsigned method, ByteSource& source, ByteSink& sink,
                 std::uint64_t declared, unsigned flags) {
  switch (method) {
    case METHOD_BZIP2:
      if (!made(d.bunzip)) return INFLATE_NOMEMORY;
      return frombunzip(bunzip(*d.bunzip, source, sink, declared));
    case METHOD_LZMA:
      if (!made(d.lzma)) return INFLATE_NOMEMORY;
      return fromlzma(lzmadecode(*d.lzma, source, sink, declared, (flags & FLAG_LZMA_ENDMARKER) != 0));
    case METHOD_XZ:
      if (!made(d.xz)) return INFLATE_NOMEMORY;
      return fromlzma(xzdecode(*d.xz, source, sink, declared));
    case METHOD_ZSTD:
      if (!made(d.zstd)) return INFLATE_NOMEMORY;
      return fromzstd(zstddecode(*d.zstd, source, sink, declared));
    case METHOD_PPMD:
      if (!made(d.ppmd)) return INFLATE_NOMEMORY;
      return fromppmd(ppmddecode(*d.ppmd, source, sink, declared));
    default:
      return INFLATE_BADDATA;
  }
}

const char* methodverb(unsigned method) {
  switch (method) {
    case METHOD_BZIP2: return "bunzip";
    case METHOD_LZMA: return "unlzma";
    case METHOD_XZ: return "unxz";
    case METHOD_ZSTD: return "unzstd";
    case METHOD_PPMD: return "unppmd";
    case METHOD_IMPLODED: return "explode";
    case METHOD_STORED: return "extract";
    default: return "inflate";
  }
}

}  // namespace ravlin
