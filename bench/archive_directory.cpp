// Reading the central directory of a large old archive and looking its
// names up, as an update of such an archive does before anything else.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "archiver/collect/names.h"
#include "archiver/directory/readarchive.h"
#include "archiver/state.h"

namespace {

void put16(std::string& s, unsigned v) {
  s += static_cast<char>(v & 0xFF);
  s += static_cast<char>((v >> 8) & 0xFF);
}
void put32(std::string& s, std::uint32_t v) {
  // Low half first, and put16 puts the low byte first, so 0x04034B50 comes out as the bytes 50 4B
  // 03 04.
  put16(s, v & 0xFFFF);
  put16(s, v >> 16);
}

// The number in the file part keeps names distinct while the directories repeat after 97: 100
// gives dir3/file100.txt. The lookup benchmark builds its names here too, so they match the
// archive's entries.
std::string entryname(int i) { return "dir" + std::to_string(i % 97) + "/file" + std::to_string(i) + ".txt"; }

// An archive of count stored one-byte entries; written once per size.
std::string makearchive(int count) {
  const char* tmp = std::getenv("TMPDIR");
  std::string path = std::string(tmp && *tmp ? tmp : "/tmp") + "/bench_archive_directory_" +
                     std::to_string(getpid()) + "_" + std::to_string(count) + ".zip";
  std::string data, central;
  for (int i = 0; i < count; ++i) {
    std::string name = entryname(i);
    // Taken before the entry's local header is appended, so it is where that header starts. Entry
    // 0 takes 30 header bytes, 14 of name and 1 of data, which puts entry 1 at 45.
    std::uint32_t offset = static_cast<std::uint32_t>(data.size());
    // The 26 bytes that local and central headers have in common, from the version needed to the
    // extra field's length; method 0 means stored, so both sizes are 1.
    auto fixed = [&](std::string& s) {
      put16(s, 10);
      put16(s, 0);
      put16(s, 0);
      put32(s, 0x5A210000);
      put32(s, 0xE8B7BE43);  // CRC-32 of "a"
      put32(s, 1);
      put32(s, 1);
      put16(s, static_cast<unsigned>(name.size()));
      put16(s, 0);
    };
    put32(data, 0x04034B50);
    fixed(data);
    data += name;
    data += 'a';
    put32(central, 0x02014B50);
    // The high byte 3 marks a Unix host, which is why the external attributes below carry the file
    // mode in their upper 16 bits.
    put16(central, 0x0314);
    fixed(central);
    put16(central, 0);
    put16(central, 0);
    put16(central, 0);
    put32(central, 0100644u << 16);
    put32(central, offset);
    central += name;
  }
  std::string end;
  put32(end, 0x06054B50);
  put16(end, 0);
  put16(end, 0);
  // These fields hold 16 bits, so 70000 entries are recorded as 4464.
  put16(end, count & 0xFFFF);
  put16(end, count & 0xFFFF);
  put32(end, static_cast<std::uint32_t>(central.size()));
  // The central directory follows the entries directly, so their total length is its offset.
  put32(end, static_cast<std::uint32_t>(data.size()));
  put16(end, 0);
  std::FILE* f = std::fopen(path.c_str(), "wb");
  std::string all = data + central + end;
  std::fwrite(all.data(), 1, all.size(), f);
  std::fclose(f);
  return path;
}

void BM_ReadArchive(benchmark::State& state) {
  int count = static_cast<int>(state.range(0));
  std::string path = makearchive(count);
  for (auto _ : state) {
    // A fresh state for every pass, so each one reads the whole directory again; setting it up and
    // destroying it is timed too.
    arvik::ArchiverState st;
    st.run.messagestream = stdout;
    st.options.archivename = path;
    if (arvik::readarchive(st) != 0) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(st.directory.entrycount);
  }
  state.SetItemsProcessed(state.iterations() * count);
  std::remove(path.c_str());
}
BENCHMARK(BM_ReadArchive)->Arg(1000)->Arg(70000)->Unit(benchmark::kMillisecond);

void BM_FindEveryEntry(benchmark::State& state) {
  int count = static_cast<int>(state.range(0));
  std::string path = makearchive(count);
  arvik::ArchiverState st;
  st.run.messagestream = stdout;
  st.options.archivename = path;
  if (arvik::readarchive(st) != 0) state.SkipWithError("read failed");
  std::vector<std::string> names;
  // Built ahead of the timed loop, so that only the lookups are measured.
  for (int i = 0; i < count; ++i) names.push_back(entryname(i));
  for (auto _ : state) {
    for (const std::string& n : names) benchmark::DoNotOptimize(arvik::findentry(st, n.c_str()));
  }
  // One item is one lookup, as each iteration goes through all count names.
  state.SetItemsProcessed(state.iterations() * count);
  std::remove(path.c_str());
}
BENCHMARK(BM_FindEveryEntry)->Arg(70000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
