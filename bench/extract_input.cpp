// Input throughput: an entry's compressed bytes taken one at a time with
// fetchbyte from a 64 MiB file (refills of 8192 bytes through fillinput),
// plain and encrypted, next to a bare read() loop over the same file that
// sums the bytes the same way.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "common/crypt.h"
#include "extractor/front/options.h"
#include "extractor/reading/buffers.h"
#include "extractor/reading/input.h"

namespace {

constexpr std::size_t SIZE = 64u << 20;

// Writes the file on the first call and afterwards returns only the path. Both benchmarks call it
// before their timed loop, so the writing is not measured.
const std::string& datafile() {
  static const std::string path = [] {
    std::string p = std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") +
                    "/ravlin-bench-input.bin";
    std::FILE* f = std::fopen(p.c_str(), "wb");
    std::string block(1 << 20, '\0');
    unsigned x = 12345;
    // Takes the top eight bits of each generator step, as the low bits of such a generator repeat
    // after short periods.
    for (char& c : block) c = static_cast<char>((x = x * 1103515245u + 12345u) >> 24);
    // The file is 64 copies of the same 1 MiB block.
    for (std::size_t i = 0; i < SIZE / block.size(); ++i) std::fwrite(block.data(), 1, block.size(), f);
    std::fclose(f);
    return p;
  }();
  return path;
}

void fetchall(benchmark::State& state, bool encrypted) {
  auto st = std::make_unique<ravlin::ExtractorState>();
  ravlin::initstate(*st);
  ravlin::allocbuffers(*st);
  st->driver.archivefd = ::open(datafile().c_str(), O_RDONLY);
  for (auto _ : state) {
    st->input.bufferstart = -1;  // nothing cached: the seek reads
    ravlin::seekarchive(*st, 0);
    // The whole file counts as one entry's data, so fetchbyte runs through all 64 MiB before it
    // returns a negative value and ends the loop below.
    st->input.remaining = static_cast<std::int64_t>(SIZE);
    ravlin::clipinput(*st);
    if (encrypted) {
      // The keys change with every byte decrypted, so each pass sets them afresh. The file is not
      // real ciphertext; the decrypted bytes only feed the sum.
      keyinit(st->decrypt.keys, "password");
      st->headers.current->flags |= ravlin::EI_ENCRYPTED;
    }
    unsigned sum = 0;
    for (int c; (c = ravlin::fetchbyte(*st)) >= 0;) sum += static_cast<unsigned>(c);
    benchmark::DoNotOptimize(sum);
    // Cleared so that the next pass seeks and sets up its input with the flag off, as the first
    // did.
    st->headers.current->flags &= ~ravlin::EI_ENCRYPTED;
  }
  ::close(st->driver.archivefd);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * SIZE);
}

void BM_fetchbyte(benchmark::State& state) { fetchall(state, false); }
void BM_fetchbyte_encrypted(benchmark::State& state) { fetchall(state, true); }

void BM_readloop(benchmark::State& state) {
  int fd = ::open(datafile().c_str(), O_RDONLY);
  // The same size as fetchbyte's refills, so both sides make read calls of like size.
  static unsigned char buf[8192];
  for (auto _ : state) {
    ::lseek(fd, 0, SEEK_SET);
    unsigned sum = 0;
    // Ends at the end of the file, where read returns 0, or on an error.
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;)
      for (ssize_t i = 0; i < n; ++i) sum += buf[i];
    benchmark::DoNotOptimize(sum);
  }
  ::close(fd);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * SIZE);
}

}  // namespace

BENCHMARK(BM_readloop)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_fetchbyte)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_fetchbyte_encrypted)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
