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
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <span>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "common/bytestreams.h"
#include "common/crc32.h"
#include "extractor/decompress/inflate.h"

#ifdef HAVE_ZLIB
#include <zlib.h>
#endif
#ifdef HAVE_LIBDEFLATE
#include <libdeflate.h>
#endif

namespace {

constexpr std::size_t TARGET = 64u << 20;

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

// The sample, repeated up to about 64 MiB.
std::string sample(const std::string& name) {
  const std::string corpus = corpusdir();
  const std::string file = name == "mixed" ? "mix.bin" : name + ".bin";
  std::string data = readall(corpus + "/" + file);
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
  s.crc = crcupdate(0, reinterpret_cast<const unsigned char*>(data.data()), data.size());
  const std::string dir = envor("BENCH_CACHE", BENCH_DEFAULT_CACHE "/inflate-streams");
  std::error_code ignored;
  std::filesystem::create_directories(dir, ignored);
  char path[512];
  std::snprintf(path, sizeof path, "%s/%s-%zu-%08x.%d.deflate", dir.c_str(), name.c_str(), s.size,
                s.crc, level);
  s.deflated = readall(path);
#ifdef HAVE_ZLIB
  if (s.deflated.empty()) {
    s.deflated = deflateraw(data, level);
    std::ofstream(path, std::ios::binary) << s.deflated;
  }
#endif
  return s;
}

void crcsink(ByteSink& sink, std::span<const unsigned char> data) {
  auto* crc = static_cast<std::uint32_t*>(sink.context);
  *crc = crcupdate(*crc, data);
}

void ours(benchmark::State& state, std::string name, int level) {
  const Stream& s = stream(name, level);
  if (s.deflated.empty()) {
    state.SkipWithError("corpus or cached stream missing");
    return;
  }
  auto inf = std::make_unique<ravlin::InflateState>();
  std::uint32_t crc = 0;
  ByteSink sink{crcsink, &crc};
  for (auto _ : state) {
    crc = 0;
    ByteSource source = memorysource(
        {reinterpret_cast<const unsigned char*>(s.deflated.data()), s.deflated.size()});
    if (ravlin::inflate(*inf, source, sink) != 0 || crc != s.crc) {
      state.SkipWithError("inflate failed");
      break;
    }
  }
  ravlin::releasefixed(*inf);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * s.size));
}

#ifdef HAVE_ZLIB
void zlibinflate(benchmark::State& state, std::string name, int level) {
  const Stream& s = stream(name, level);
  if (s.deflated.empty()) {
    state.SkipWithError("corpus or cached stream missing");
    return;
  }
  std::vector<unsigned char> out(256 * 1024);
  for (auto _ : state) {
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
    if (r != Z_STREAM_END || crc != s.crc) {
      state.SkipWithError("zlib inflate failed");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * s.size));
}
#endif

#ifdef HAVE_LIBDEFLATE
void libdeflateinflate(benchmark::State& state, std::string name, int level) {
  const Stream& s = stream(name, level);
  if (s.deflated.empty()) {
    state.SkipWithError("corpus or cached stream missing");
    return;
  }
  std::vector<unsigned char> out(s.size);
  libdeflate_decompressor* d = libdeflate_alloc_decompressor();
  for (auto _ : state) {
    std::size_t produced = 0;
    const auto r = libdeflate_deflate_decompress(d, s.deflated.data(), s.deflated.size(), out.data(),
                                                 out.size(), &produced);
    if (r != LIBDEFLATE_SUCCESS || libdeflate_crc32(0, out.data(), produced) != s.crc) {
      state.SkipWithError("libdeflate inflate failed");
      break;
    }
  }
  libdeflate_free_decompressor(d);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * s.size));
}
#endif

// Keeps the real time per iteration of every run, to print the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    // With repetitions the median stands for the benchmark; without, the
    // single run.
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

}  // namespace

int main(int argc, char** argv) {
  if (readall(corpusdir() + "/mix.bin").empty()) {
    std::fprintf(stderr, "no corpus in %s: make one with bench/make-corpus.sh DIR and set BENCH_CORPUS=DIR\n",
                 corpusdir().c_str());
    return 1;
  }
  const char* names[] = {"text", "binary", "data", "mixed"};
  for (const char* n : names) {
    for (int level : {1, 6, 9}) {
      const std::string suffix = std::string(n) + "/" + std::to_string(level);
      benchmark::RegisterBenchmark(("inflate/ours/" + suffix).c_str(), ours, n, level)
          ->Unit(benchmark::kMillisecond)
          ->MinTime(1.0)
          ->UseRealTime();
#ifdef HAVE_ZLIB
      benchmark::RegisterBenchmark(("inflate/zlib/" + suffix).c_str(), zlibinflate, n, level)
          ->Unit(benchmark::kMillisecond)
          ->MinTime(1.0)
          ->UseRealTime();
#endif
#ifdef HAVE_LIBDEFLATE
      benchmark::RegisterBenchmark(("inflate/libdeflate/" + suffix).c_str(), libdeflateinflate, n,
                                   level)
          ->Unit(benchmark::kMillisecond)
          ->MinTime(1.0)
          ->UseRealTime();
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
  for (const char* peer : {"zlib", "libdeflate"}) {
    std::printf("\nthroughput ratio ours / %s (above 1: ours faster)\n", peer);
    for (const char* n : names) {
      for (int level : {1, 6, 9}) {
        const std::string suffix = std::string(n) + "/" + std::to_string(level);
        const auto a = reporter.times.find("inflate/ours/" + suffix);
        const auto b = reporter.times.find("inflate/" + std::string(peer) + "/" + suffix);
        if (a == reporter.times.end() || b == reporter.times.end()) continue;
        std::printf("  %-10s %.2fx\n", suffix.c_str(), b->second / a->second);
      }
    }
  }
  benchmark::Shutdown();
  return 0;
}
