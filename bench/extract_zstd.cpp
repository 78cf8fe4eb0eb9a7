// Zstandard decoding throughput: the extractor's decoder (a memory source,
// a sink that only counts) next to libzstd's on the same frames, both
// checking the frames' content checksums: libzstd one call into a buffer of
// the whole output (ZSTD_decompressDCtx) and streaming through a 256 KiB
// buffer, with the ratios.
//
// Frames: every file of the benchmark corpus (text, binary, data and the
// mix of all three) compressed by libzstd at levels 3 and 19 with content
// size and checksum, as the zstd tool writes them. The corpus lives in
// $BENCH_CORPUS (bench/make-corpus.sh; default corpus/ of the source tree);
// frames are cached in $BENCH_CACHE (default bench-cache/zstd-frames of the
// build tree). Without a corpus it stops with status 1; without libzstd it
// measures ours only, from cached frames.
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/benchsupport.h"
#include "extractor/decompress/zstd.h"

#ifdef HAVE_LIBZSTD
#include <zstd.h>
#endif

namespace {

using namespace benchsupport;

struct Frames {
  std::string packed;
  std::size_t size = 0;
};

#ifdef HAVE_LIBZSTD
std::string compress(const std::string& data, int level) {
  ZSTD_CCtx* c = ZSTD_createCCtx();
  ZSTD_CCtx_setParameter(c, ZSTD_c_compressionLevel, level);
  ZSTD_CCtx_setParameter(c, ZSTD_c_checksumFlag, 1);
  std::string out(ZSTD_compressBound(data.size()), '\0');
  const std::size_t n = ZSTD_compress2(c, out.data(), out.size(), data.data(), data.size());
  ZSTD_freeCCtx(c);
  if (ZSTD_isError(n)) return {};
  out.resize(n);
  return out;
}
#endif

const Frames& frames(const std::string& name, int level) {
  static std::map<std::pair<std::string, int>, Frames> cache;
  auto key = std::make_pair(name, level);
  auto it = cache.find(key);
  if (it != cache.end()) return it->second;
  Frames& f = cache[key];
  const std::string data = readall(corpusfile(name));
  if (data.empty()) return f;
  f.size = data.size();
  char path[512];
  std::snprintf(path, sizeof path, "%s/%s-%zu.%d.zst", cachedir("zstd-frames").c_str(), name.c_str(), f.size,
                level);
#ifdef HAVE_LIBZSTD
  f.packed = cached(path, [&] { return compress(data, level); });
#else
  f.packed = readall(path);
#endif
  return f;
}

void countsink(ByteSink& sink, std::span<const unsigned char> data) {
  *static_cast<std::size_t*>(sink.context) += data.size();
}

void ours(benchmark::State& state, std::string name, int level) {
  const Frames& f = frames(name, level);
  if (missing(state, f.packed, "corpus or cached frames missing")) return;
  auto zs = std::make_unique<ravlin::ZstdState>();
  std::size_t produced = 0;
  ByteSink sink{countsink, &produced};
  timeeach(state, f.size, "zstddecode failed", [&] {
    produced = 0;
    ByteSource source = sourceof(f.packed);
    return ravlin::zstddecode(*zs, source, sink, f.size) == ravlin::ZSTD_OK && produced == f.size;
  });
}

#ifdef HAVE_LIBZSTD
void oneshot(benchmark::State& state, std::string name, int level) {
  const Frames& f = frames(name, level);
  if (missing(state, f.packed, "corpus or cached frames missing")) return;
  std::vector<unsigned char> out(f.size);
  ZSTD_DCtx* d = ZSTD_createDCtx();
  timeeach(state, f.size, "ZSTD_decompressDCtx failed", [&] {
    const std::size_t n = ZSTD_decompressDCtx(d, out.data(), out.size(), f.packed.data(), f.packed.size());
    return !ZSTD_isError(n) && n == f.size;
  });
  ZSTD_freeDCtx(d);
}

void streaming(benchmark::State& state, std::string name, int level) {
  const Frames& f = frames(name, level);
  if (missing(state, f.packed, "corpus or cached frames missing")) return;
  std::vector<unsigned char> out(256 * 1024);
  ZSTD_DCtx* d = ZSTD_createDCtx();
  timeeach(state, f.size, "ZSTD_decompressStream failed", [&] {
    ZSTD_DCtx_reset(d, ZSTD_reset_session_only);
    ZSTD_inBuffer in{f.packed.data(), f.packed.size(), 0};
    std::size_t total = 0, r = 1;
    while (r != 0) {
      ZSTD_outBuffer ob{out.data(), out.size(), 0};
      r = ZSTD_decompressStream(d, &ob, &in);
      if (ZSTD_isError(r)) break;
      total += ob.pos;
      if (ob.pos == 0 && in.pos == in.size && r != 0) break;
    }
    return r == 0 && total == f.size;
  });
  ZSTD_freeDCtx(d);
}
#endif

}  // namespace

int main(int argc, char** argv) {
  if (!havecorpus()) return 1;
  const char* names[] = {"text", "binary", "data", "mixed"};
  const int levels[] = {3, 19};
  for (const char* n : names) {
    for (int level : levels) {
      const std::string suffix = std::string(n) + "/" + std::to_string(level);
      addbench("zstd/ours/" + suffix, ours, n, level)->MinTime(1.0);
#ifdef HAVE_LIBZSTD
      addbench("zstd/libzstd/" + suffix, oneshot, n, level)->MinTime(1.0);
      addbench("zstd/libzstd-stream/" + suffix, streaming, n, level)->MinTime(1.0);
#endif
    }
  }
  const auto times = runinterleaved(argc, argv, 5);
  for (const char* peer : {"libzstd", "libzstd-stream"}) {
    ratioheading(peer);
    for (const char* n : names) {
      for (int level : levels) {
        const std::string suffix = std::string(n) + "/" + std::to_string(level);
        ratioline(times, "zstd/ours/" + suffix, "zstd/" + std::string(peer) + "/" + suffix, suffix, 10);
      }
    }
  }
  benchmark::Shutdown();
  return 0;
}
