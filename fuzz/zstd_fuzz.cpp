// The Zstandard decoder on arbitrary bytes, differential against libzstd
// where it is linked. An even first byte: the rest is decoded as it is,
// and must end in one of the decoder's results; when that is success,
// libzstd must decode the same bytes to the same output. An odd first
// byte: the rest is compressed by libzstd at a level and window the byte
// chooses and must decode to itself.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <vector>

#include "common/bytestreams.h"
#include "extractor/decompress/zstd.h"

#ifdef HAVE_LIBZSTD
#include <zstd.h>
#include <zstd_errors.h>
#endif

namespace {

// What either decoder may produce; the declared size of the entry.
constexpr std::size_t LIMIT = 8u << 20;
// libzstd's window limit for fuzz input: larger windows are its refusal
// rather than a difference.
constexpr int REFERENCE_WINDOW_LOG = 24;

void appendsink(ByteSink& sink, std::span<const unsigned char> data) {
  auto* out = static_cast<std::vector<unsigned char>*>(sink.context);
  out->insert(out->end(), data.begin(), data.end());
}

// Our decoder over data, chunk bytes in view at a time.
struct Chunked {
  const std::uint8_t* data;
  std::size_t size, chunk, at;
};

bool refill(ByteSource& s) {
  auto* c = static_cast<Chunked*>(s.context);
  if (c->at >= c->size) return false;
  const std::size_t n = std::min(c->chunk, c->size - c->at);
  s.next = c->data + c->at;
  s.avail = n;
  c->at += n;
  return true;
}

int ours(const std::uint8_t* data, std::size_t size, std::size_t chunk,
         std::vector<unsigned char>& out) {
  static ravlin::ZstdState* zs = new ravlin::ZstdState;
  Chunked c{data, size, chunk, 0};
  ByteSource source;
  source.refill = refill;
  source.context = &c;
  ByteSink sink{appendsink, &out};
  const int r = ravlin::zstddecode(*zs, source, sink, LIMIT);
  if (r < ravlin::ZSTD_OK || r > ravlin::ZSTD_NOMEMORY) std::abort();
  if (out.size() > LIMIT || out.size() != zs->produced) std::abort();
  return r;
}

#ifdef HAVE_LIBZSTD
// libzstd's streaming decoder over every frame; false when it refuses.
bool reference(const std::uint8_t* data, std::size_t size, std::vector<unsigned char>& out,
               bool& windowrefused) {
  static ZSTD_DCtx* d = ZSTD_createDCtx();
  ZSTD_DCtx_reset(d, ZSTD_reset_session_and_parameters);
  ZSTD_DCtx_setParameter(d, ZSTD_d_windowLogMax, REFERENCE_WINDOW_LOG);
  out.resize(LIMIT + 1);
  ZSTD_inBuffer in{data, size, 0};
  ZSTD_outBuffer ob{out.data(), out.size(), 0};
  std::size_t r = 0;
  while (in.pos < in.size) {
    const std::size_t before = in.pos, produced = ob.pos;
    r = ZSTD_decompressStream(d, &ob, &in);
    if (ZSTD_isError(r)) {
      windowrefused = ZSTD_getErrorCode(r) == ZSTD_error_frameParameter_windowTooLarge;
      return false;
    }
    if (in.pos == before && ob.pos == produced) break;
  }
  // Output still held back, or a frame not finished.
  while (r != 0 && ob.pos < ob.size) {
    const std::size_t produced = ob.pos;
    r = ZSTD_decompressStream(d, &ob, &in);
    if (ZSTD_isError(r)) return false;
    if (ob.pos == produced) break;
  }
  out.resize(ob.pos);
  return r == 0 && in.pos == in.size && ob.pos <= LIMIT;
}
#endif

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const unsigned mode = data[0];
  ++data;
  --size;
  // A view of a few bytes at a time for some inputs, all of it for others.
  const std::size_t chunk = (mode & 0x10) ? 1 + (mode >> 5) * 7 : size + 1;
  std::vector<unsigned char> got;
  if ((mode & 1) == 0) {
    const int r = ours(data, size, chunk, got);
#ifdef HAVE_LIBZSTD
    if (r == ravlin::ZSTD_OK) {
      std::vector<unsigned char> want;
      bool windowrefused = false;
      if (!reference(data, size, want, windowrefused)) {
        if (!windowrefused) std::abort();
      } else if (want != got) {
        std::abort();
      }
    }
#else
    (void)r;
#endif
    return 0;
  }
#ifdef HAVE_LIBZSTD
  static ZSTD_CCtx* c = ZSTD_createCCtx();
  ZSTD_CCtx_reset(c, ZSTD_reset_session_and_parameters);
  ZSTD_CCtx_setParameter(c, ZSTD_c_compressionLevel, static_cast<int>((mode >> 1) & 15) - 3);
  ZSTD_CCtx_setParameter(c, ZSTD_c_checksumFlag, (mode >> 5) & 1);
  if (mode & 0x40) ZSTD_CCtx_setParameter(c, ZSTD_c_windowLog, 10 + (mode >> 7) * 4);
  if (mode & 0x80) ZSTD_CCtx_setParameter(c, ZSTD_c_contentSizeFlag, 0);
  std::vector<unsigned char> packed(ZSTD_compressBound(size));
  const std::size_t n = ZSTD_compress2(c, packed.data(), packed.size(), data, size);
  if (ZSTD_isError(n)) std::abort();
  if (ours(packed.data(), n, chunk, got) != ravlin::ZSTD_OK) std::abort();
  if (got.size() != size || (size > 0 && std::memcmp(got.data(), data, size) != 0)) std::abort();
#endif
  return 0;
}
