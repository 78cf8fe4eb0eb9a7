// LZMA and xz decoding throughput: the extractor's decoders (a memory
// source, a sink that takes the CRC-32 of every hand-over and discards it)
// next to liblzma's decoders with the same CRC-32 over their output, on the
// same streams, with the ratios. The .xz streams carry their own CRC-64
// check, computed by both sides.
//
// Streams: every file of the benchmark corpus (text, binary, data and the
// mix of all three) compressed by the xz tool at -6, as .xz and as .lzma
// (whose header is turned into the method-14 form for ours). The corpus
// lives in $CORPUS (default /work/corpus, built by make-corpus.sh); the
// streams are cached in $BENCH_CACHE (default /tmp/ravlin-bench-lzma).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "common/bytestreams.h"
#include "common/crc32.h"
#include "extractor/decompress/lzma.h"
#include "extractor/decompress/xz.h"

#ifdef HAVE_LIBLZMA
#include <lzma.h>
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
  const std::string input = std::string(envor("CORPUS", "/work/corpus")) + "/" + name + ".bin";
  const std::string data = readall(input);
  if (data.empty()) return s;
  s.size = data.size();
  s.crc = crcupdate(0, reinterpret_cast<const unsigned char*>(data.data()), data.size());
  const std::string path = std::string(envor("BENCH_CACHE", "/tmp/ravlin-bench-lzma")) + "/" + name + (xz ? ".xz" : ".lzma");
  std::string packed = readall(path);
  if (packed.empty()) {
    const std::string command = std::string("mkdir -p \"$(dirname '") + path + "')\" && xz -6 -c " +
                                (xz ? "" : "--format=lzma ") + "'" + input + "' > '" + path + "'";
    if (std::system(command.c_str()) != 0) return s;
    packed = readall(path);
  }
  if (xz) {
    s.packed = packed;
  } else if (packed.size() > 13) {
    s.alone = packed;
    s.packed = std::string("\x10\x02\x05\x00", 4) + packed.substr(0, 5) + packed.substr(13);
  }
  return s;
}

void crcsink(ByteSink& sink, std::span<const unsigned char> data) {
  auto* crc = static_cast<std::uint32_t*>(sink.context);
  *crc = crcupdate(*crc, data);
}

void ours(benchmark::State& state, std::string name, bool xz) {
  const Stream& s = stream(name, xz);
  if (s.packed.empty()) {
    state.SkipWithError("corpus or cached stream missing");
    return;
  }
  auto lz = std::make_unique<ravlin::LzmaState>();
  auto x = std::make_unique<ravlin::XzState>();
  std::uint32_t crc = 0;
  ByteSink sink{crcsink, &crc};
  for (auto _ : state) {
    crc = 0;
    ByteSource source = memorysource({reinterpret_cast<const unsigned char*>(s.packed.data()), s.packed.size()});
    const int r = xz ? ravlin::xzdecode(*x, source, sink, s.size) : ravlin::lzmadecode(*lz, source, sink, s.size, true);
    if (r != ravlin::LZMA_OK || crc != s.crc) {
      state.SkipWithError("decoding failed");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * s.size));
}

#ifdef HAVE_LIBLZMA
void liblzma(benchmark::State& state, std::string name, bool xz) {
  const Stream& s = stream(name, xz);
  const std::string& in = xz ? s.packed : s.alone;
  if (in.empty()) {
    state.SkipWithError("corpus or cached stream missing");
    return;
  }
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
  const char* names[] = {"text", "binary", "data", "mix"};
  const char* formats[] = {"xz", "lzma"};
  for (const char* f : formats) {
    const bool xz = f[0] == 'x';
    for (const char* n : names) {
      const std::string suffix = std::string(f) + "/" + n;
      benchmark::RegisterBenchmark(("decode/ours/" + suffix).c_str(), ours, n, xz)
          ->Unit(benchmark::kMillisecond)
          ->MinTime(1.0)
          ->UseRealTime();
#ifdef HAVE_LIBLZMA
      benchmark::RegisterBenchmark(("decode/liblzma/" + suffix).c_str(), liblzma, n, xz)
          ->Unit(benchmark::kMillisecond)
          ->MinTime(1.0)
          ->UseRealTime();
#endif
    }
  }
  // Other work on the machine skews one side of a pair more than the
  // other: repeat every run, interleave them at random, compare medians.
  // Arguments given on the command line come after and win.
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
  std::printf("\nthroughput ratio ours / liblzma (above 1: ours faster)\n");
  for (const char* f : formats) {
    for (const char* n : names) {
      const std::string suffix = std::string(f) + "/" + n;
      const auto a = reporter.times.find("decode/ours/" + suffix);
      const auto b = reporter.times.find("decode/liblzma/" + suffix);
      if (a == reporter.times.end() || b == reporter.times.end()) continue;
      std::printf("  %-12s %.2fx\n", suffix.c_str(), b->second / a->second);
    }
  }
  benchmark::Shutdown();
  return 0;
}
