// What the decoder benchmarks share: the corpus (in $BENCH_CORPUS, made by
// bench/make-corpus.sh) and the check that it is there, compressed inputs
// cached in $BENCH_CACHE (a folder of the build tree by default), a sink
// that takes the CRC-32 of what it is handed, the timing loop with its byte
// counter, and the run of every benchmark repeated and interleaved at random
// with the ratios of the medians printed after.
//
// Header only: every bench/*.cpp is a program of its own. BENCH_DEFAULT_CORPUS
// and BENCH_DEFAULT_CACHE come from bench/CMakeLists.txt.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <span>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "common/bytestreams.h"
#include "common/crc32.h"

namespace benchsupport {

// The whole file, or nothing when it cannot be read.
inline std::string readall(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

// The environment variable, or the fallback when it is unset or empty.
inline std::string envor(const char* name, const std::string& fallback) {
  const char* v = std::getenv(name);
  return v && *v ? v : fallback;
}

inline std::string corpusdir() { return envor("BENCH_CORPUS", BENCH_DEFAULT_CORPUS); }

// The corpus file of a sample: text, binary, data, and mix (or mixed) for
// the three together.
inline std::string corpusfile(const std::string& name) {
  return corpusdir() + "/" + (name == "mixed" ? "mix" : name) + ".bin";
}

// False, with the message that says how to make one, when there is no corpus.
inline bool havecorpus() {
  if (!readall(corpusdir() + "/mix.bin").empty()) return true;
  std::fprintf(stderr, "no corpus in %s: make one with bench/make-corpus.sh DIR and set BENCH_CORPUS=DIR\n",
               corpusdir().c_str());
  return false;
}

// The folder of cached inputs, $BENCH_CACHE or `folder` below the build
// tree's cache, made when missing.
inline std::string cachedir(const std::string& folder) {
  const std::string dir = envor("BENCH_CACHE", std::string(BENCH_DEFAULT_CACHE) + "/" + folder);
  std::error_code ignored;
  std::filesystem::create_directories(dir, ignored);
  return dir;
}

// The file at `path`; when it is missing or empty, what `make` returns,
// kept there for the next run.
template <class Make>
std::string cached(const std::string& path, Make make) {
  std::string data = readall(path);
  if (data.empty()) {
    data = make();
    if (!data.empty()) std::ofstream(path, std::ios::binary) << data;
  }
  return data;
}

// What a shell command writes to its standard output, or nothing when it fails.
inline std::string commandoutput(const std::string& command) {
  constexpr std::size_t CHUNK = 1 << 16;
  std::FILE* p = popen(command.c_str(), "r");
  if (!p) return {};
  std::string out;
  std::vector<char> chunk(CHUNK);
  for (std::size_t n; (n = std::fread(chunk.data(), 1, chunk.size(), p)) > 0;) out.append(chunk.data(), n);
  return pclose(p) == 0 ? out : std::string();
}

inline std::uint32_t crcof(const std::string& data) {
  return crcupdate(0, reinterpret_cast<const unsigned char*>(data.data()), data.size());
}

inline ByteSource sourceof(const std::string& data) {
  return memorysource({reinterpret_cast<const unsigned char*>(data.data()), data.size()});
}

// A sink whose context is a std::uint32_t: the CRC-32 of all it was handed.
inline void crcsink(ByteSink& sink, std::span<const unsigned char> data) {
  auto* crc = static_cast<std::uint32_t*>(sink.context);
  *crc = crcupdate(*crc, data);
}

// True, and the run skipped with `why`, when the input is empty.
inline bool missing(benchmark::State& state, const std::string& input, const char* why) {
  if (!input.empty()) return false;
  state.SkipWithError(why);
  return true;
}

// Runs `once` every iteration; when it returns false the run stops with
// `failure`. Every iteration counts `size` bytes.
template <class Once>
void timeeach(benchmark::State& state, std::size_t size, const char* failure, Once once) {
  for (auto _ : state) {
    if (!once()) {
      state.SkipWithError(failure);
      break;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}

// Every iteration `decode(source, sink)` reads `packed` from memory into a
// CRC-32 sink; it fails when decode returns false or the CRC is not `crc`.
template <class Decode>
void timecrcdecode(benchmark::State& state, const std::string& packed, std::size_t size, std::uint32_t crc,
                   const char* failure, Decode decode) {
  std::uint32_t got = 0;
  ByteSink sink{crcsink, &got};
  timeeach(state, size, failure, [&] {
    got = 0;
    ByteSource source = sourceof(packed);
    return decode(source, sink) && got == crc;
  });
}

// Registers a benchmark timed in real time and reported in milliseconds.
template <class... Args>
benchmark::internal::Benchmark* addbench(const std::string& label, Args&&... args) {
  return benchmark::RegisterBenchmark(label.c_str(), std::forward<Args>(args)...)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
}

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

// Runs the registered benchmarks and returns their times. Other work on the
// machine skews one side of a pair more than the other, so by default every
// run is repeated `repetitions` times, the runs interleaved at random and
// only the aggregates reported; arguments on the command line come after and
// win.
inline std::map<std::string, double> runinterleaved(int argc, char** argv, int repetitions) {
  std::vector<std::string> defaults = {"--benchmark_repetitions=" + std::to_string(repetitions),
                                       "--benchmark_enable_random_interleaving=true",
                                       "--benchmark_report_aggregates_only=true"};
  std::vector<char*> args = {argv[0]};
  for (std::string& d : defaults) args.push_back(d.data());
  for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  return reporter.times;
}

inline void ratioheading(const std::string& peer) {
  std::printf("\nthroughput ratio ours / %s (above 1: ours faster)\n", peer.c_str());
}

// One line of the ratios, `label` padded to `width`, when both ran.
inline void ratioline(const std::map<std::string, double>& times, const std::string& ours,
                      const std::string& peer, const std::string& label, int width) {
  const auto a = times.find(ours);
  const auto b = times.find(peer);
  if (a == times.end() || b == times.end()) return;
  std::printf("  %-*s %.2fx\n", width, label.c_str(), b->second / a->second);
}

}  // namespace benchsupport
