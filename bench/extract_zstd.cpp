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
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "common/bytestreams.h"
#include "extractor/decompress/zstd.h"

#ifdef HAVE_LIBZSTD
#include <zstd.h>
#endif

namespace {

std::string readall(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

const char* envor(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  return v && *v ? v : fallback;
}

std::string corpusdir() { return envor("BENCH_CORPUS", BENCH_DEFAULT_CORPUS); }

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
  const std::string file = name == "mixed" ? "mix.bin" : name + ".bin";
  const std::string data = readall(corpusdir() + "/" + file);
  if (data.empty()) return f;
  f.size = data.size();
  const std::string dir = envor("BENCH_CACHE", BENCH_DEFAULT_CACHE "/zstd-frames");
  std::error_code ignored;
  std::filesystem::create_directories(dir, ignored);
  char path[512];
  std::snprintf(path, sizeof path, "%s/%s-%zu.%d.zst", dir.c_str(), name.c_str(), f.size, level);
  f.packed = readall(path);
#ifdef HAVE_LIBZSTD
  if (f.packed.empty()) {
    f.packed = compress(data, level);
    std::ofstream(path, std::ios::binary) << f.packed;
  }
#endif
  return f;
}

void countsink(ByteSink& sink, std::span<const unsigned char> data) {
  *static_cast<std::size_t*>(sink.context) += data.size();
}

void ours(benchmark::State& state, std::string name, int level) {
  const Frames& f = frames(name, level);
  if (f.packed.empty()) {
    state.SkipWithError("corpus or cached frames missing");
    return;
  }
  auto zs = std::make_unique<ravlin::ZstdState>();
  std::size_t produced = 0;
  ByteSink sink{countsink, &produced};
  for (auto _ : state) {
    produced = 0;
    ByteSource source =
        memorysource({reinterpret_cast<const unsigned char*>(f.packed.data()), f.packed.size()});
    if (ravlin::zstddecode(*zs, source, sink, f.size) != ravlin::ZSTD_OK || produced != f.size) {
      state.SkipWithError("zstddecode failed");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.size));
}

#ifdef HAVE_LIBZSTD
void oneshot(benchmark::State& state, std::string name, int level) {
  const Frames& f = frames(name, level);
  if (f.packed.empty()) {
    state.SkipWithError("corpus or cached frames missing");
    return;
  }
  std::vector<unsigned char> out(f.size);
  ZSTD_DCtx* d = ZSTD_createDCtx();
  for (auto _ : state) {
    const std::size_t n = ZSTD_decompressDCtx(d, out.data(), out.size(), f.packed.data(), f.packed.size());
    if (ZSTD_isError(n) || n != f.size) {
      state.SkipWithError("ZSTD_decompressDCtx failed");
      break;
    }
  }
  ZSTD_freeDCtx(d);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.size));
}

void streaming(benchmark::State& state, std::string name, int level) {
  const Frames& f = frames(name, level);
  if (f.packed.empty()) {
    state.SkipWithError("corpus or cached frames missing");
    return;
  }
  std::vector<unsigned char> out(256 * 1024);
  ZSTD_DCtx* d = ZSTD_createDCtx();
  for (auto _ : state) {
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
    if (r != 0 || total != f.size) {
      state.SkipWithError("ZSTD_decompressStream failed");
      break;
    }
  }
  ZSTD_freeDCtx(d);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.size));
}
#endif

// Keeps the real time per iteration of every run, to print the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs) {
      if (r.error_occurred || r.iterations <= 0) continue;
      const bool median = r.run_type == Run::RT_Aggregate && r.aggregate_name == "median";
      if (r.run_type == Run::RT_Iteration || median) {
        auto [it, fresh] = times.emplace(r.run_name.function_name, r.GetAdjustedRealTime());
        if (!fresh && median) it->second = r.GetAdjustedRealTime();
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> times;
};

void add(const std::string& label, void (*fn)(benchmark::State&, std::string, int), const char* n,
         int level) {
  benchmark::RegisterBenchmark(label.c_str(), fn, n, level)
      ->Unit(benchmark::kMillisecond)
      ->MinTime(1.0)
      ->UseRealTime();
}

}  // namespace

int main(int argc, char** argv) {
  if (readall(corpusdir() + "/mix.bin").empty()) {
    std::fprintf(stderr, "no corpus in %s: make one with bench/make-corpus.sh DIR and set BENCH_CORPUS=DIR\n",
                 corpusdir().c_str());
    return 1;
  }
  const char* names[] = {"text", "binary", "data", "mixed"};
  const int levels[] = {3, 19};
  for (const char* n : names) {
    for (int level : levels) {
      const std::string suffix = std::string(n) + "/" + std::to_string(level);
      add("zstd/ours/" + suffix, ours, n, level);
#ifdef HAVE_LIBZSTD
      add("zstd/libzstd/" + suffix, oneshot, n, level);
      add("zstd/libzstd-stream/" + suffix, streaming, n, level);
#endif
    }
  }
  // Other work on the machine skews one side of a pair more than the other;
  // by default repeat every run and interleave them at random, and compare
  // medians. Arguments given on the command line come after and win.
  std::vector<char*> args = {argv[0]};
  char repetitions[] = "--benchmark_repetitions=5";
  char interleave[] = "--benchmark_enable_random_interleaving=true";
  char aggregates[] = "--benchmark_report_aggregates_only=true";
  args.push_back(repetitions);
  args.push_back(interleave);
  args.push_back(aggregates);
  for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (const char* peer : {"libzstd", "libzstd-stream"}) {
    std::printf("\nthroughput ratio ours / %s (above 1: ours faster)\n", peer);
    for (const char* n : names) {
      for (int level : levels) {
        const std::string suffix = std::string(n) + "/" + std::to_string(level);
        const auto a = reporter.times.find("zstd/ours/" + suffix);
        const auto b = reporter.times.find("zstd/" + std::string(peer) + "/" + suffix);
        if (a == reporter.times.end() || b == reporter.times.end()) continue;
        std::printf("  %-10s %.2fx\n", suffix.c_str(), b->second / a->second);
      }
    }
  }
  benchmark::Shutdown();
  return 0;
}
