// Speed and size of the archiver's deflate against zlib's (raw deflate, the
// same level) on the benchmark corpus (bench/make-corpus.sh), in one
// run: levels 1, 6 and 9, best of a few passes each. Our compressor runs on
// its own record, reading the corpus from memory through its input and
// writing to memory through its sink, as zlib does.
//
//   bench_archive_deflate [corpus file or directory] [passes] [levels, e.g. 1,6,9]
//
// The corpus is the argument, else $BENCH_CORPUS, else corpus/ of the source
// tree; without one it stops with status 1.
#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <vector>

#ifdef HAVE_ZLIB
#include <zlib.h>
#endif

#include "archiver/deflate/deflate.h"

namespace {

const std::vector<unsigned char>* input = nullptr;
std::size_t inputpos = 0;
std::vector<unsigned char>* output = nullptr;

long memoryread(arvik::DeflateInput&, std::span<unsigned char> buffer) {
  std::size_t n = std::min(buffer.size(), input->size() - inputpos);
  std::memcpy(buffer.data(), input->data() + inputpos, n);
  inputpos += n;
  return static_cast<long>(n);
}

void memoryflush(ByteSink&, std::span<const unsigned char> data) {
  output->insert(output->end(), data.begin(), data.end());
}

std::size_t ours(arvik::DeflateState& st, const std::vector<unsigned char>& data, int level,
                 std::vector<unsigned char>& out) {
  input = &data;
  inputpos = 0;
  out.clear();
  output = &out;
  st.input = arvik::DeflateInput{memoryread, nullptr, nullptr};
  st.output = ByteSink{memoryflush, nullptr};
  st.canstore = nullptr;  // the output is a stream
  std::uint16_t flags = 0;
  std::uint16_t attributes = 0xFFFF;
  int method = 8;
  arvik::deflatestream(st, level, flags, attributes, method);
  return out.size();
}

#ifdef HAVE_ZLIB
std::size_t zlibs(const std::vector<unsigned char>& data, int level, std::vector<unsigned char>& out) {
  z_stream z{};
  deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  out.resize(deflateBound(&z, data.size()));
  z.next_in = const_cast<Bytef*>(data.data());
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  std::size_t n = z.total_out;
  deflateEnd(&z);
  return n;
}
#endif

bool readall(const std::string& path, std::vector<unsigned char>& data) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  unsigned char buf[1 << 16];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) data.insert(data.end(), buf, buf + n);
  std::fclose(f);
  return true;
}

// Fingerprint of our output, so that runs and builds can be compared: the
// output is fully determined by the input and the level.
std::uint64_t fingerprint(const std::vector<unsigned char>& v) {
  std::uint64_t h = 14695981039346656037ull;
  for (unsigned char c : v) h = (h ^ c) * 1099511628211ull;
  return h;
}

// Processor time of this thread: on a shared machine it moves much less
// with the load than the wall clock does.
double cputime() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

template <typename F>
double besttime(int passes, F f) {
  double best = 1e30;
  for (int i = 0; i < passes; ++i) {
    double t0 = cputime();
    f();
    best = std::min(best, cputime() - t0);
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  const char* fromenv = std::getenv("BENCH_CORPUS");
  std::string path = argc > 1 && *argv[1] ? argv[1] : fromenv && *fromenv ? fromenv : BENCH_DEFAULT_CORPUS;
  int passes = argc > 2 ? std::atoi(argv[2]) : 5;
  std::vector<int> levels;
  for (const char* p = argc > 3 ? argv[3] : "1,6,9"; *p != '\0'; ++p) {
    if (*p >= '1' && *p <= '9') levels.push_back(*p - '0');
  }
  struct stat sb{};
  if (stat(path.c_str(), &sb) == 0 && S_ISDIR(sb.st_mode)) path += "/mix.bin";
  std::vector<unsigned char> data;
  if (!readall(path, data) || data.empty()) {
    std::fprintf(stderr, "no corpus at %s: make one with bench/make-corpus.sh DIR and set BENCH_CORPUS=DIR\n",
                 path.c_str());
    return 1;
  }
  auto st = std::make_unique<arvik::DeflateState>();
  std::vector<unsigned char> ourout;
  std::vector<unsigned char> zout;
  ourout.reserve(data.size() + data.size() / 8 + 1024);
  std::printf("corpus %s: %zu bytes, best of %d (processor time)\n", path.c_str(), data.size(), passes);
  std::printf("%5s %12s %12s %9s %9s %8s %8s  %s\n", "level", "ours bytes", "zlib bytes", "ours MB/s", "zlib MB/s",
              "speed x", "size %", "our output's fingerprint");
  for (int level : levels) {
    // The two compressors take turns, so that both see the same load on a
    // shared machine; the best pass of each counts.
    std::size_t oursize = 0;
    double ot = 1e30;
    double mb = static_cast<double>(data.size()) / 1e6;
#ifdef HAVE_ZLIB
    std::size_t zsize = 0;
    double zt = 1e30;
#endif
    for (int pass = 0; pass < passes; ++pass) {
      ot = std::min(ot, besttime(1, [&] { oursize = ours(*st, data, level, ourout); }));
#ifdef HAVE_ZLIB
      zt = std::min(zt, besttime(1, [&] { zsize = zlibs(data, level, zout); }));
#endif
    }
#ifdef HAVE_ZLIB
    std::printf("%5d %12zu %12zu %9.1f %9.1f %8.2f %+7.2f%%  %016llx\n", level, oursize, zsize, mb / ot, mb / zt,
                zt / ot, 100.0 * (static_cast<double>(oursize) - static_cast<double>(zsize)) / static_cast<double>(zsize),
                static_cast<unsigned long long>(fingerprint(ourout)));
#else
    std::printf("%5d %12zu %12s %9.1f %9s %8s %8s  %016llx\n", level, oursize, "-", mb / ot, "-", "-", "-",
                static_cast<unsigned long long>(fingerprint(ourout)));
#endif
  }
  return 0;
}
