// CRC-32 throughput on a 64 MiB buffer: crcupdate (the dispatched path and
// each path on its own), zlib's crc32 when available, and memcpy as the
// memory-bandwidth yardstick. Prints crcupdate/zlib and crcupdate/memcpy
// bandwidth ratios at the end. The `_incache` cases take the CRC of the
// first 32 KiB over and over, as the extractor does of each 32 KiB it
// inflates, where the multiplier rather than memory sets the pace.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "common/crc32.h"
#include "common/crc32_paths.h"

#ifdef HAVE_ZLIB
#include <zlib.h>
#endif

namespace {

using CrcPath = std::uint32_t (*)(std::uint32_t, const unsigned char*, std::size_t);

constexpr std::size_t BUFSIZE = 64u << 20;

const std::vector<unsigned char>& source() {
  static std::vector<unsigned char> buf = [] {
    std::vector<unsigned char> b(BUFSIZE);
    std::mt19937_64 rng(42);
    for (std::size_t i = 0; i + 8 <= b.size(); i += 8) {
      std::uint64_t v = rng();
      std::memcpy(b.data() + i, &v, 8);
    }
    return b;
  }();
  return buf;
}

void BM_crcupdate(benchmark::State& state) {
  const auto& buf = source();
  for (auto _ : state) benchmark::DoNotOptimize(crcupdate(0, buf.data(), buf.size()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * buf.size()));
}

void BM_crcupdate_slice8(benchmark::State& state) {
  const auto& buf = source();
  for (auto _ : state) benchmark::DoNotOptimize(crcupdate_slice8(0, buf.data(), buf.size()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * buf.size()));
}

// One folding path on its own, skipped where the CPU lacks it.
void runpath(benchmark::State& state, bool available, CrcPath path, const char* missing,
             std::size_t length = BUFSIZE) {
  if (!available) {
    state.SkipWithError(missing);
    return;
  }
  const auto& buf = source();
  for (auto _ : state) benchmark::DoNotOptimize(path(0, buf.data(), length));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * length));
}

constexpr std::size_t INCACHE = 32768;

std::uint32_t dispatched(std::uint32_t crc, const unsigned char* buf, std::size_t len) {
  return crcupdate(crc, buf, len);
}

void BM_crcupdate_incache(benchmark::State& state) {
  runpath(state, true, dispatched, "", INCACHE);
}

void BM_crcupdate_clmul_incache(benchmark::State& state) {
  runpath(state, crc_clmul_available(), crcupdate_clmul, "no carry-less multiply", INCACHE);
}

void BM_crcupdate_wideclmul_incache(benchmark::State& state) {
  runpath(state, crc_wideclmul_available(), crcupdate_wideclmul,
          "no 256-bit carry-less multiply", INCACHE);
}

void BM_crcupdate_clmul(benchmark::State& state) {
  runpath(state, crc_clmul_available(), crcupdate_clmul, "no carry-less multiply");
}

void BM_crcupdate_wideclmul(benchmark::State& state) {
  runpath(state, crc_wideclmul_available(), crcupdate_wideclmul,
          "no 256-bit carry-less multiply");
}

#ifdef HAVE_ZLIB
void BM_zlib_crc32(benchmark::State& state) {
  const auto& buf = source();
  for (auto _ : state) {
    // zlib takes at most 4 GiB per call as uInt; 64 MiB fits.
    benchmark::DoNotOptimize(crc32(0L, buf.data(), static_cast<uInt>(buf.size())));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * buf.size()));
}
#endif

void BM_memcpy(benchmark::State& state) {
  const auto& buf = source();
  static std::vector<unsigned char> dst(BUFSIZE, 1);
  for (auto _ : state) {
    std::memcpy(dst.data(), buf.data(), buf.size());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * buf.size()));
}

BENCHMARK(BM_crcupdate)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_crcupdate_slice8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_crcupdate_clmul)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_crcupdate_wideclmul)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_crcupdate_incache)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_crcupdate_clmul_incache)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_crcupdate_wideclmul_incache)->Unit(benchmark::kMicrosecond);
#ifdef HAVE_ZLIB
BENCHMARK(BM_zlib_crc32)->Unit(benchmark::kMillisecond);
#endif
BENCHMARK(BM_memcpy)->Unit(benchmark::kMillisecond);

// Remembers each benchmark's bandwidth for the ratios: the median of the
// repetitions when there are several (their single runs are not reported at
// all with --benchmark_report_aggregates_only), else the one run.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      if (r.error_occurred) continue;
      auto it = r.counters.find("bytes_per_second");
      if (it == r.counters.end()) continue;
      const std::string& name = r.run_name.function_name;
      if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median")
        medians[name] = it->second.value;
      else if (r.run_type == Run::RT_Iteration)
        singles[name] = it->second.value;
    }
  }
  double rate(const std::string& name) const {
    if (auto m = medians.find(name); m != medians.end()) return m->second;
    auto s = singles.find(name);
    return s != singles.end() ? s->second : 0.0;
  }

 private:
  std::map<std::string, double> medians, singles;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  source();
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  auto rate = [&](const char* name) { return reporter.rate(name); };
  double crc = rate("BM_crcupdate");
  std::printf("\ncrcupdate: %.2f GiB/s (path: %s)\n", crc / (1u << 30),
              crc_wideclmul_available() ? "256-bit carry-less multiply"
              : crc_clmul_available()   ? "carry-less multiply"
                                        : "slicing-by-8");
  if (rate("BM_zlib_crc32") > 0)
    std::printf("crcupdate / zlib crc32 bandwidth: %.2f\n", crc / rate("BM_zlib_crc32"));
  if (rate("BM_memcpy") > 0)
    std::printf("crcupdate / memcpy bandwidth:     %.2f\n", crc / rate("BM_memcpy"));
  benchmark::Shutdown();
  return 0;
}
