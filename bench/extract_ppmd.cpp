// PPMd decoding throughput: the extractor's decoder (a memory source, a
// sink that takes the CRC-32 of every hand-over) on the PPMd entries 7zz
// writes of the benchmark corpus, 8 MiB of each file, at order 6 with
// 16 MiB and order 16 with 64 MiB of model memory. No reference library
// decodes this format, so the whole-program figure beside it is `7zz t` of
// the same one-entry archive, timed the same way. Both run on one core:
// the benchmark pins itself to the first core it may use and runs 7zz
// under taskset on that core. The ratio of the two is printed at the end.
//
// The corpus lives in $BENCH_CORPUS (made by bench/make-corpus.sh; default
// corpus/ of the source tree); the archives are cached in $BENCH_CACHE
// (default bench-cache/ppmd-archives of the build tree). Without a corpus or
// 7zz it stops with status 1.
#include <sched.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>

#include "bench/benchsupport.h"
#include "extractor/decompress/ppmd.h"

namespace {

using namespace benchsupport;

constexpr std::size_t SAMPLE = 8u << 20;

struct Setting {
  unsigned order;
  const char* memory;
};
constexpr Setting SETTINGS[] = {{6, "16m"}, {16, "64m"}};

std::uint32_t le16(const std::string& s, std::size_t at) {
  return static_cast<unsigned char>(s[at]) | static_cast<unsigned char>(s[at + 1]) << 8;
}
std::uint32_t le32(const std::string& s, std::size_t at) { return le16(s, at) | le16(s, at + 2) << 16; }

struct Entry {
  std::string archive;  // path of the cached archive
  std::string data;     // the entry's compressed bytes
  std::size_t size = 0;
  std::uint32_t crc = 0;
};

// The cached archive of the sample, made by 7zz when missing.
const Entry& entry(const std::string& name, const Setting& s) {
  static std::map<std::string, Entry> cache;
  const std::string key = name + "-o" + std::to_string(s.order) + "-" + s.memory;
  auto it = cache.find(key);
  if (it != cache.end()) return it->second;
  Entry& e = cache[key];
  const std::string dir = cachedir("ppmd-archives");
  std::error_code ignored;
  e.archive = dir + "/" + key + ".zip";
  std::string zip = readall(e.archive);
  if (zip.empty()) {
    const std::string sample = dir + "/" + name;
    std::string data = readall(corpusfile(name)).substr(0, SAMPLE);
    if (data.empty()) return e;
    std::ofstream(sample, std::ios::binary) << data;
    const std::string cmd = "7zz a -tzip -bd -y -mm=PPMd:o=" + std::to_string(s.order) + ":mem=" +
                            s.memory + " '" + e.archive + "' '" + sample + "' >/dev/null";
    if (std::system(cmd.c_str()) != 0) return e;
    std::filesystem::remove(sample, ignored);
    zip = readall(e.archive);
  }
  if (zip.size() < 30 || le32(zip, 0) != 0x04034b50 || le16(zip, 8) != 98) return e;
  e.data = zip.substr(30 + le16(zip, 26) + le16(zip, 28), le32(zip, 18));
  e.size = le32(zip, 22);
  e.crc = le32(zip, 14);
  return e;
}

void ours(benchmark::State& state, std::string name, Setting s) {
  const Entry& e = entry(name, s);
  if (missing(state, e.data, "corpus, 7zz or cached archive missing")) return;
  auto st = std::make_unique<ravlin::PpmdState>();
  timecrcdecode(state, e.data, e.size, e.crc, "decoding failed", [&](ByteSource& source, ByteSink& sink) {
    return ravlin::ppmddecode(*st, source, sink, e.size) == ravlin::PPMD_OK;
  });
}

// The core both sides run on.
int benchcore = 0;

// Pins this process to the first core it may run on.
void pintoonecore() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return;
  for (int c = 0; c < CPU_SETSIZE; ++c) {
    if (!CPU_ISSET(c, &set)) continue;
    benchcore = c;
    CPU_ZERO(&set);
    CPU_SET(c, &set);
    sched_setaffinity(0, sizeof set, &set);
    return;
  }
}

// `7zz t` of the archive on the same core: the whole program, reading the
// file, decoding and checking the CRC.
void sevenzip(benchmark::State& state, std::string name, Setting s) {
  const Entry& e = entry(name, s);
  if (missing(state, e.data, "corpus, 7zz or cached archive missing")) return;
  const std::string cmd = "taskset -c " + std::to_string(benchcore) + " 7zz t '" + e.archive + "' >/dev/null";
  timeeach(state, e.size, "7zz t failed", [&] { return std::system(cmd.c_str()) == 0; });
}

std::string suffix(const char* name, const Setting& s) {
  return std::string(name) + "/o" + std::to_string(s.order) + "-" + s.memory;
}

}  // namespace

int main(int argc, char** argv) {
  if (!havecorpus()) return 1;
  if (std::system("7zz >/dev/null 2>&1") != 0) {
    std::fprintf(stderr, "7zz is needed to make the archives\n");
    return 1;
  }
  pintoonecore();
  std::printf("one core: %d\n", benchcore);
  const char* names[] = {"text", "binary", "data"};
  for (const char* n : names) {
    for (const Setting& s : SETTINGS) {
      addbench("ppmd/ours/" + suffix(n, s), ours, n, s);
      addbench("ppmd/7zz-t/" + suffix(n, s), sevenzip, n, s);
    }
  }
  const auto times = runinterleaved(argc, argv, 3);
  ratioheading("7zz t on one core");
  for (const char* n : names) {
    for (const Setting& s : SETTINGS) ratioline(times, "ppmd/ours/" + suffix(n, s), "ppmd/7zz-t/" + suffix(n, s), suffix(n, s), 18);
  }
  benchmark::Shutdown();
  return 0;
}
