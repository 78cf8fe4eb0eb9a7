// Inflate throughput: the extractor's inflate (a memory source, a sink that
// takes the CRC-32 of every hand-over and discards it) next to zlib's inflate + crc32 on the
// same raw deflate streams, and libdeflate's (one call into a buffer of the
// whole output, then its CRC-32) when it is installed, with the ratios.
//
// Streams: every file of the benchmark corpus (text, binary, data and the
// mix of all three), each repeated up to about 64 MiB, deflated by zlib at levels 1, 6 and 9. The corpus lives in
// $BENCH_CORPUS (made by bench/make-corpus.sh; default corpus/ of the source
// tree); deflated streams are cached in $BENCH_CACHE (default
// bench-cache/inflate-streams of the build tree). Without a corpus it stops
// with status 1.
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/benchsupport.h"
#include "extractor/decompress/inflate.h"

#ifdef HAVE_ZLIB
#include <zlib.h>
#endif
#ifdef HAVE_LIBDEFLATE
#include <libdeflate.h>
#endif

namespace {

using namespace benchsupport;

constexpr std::size_t TARGET = 64u << 20;

// The sample, repeated up to about 64 MiB.
std::string sample(const std::string& name) {
  std::string data = readall(corpusfile(name));
  if (data.empty()) return data;
  const std::string once = data;
  while (data.size() < TARGET) data += once.substr(0, TARGET - data.size());
  return data;
}

struct Stream {
  std::string deflated;
  std::size_t size = 0;
  std::uint32_t crc = 0;
};

#ifdef HAVE_ZLIB
std::string deflateraw(const std::string& data, int level) {
  z_stream z{};
  deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&z, data.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}
#endif

const Stream& stream(const std::string& name, int level) {
  static std::map<std::pair<std::string, int>, Stream> cache;
  auto key = std::make_pair(name, level);
  auto it = cache.find(key);
  if (it != cache.end()) return it->second;
  Stream& s = cache[key];
  const std::string data = sample(name);
  if (data.empty()) return s;
  s.size = data.size();
  s.crc = crcof(data);
  char path[512];
  std::snprintf(path, sizeof path, "%s/%s-%zu-%08x.%d.deflate", cachedir("inflate-streams").c_str(),
                name.c_str(), s.size, s.crc, level);
#ifdef HAVE_ZLIB
  s.deflated = cached(path, [&] { return deflateraw(data, level); });
#else
  s.deflated = readall(path);
#endif
  return s;
}

void ours(benchmark::State& state, std::string name, int level) {
  const Stream& s = stream(name, level);
  if (missing(state, s.deflated, "corpus or cached stream missing")) return;
  auto inf = std::make_unique<ravlin::InflateState>();
  timecrcdecode(state, s.deflated, s.size, s.crc, "inflate failed",
                [&](ByteSource& source, ByteSink& sink) { return ravlin::inflate(*inf, source, sink) == 0; });
  ravlin::releasefixed(*inf);
}

#ifdef HAVE_ZLIB
void zlibinflate(benchmark::State& state, std::string name, int level) {
  const Stream& s = stream(name, level);
  if (missing(state, s.deflated, "corpus or cached stream missing")) return;
  std::vector<unsigned char> out(256 * 1024);
  timeeach(state, s.size, "zlib inflate failed", [&] {
    z_stream z{};
    inflateInit2(&z, -15);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(s.deflated.data()));
    z.avail_in = static_cast<uInt>(s.deflated.size());
    uLong crc = crc32(0, nullptr, 0);
    int r;
    do {
      z.next_out = out.data();
      z.avail_out = static_cast<uInt>(out.size());
      r = ::inflate(&z, Z_NO_FLUSH);
      crc = crc32(crc, out.data(), static_cast<uInt>(out.size() - z.avail_out));
    } while (r == Z_OK);
    inflateEnd(&z);
    return r == Z_STREAM_END && crc == s.crc;
  });
}
#endif

#ifdef HAVE_LIBDEFLATE
void libdeflateinflate(benchmark::State& state, std::string name, int level) {
  const Stream& s = stream(name, level);
  if (missing(state, s.deflated, "corpus or cached stream missing")) return;
  std::vector<unsigned char> out(s.size);
  libdeflate_decompressor* d = libdeflate_alloc_decompressor();
  timeeach(state, s.size, "libdeflate inflate failed", [&] {
    std::size_t produced = 0;
    const auto r = libdeflate_deflate_decompress(d, s.deflated.data(), s.deflated.size(), out.data(),
                                                 out.size(), &produced);
    return r == LIBDEFLATE_SUCCESS && libdeflate_crc32(0, out.data(), produced) == s.crc;
  });
  libdeflate_free_decompressor(d);
}
#endif

}  // namespace

int main(int argc, char** argv) {
  if (!havecorpus()) return 1;
  const char* names[] = {"text", "binary", "data", "mixed"};
  for (const char* n : names) {
    for (int level : {1, 6, 9}) {
      const std::string suffix = std::string(n) + "/" + std::to_string(level);
      addbench("inflate/ours/" + suffix, ours, n, level)->MinTime(1.0);
#ifdef HAVE_ZLIB
      addbench("inflate/zlib/" + suffix, zlibinflate, n, level)->MinTime(1.0);
#endif
#ifdef HAVE_LIBDEFLATE
      addbench("inflate/libdeflate/" + suffix, libdeflateinflate, n, level)->MinTime(1.0);
#endif
    }
  }
  const auto times = runinterleaved(argc, argv, 5);
  for (const char* peer : {"zlib", "libdeflate"}) {
    ratioheading(peer);
    for (const char* n : names) {
      for (int level : {1, 6, 9}) {
        const std::string suffix = std::string(n) + "/" + std::to_string(level);
        ratioline(times, "inflate/ours/" + suffix, "inflate/" + std::string(peer) + "/" + suffix, suffix, 10);
      }
    }
  }
  benchmark::Shutdown();
  return 0;
}
