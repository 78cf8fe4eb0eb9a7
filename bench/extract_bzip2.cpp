// bzip2 decoding throughput: the extractor's bunzip (a memory source, a
// sink that takes the ZIP CRC-32 of every hand-over and discards it) next
// to libbz2's stream decoder with the same sink work, on the same streams,
// with the ratios. Both check every block CRC and the stream CRC.
//
// Streams: the text, binary and data files of the benchmark corpus, each
// compressed by the bzip2 tool at level 9 (-9: 900 kB blocks). The corpus
// lives in $BENCH_CORPUS (made by bench/make-corpus.sh; default corpus/ of
// the source tree); the streams are cached in $BENCH_CACHE (default
// bench-cache/bzip2-streams of the build tree). Without a corpus, or
// without libbz2 for the peer, it stops with status 1.
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/benchsupport.h"
#include "extractor/decompress/bunzip.h"

#ifdef HAVE_BZIP2
#include <bzlib.h>
#endif

namespace {

using namespace benchsupport;

struct Stream {
  std::string packed;
  std::size_t size = 0;
  std::uint32_t crc = 0;
};

// The corpus file compressed by `bzip2 -9`, made once and cached.
const Stream& stream(const std::string& name) {
  static std::map<std::string, Stream> cache;
  auto it = cache.find(name);
  if (it != cache.end()) return it->second;
  Stream& s = cache[name];
  const std::string file = corpusfile(name);
  const std::string data = readall(file);
  if (data.empty()) return s;
  s.size = data.size();
  s.crc = crcof(data);
  char path[512];
  std::snprintf(path, sizeof path, "%s/%s-%zu-%08x.bz2", cachedir("bzip2-streams").c_str(), name.c_str(), s.size,
                s.crc);
  s.packed = cached(path, [&] { return commandoutput("bzip2 -9 -c < '" + file + "'"); });
  return s;
}

void ours(benchmark::State& state, std::string name) {
  const Stream& s = stream(name);
  if (missing(state, s.packed, "corpus or cached stream missing")) return;
  auto st = std::make_unique<ravlin::BunzipState>();
  timecrcdecode(state, s.packed, s.size, s.crc, "bunzip failed", [&](ByteSource& source, ByteSink& sink) {
    return ravlin::bunzip(*st, source, sink, s.size) == ravlin::BUNZIP_OK;
  });
}

#ifdef HAVE_BZIP2
void libbz2(benchmark::State& state, std::string name) {
  const Stream& s = stream(name);
  if (missing(state, s.packed, "corpus or cached stream missing")) return;
  std::vector<char> out(64 * 1024);
  timeeach(state, s.size, "libbz2 failed", [&] {
    bz_stream z{};
    BZ2_bzDecompressInit(&z, 0, 0);
    z.next_in = const_cast<char*>(s.packed.data());
    z.avail_in = static_cast<unsigned>(s.packed.size());
    std::uint32_t crc = 0;
    int r;
    do {
      z.next_out = out.data();
      z.avail_out = static_cast<unsigned>(out.size());
      r = BZ2_bzDecompress(&z);
      crc = crcupdate(crc, reinterpret_cast<const unsigned char*>(out.data()), out.size() - z.avail_out);
    } while (r == BZ_OK);
    BZ2_bzDecompressEnd(&z);
    return r == BZ_STREAM_END && crc == s.crc;
  });
}
#endif

}  // namespace

int main(int argc, char** argv) {
  if (!havecorpus()) return 1;
#ifndef HAVE_BZIP2
  std::fprintf(stderr, "built without libbz2: no peer to compare with\n");
  return 1;
#endif
  const char* names[] = {"text", "binary", "data"};
  for (const char* n : names) {
    addbench(std::string("bunzip/ours/") + n, ours, n)->MinTime(1.0);
#ifdef HAVE_BZIP2
    addbench(std::string("bunzip/libbz2/") + n, libbz2, n)->MinTime(1.0);
#endif
  }
  const auto times = runinterleaved(argc, argv, 5);
  ratioheading("libbz2");
  for (const char* n : names) ratioline(times, std::string("bunzip/ours/") + n, std::string("bunzip/libbz2/") + n, n, 8);
  benchmark::Shutdown();
  return 0;
}
