// LZMA and xz decoding throughput: the extractor's decoders (a memory
// source, a sink that takes the CRC-32 of every hand-over and discards it)
// next to liblzma's decoders with the same CRC-32 over their output, on the
// same streams, with the ratios. The .xz streams carry their own CRC-64
// check, computed by both sides.
//
// Streams: every file of the benchmark corpus (text, binary, data and the
// mix of all three) compressed by the xz tool at -6, as .xz and as .lzma
// (whose header is turned into the method-14 form for ours). The corpus
// lives in $BENCH_CORPUS (made by bench/make-corpus.sh; default corpus/ of
// the source tree); the streams are cached in $BENCH_CACHE (default
// bench-cache/lzma-streams of the build tree). Without a corpus it stops
// with status 1.
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/benchsupport.h"
#include "extractor/decompress/lzma.h"
#include "extractor/decompress/xz.h"

#ifdef HAVE_LIBLZMA
#include <lzma.h>
#endif

namespace {

using namespace benchsupport;

struct Stream {
  std::string packed;  // .xz, or the method-14 form of the .lzma
  std::string alone;   // the .lzma itself, for liblzma
  std::size_t size = 0;
  std::uint32_t crc = 0;
};

const Stream& stream(const std::string& name, bool xz) {
  static std::map<std::pair<std::string, bool>, Stream> cache;
  const auto key = std::make_pair(name, xz);
  if (auto it = cache.find(key); it != cache.end()) return it->second;
  Stream& s = cache[key];
  const std::string input = corpusfile(name);
  const std::string data = readall(input);
  if (data.empty()) return s;
  s.size = data.size();
  s.crc = crcof(data);
  char path[512];
  std::snprintf(path, sizeof path, "%s/%s-%zu-%08x.%s", cachedir("lzma-streams").c_str(), name.c_str(), s.size,
                s.crc, xz ? "xz" : "lzma");
  const std::string packed = cached(path, [&] {
    return commandoutput(std::string("xz -6 -c ") + (xz ? "" : "--format=lzma ") + "'" + input + "'");
  });
  if (xz) {
    s.packed = packed;
  } else if (packed.size() > 13) {
    s.alone = packed;
    s.packed = std::string("\x10\x02\x05\x00", 4) + packed.substr(0, 5) + packed.substr(13);
  }
  return s;
}

void ours(benchmark::State& state, std::string name, bool xz) {
  const Stream& s = stream(name, xz);
  if (missing(state, s.packed, "corpus or cached stream missing")) return;
  auto lz = std::make_unique<ravlin::LzmaState>();
  auto x = std::make_unique<ravlin::XzState>();
  timecrcdecode(state, s.packed, s.size, s.crc, "decoding failed", [&](ByteSource& source, ByteSink& sink) {
    const int r = xz ? ravlin::xzdecode(*x, source, sink, s.size) : ravlin::lzmadecode(*lz, source, sink, s.size, true);
    return r == ravlin::LZMA_OK;
  });
}

#ifdef HAVE_LIBLZMA
void liblzma(benchmark::State& state, std::string name, bool xz) {
  const Stream& s = stream(name, xz);
  const std::string& in = xz ? s.packed : s.alone;
  if (missing(state, in, "corpus or cached stream missing")) return;
  std::vector<std::uint8_t> out(1 << 20);
  for (auto _ : state) {
    lzma_stream strm = LZMA_STREAM_INIT;
    const lzma_ret init = xz ? lzma_stream_decoder(&strm, UINT64_MAX, 0) : lzma_alone_decoder(&strm, UINT64_MAX);
    if (init != LZMA_OK) {
      state.SkipWithError("liblzma setup failed");
      break;
    }
    strm.next_in = reinterpret_cast<const std::uint8_t*>(in.data());
    strm.avail_in = in.size();
    std::uint32_t crc = 0;
    lzma_ret r;
    do {
      strm.next_out = out.data();
      strm.avail_out = out.size();
      r = lzma_code(&strm, LZMA_FINISH);
      crc = crcupdate(crc, out.data(), out.size() - strm.avail_out);
    } while (r == LZMA_OK);
    lzma_end(&strm);
    if (r != LZMA_STREAM_END || crc != s.crc) {
      state.SkipWithError("liblzma decoding failed");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * s.size));
}
#endif

}  // namespace

int main(int argc, char** argv) {
  if (!havecorpus()) return 1;
  const char* names[] = {"text", "binary", "data", "mix"};
  const char* formats[] = {"xz", "lzma"};
  for (const char* f : formats) {
    const bool xz = f[0] == 'x';
    for (const char* n : names) {
      const std::string suffix = std::string(f) + "/" + n;
      addbench("decode/ours/" + suffix, ours, n, xz)->MinTime(1.0);
#ifdef HAVE_LIBLZMA
      addbench("decode/liblzma/" + suffix, liblzma, n, xz)->MinTime(1.0);
#endif
    }
  }
  const auto times = runinterleaved(argc, argv, 5);
  ratioheading("liblzma");
  for (const char* f : formats) {
    for (const char* n : names) {
      const std::string suffix = std::string(f) + "/" + n;
      ratioline(times, "decode/ours/" + suffix, "decode/liblzma/" + suffix, suffix, 12);
    }
  }
  benchmark::Shutdown();
  return 0;
}
