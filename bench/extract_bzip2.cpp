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
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "common/bytestreams.h"
#include "common/crc32.h"
#include "extractor/decompress/bunzip.h"

#ifdef HAVE_BZIP2
#include <bzlib.h>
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
  const std::string file = corpusdir() + "/" + name + ".bin";
  const std::string data = readall(file);
  if (data.empty()) return s;
  s.size = data.size();
  s.crc = crcupdate(0, reinterpret_cast<const unsigned char*>(data.data()), data.size());
  const std::string dir = envor("BENCH_CACHE", BENCH_DEFAULT_CACHE "/bzip2-streams");
  std::error_code ignored;
  std::filesystem::create_directories(dir, ignored);
  char path[512];
  std::snprintf(path, sizeof path, "%s/%s-%zu-%08x.bz2", dir.c_str(), name.c_str(), s.size, s.crc);
  s.packed = readall(path);
  if (s.packed.empty()) {
    const std::string command = "bzip2 -9 -c < '" + file + "' > '" + path + "'";
    if (std::system(command.c_str()) == 0) s.packed = readall(path);
  }
  return s;
}

void crcsink(ByteSink& sink, std::span<const unsigned char> data) {
  auto* crc = static_cast<std::uint32_t*>(sink.context);
  *crc = crcupdate(*crc, data);
}

void ours(benchmark::State& state, std::string name) {
  const Stream& s = stream(name);
  if (s.packed.empty()) {
    state.SkipWithError("corpus or cached stream missing");
    return;
  }
  auto st = std::make_unique<ravlin::BunzipState>();
  std::uint32_t crc = 0;
  ByteSink sink{crcsink, &crc};
  for (auto _ : state) {
    crc = 0;
    ByteSource source =
        memorysource({reinterpret_cast<const unsigned char*>(s.packed.data()), s.packed.size()});
    if (ravlin::bunzip(*st, source, sink, s.size) != ravlin::BUNZIP_OK || crc != s.crc) {
      state.SkipWithError("bunzip failed");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * s.size));
}

#ifdef HAVE_BZIP2
void libbz2(benchmark::State& state, std::string name) {
  const Stream& s = stream(name);
  if (s.packed.empty()) {
    state.SkipWithError("corpus or cached stream missing");
    return;
  }
  std::vector<char> out(64 * 1024);
  for (auto _ : state) {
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
    if (r != BZ_STREAM_END || crc != s.crc) {
      state.SkipWithError("libbz2 failed");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * s.size));
}
#endif

// Keeps the real time per iteration of every run (the median with
// repetitions), to print the ratios.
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

}  // namespace

int main(int argc, char** argv) {
  if (readall(corpusdir() + "/mix.bin").empty()) {
    std::fprintf(stderr, "no corpus in %s: make one with bench/make-corpus.sh DIR and set BENCH_CORPUS=DIR\n",
                 corpusdir().c_str());
    return 1;
  }
#ifndef HAVE_BZIP2
  std::fprintf(stderr, "built without libbz2: no peer to compare with\n");
  return 1;
#endif
  const char* names[] = {"text", "binary", "data"};
  for (const char* n : names) {
    benchmark::RegisterBenchmark((std::string("bunzip/ours/") + n).c_str(), ours, n)
        ->Unit(benchmark::kMillisecond)
        ->MinTime(1.0)
        ->UseRealTime();
#ifdef HAVE_BZIP2
    benchmark::RegisterBenchmark((std::string("bunzip/libbz2/") + n).c_str(), libbz2, n)
        ->Unit(benchmark::kMillisecond)
        ->MinTime(1.0)
        ->UseRealTime();
#endif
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
  std::printf("\nthroughput ratio ours / libbz2 (above 1: ours faster)\n");
  for (const char* n : names) {
    const auto a = reporter.times.find(std::string("bunzip/ours/") + n);
    const auto b = reporter.times.find(std::string("bunzip/libbz2/") + n);
    if (a == reporter.times.end() || b == reporter.times.end()) continue;
    std::printf("  %-8s %.2fx\n", n, b->second / a->second);
  }
  benchmark::Shutdown();
  return 0;
}
