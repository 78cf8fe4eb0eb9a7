#include "lzmatesting.h"

#include <random>

#include "common/bytestreams.h"
#include "extractor/decompress/lzma.h"
#include "extractor/decompress/xz.h"
#include "harness.h"
#include "support/support.h"

namespace lzmatest {

namespace {

struct Pieces {
  std::string_view data;
  std::size_t at = 0;
  std::size_t piece = 0;
};

bool nextpiece(ByteSource& source) {
  auto* p = static_cast<Pieces*>(source.context);
  if (p->at >= p->data.size()) return false;
  const std::size_t n = std::min(p->piece, p->data.size() - p->at);
  source.next = reinterpret_cast<const unsigned char*>(p->data.data()) + p->at;
  source.avail = n;
  p->at += n;
  source.unread = p->data.size() - p->at;
  return true;
}

ByteSource piecesource(Pieces& p) {
  if (p.piece == 0) p.piece = p.data.size() + 1;
  ByteSource s;
  s.refill = nextpiece;
  s.context = &p;
  nextpiece(s);
  return s;
}

void collect(ByteSink& sink, std::span<const unsigned char> data) {
  auto* d = static_cast<Decoded*>(sink.context);
  d->out.append(reinterpret_cast<const char*>(data.data()), data.size());
  ++d->runs;
}

std::size_t leftover(const ByteSource& s, const Pieces& p) { return s.avail + (p.data.size() - p.at); }

}  // namespace

std::string xz(const std::vector<std::string>& args, std::string_view input) {
  testsupport::RunOptions opts;
  opts.input = std::string(input);
  const testsupport::RunResult r = testsupport::run("/usr/bin/xz", args, opts);
  return r.status == 0 ? r.out : std::string();
}

std::string alonetozip(std::string_view alone) {
  std::string z = "\x10\x02\x05";
  z += '\0';
  z += alone.substr(0, 5);
  z += alone.substr(13);
  return z;
}

Decoded decodelzma(std::string_view data, std::uint64_t size, bool endmarker, std::size_t piece) {
  static ravlin::LzmaState* state = new ravlin::LzmaState;  // reused, as the extractor does
  Decoded d;
  Pieces p{data, 0, piece};
  ByteSource source = piecesource(p);
  ByteSink sink{collect, &d};
  d.result = ravlin::lzmadecode(*state, source, sink, size, endmarker);
  d.leftover = leftover(source, p);
  return d;
}

Decoded decodexz(std::string_view data, std::uint64_t size, std::size_t piece) {
  static ravlin::XzState* state = new ravlin::XzState;
  Decoded d;
  Pieces p{data, 0, piece};
  ByteSource source = piecesource(p);
  ByteSink sink{collect, &d};
  d.result = ravlin::xzdecode(*state, source, sink, size);
  d.leftover = leftover(source, p);
  return d;
}

std::string sampletext(std::size_t n) {
  std::string s;
  for (const char* f : {"/usr/include/stdio.h", "/usr/include/stdlib.h", "/usr/include/string.h",
                        "/usr/include/unistd.h"})
    s += testsupport::readfile(f);
  while (s.size() < n) s += decomptest::textbytes(n, static_cast<std::uint32_t>(s.size()));
  s.resize(n);
  return s;
}

std::string samplebinary(std::size_t n) {
  std::string s = testsupport::readfile("/proc/self/exe");
  while (s.size() < n) s += s;
  s.resize(n);
  return s;
}

std::string samplerandom(std::size_t n, std::uint32_t seed) { return decomptest::randombytes(n, seed); }

std::string samplerepeat(std::size_t n) {
  std::string s;
  std::mt19937 rng(5);
  while (s.size() < n) {
    switch (rng() % 4) {
      case 0: s.append(1 + rng() % 3000, '\0'); break;
      case 1: s.append(1 + rng() % 600, 'x'); break;
      case 2: {
        const std::string unit = decomptest::randombytes(2 + rng() % 7, rng());
        for (int i = rng() % 200; i >= 0; --i) s += unit;
        break;
      }
      default: s += decomptest::textbytes(1 + rng() % 100, rng()); break;
    }
  }
  s.resize(n);
  return s;
}

}  // namespace lzmatest
