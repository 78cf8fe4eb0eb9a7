/*
 * Makes sample inputs, packs them with the xz tool or liblzma, and runs the LZMA and xz decoders
 * over them, so tests can compare the output with the input. LZMA streams are given the header a
 * zip entry carries before they are decoded. A decode feeds its input through a source that can
 * hand out small pieces and gathers the output in a Decoded. The decoder states live across calls,
 * so what their accessors show belongs to the latest decode.
 */
#include "lzmatesting.h"

#include <random>

#include "common/bytestreams.h"
#include "extractor/decompress/lzma.h"
#include "extractor/decompress/xz.h"
#include "harness.h"
#include "support/support.h"

#ifdef HAVE_LIBLZMA
#include <lzma.h>
#endif

namespace lzmatest {

namespace {

// Borrows the data, which must outlive the decode; at counts the bytes already handed out, not
// those the decoder has used.
struct Pieces {
  std::string_view data;
  std::size_t at = 0;
  std::size_t piece = 0;
};

// Ten bytes in pieces of 4 come as 4, 4 and 2, with unread at 6, 2 and 0; the next call returns
// false.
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

// A piece of 0 means all at once; left at 0 it would give empty runs without end. The source keeps
// a pointer to p, so p must outlive it.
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

// Bytes given to the decoder but not used, plus those never handed out.
std::size_t leftover(const ByteSource& s, const Pieces& p) { return s.avail + (p.data.size() - p.at); }

}  // namespace

std::string xz(const std::vector<std::string>& args, std::string_view input) {
  testsupport::RunOptions opts;
  opts.input = std::string(input);
  const testsupport::RunResult r = testsupport::run("/usr/bin/xz", args, opts);
  return r.status == 0 ? r.out : std::string();
}

// Swaps the 13-byte .lzma header for a zip one: two version bytes, the properties' length 5 as
// little-endian 16 bits, then the 5 property bytes. The 8-byte size is dropped, as zip keeps it
// elsewhere. Input under 13 bytes makes substr throw.
std::string alonetozip(std::string_view alone) {
  std::string z = "\x10\x02\x05";
  // Added apart, since a literal read as a C string ends at its first zero.
  z += '\0';
  z += alone.substr(0, 5);
  z += alone.substr(13);
  return z;
}

ravlin::LzmaState* const lzmakept = new ravlin::LzmaState;  // reused, as the extractor does
ravlin::XzState* const xzkept = new ravlin::XzState;

const ravlin::LzmaState& lzmastate() { return *lzmakept; }
const ravlin::XzState& xzstate() { return *xzkept; }

Decoded decodelzma(std::string_view data, std::uint64_t size, bool endmarker, std::size_t piece) {
  ravlin::LzmaState* state = lzmakept;
  Decoded d;
  Pieces p{data, 0, piece};
  ByteSource source = piecesource(p);
  ByteSink sink{collect, &d};
  d.result = ravlin::lzmadecode(*state, source, sink, size, endmarker);
  d.leftover = leftover(source, p);
  return d;
}

Decoded decodexz(std::string_view data, std::uint64_t size, std::size_t piece) {
  ravlin::XzState* state = xzkept;
  Decoded d;
  Pieces p{data, 0, piece};
  ByteSource source = piecesource(p);
  ByteSink sink{collect, &d};
  d.result = ravlin::xzdecode(*state, source, sink, size);
  d.leftover = leftover(source, p);
  return d;
}

#ifdef HAVE_LIBLZMA
namespace {

// Needs a stream with its encoder already set up, and frees it. All output must fit in one call,
// hence the room beyond the input's size; any end but LZMA_STREAM_END gives an empty string.
std::string encodeall(lzma_stream& strm, std::string_view data) {
  std::string out(data.size() + data.size() / 2 + 65536, '\0');
  strm.next_in = reinterpret_cast<const std::uint8_t*>(data.data());
  strm.avail_in = data.size();
  strm.next_out = reinterpret_cast<std::uint8_t*>(out.data());
  strm.avail_out = out.size();
  const lzma_ret r = lzma_code(&strm, LZMA_FINISH);
  out.resize(r == LZMA_STREAM_END ? strm.total_out : 0);
  lzma_end(&strm);
  return out;
}

}  // namespace

std::string liblzmazip(std::string_view data, unsigned lc, unsigned lp, unsigned pb, std::uint32_t dict,
                       bool endmarker) {
  lzma_options_lzma opt;
  lzma_lzma_preset(&opt, 6);
  opt.lc = lc;
  opt.lp = lp;
  opt.pb = pb;
  opt.dict_size = dict;
  opt.ext_flags = endmarker ? LZMA_LZMA1EXT_ALLOW_EOPM : 0;
  // All ones means the size is unknown, so the encoder must write the marker; a known size lets it
  // leave the marker out.
  opt.ext_size_low = endmarker ? UINT32_MAX : static_cast<std::uint32_t>(data.size());
  opt.ext_size_high = endmarker ? UINT32_MAX : static_cast<std::uint32_t>(std::uint64_t(data.size()) >> 32);
  lzma_filter filters[2] = {{LZMA_FILTER_LZMA1EXT, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};
  lzma_stream strm = LZMA_STREAM_INIT;
  if (lzma_raw_encoder(&strm, filters) != LZMA_OK) return {};
  std::string z = "\x10\x02\x05";
  z += '\0';
  // For lc 3, lp 0, pb 2 this is 3 + 9 * 10 = 93.
  z += static_cast<char>(lc + 9 * (lp + 5 * pb));
  for (int i = 0; i < 4; ++i) z += static_cast<char>(dict >> (8 * i));
  return z + encodeall(strm, data);
}

std::string liblzmaxz(std::string_view data, const XzOptions& o) {
  lzma_options_lzma opt;
  lzma_lzma_preset(&opt, 6);
  opt.lc = o.lc;
  opt.lp = o.lp;
  opt.pb = o.pb;
  opt.dict_size = o.dict;
  lzma_options_bcj bcj{};
  bcj.start_offset = o.branchstart;
  lzma_options_delta delta{};
  delta.type = LZMA_DELTA_TYPE_BYTE;
  delta.dist = o.delta;
  // Room for delta, branch, LZMA2 and the terminator; LZMA2 has to be the last real filter.
  lzma_filter filters[4];
  int n = 0;
  if (o.delta) filters[n++] = {LZMA_FILTER_DELTA, &delta};
  if (o.branch) filters[n++] = {o.branch, &bcj};
  filters[n++] = {LZMA_FILTER_LZMA2, &opt};
  filters[n] = {LZMA_VLI_UNKNOWN, nullptr};
  lzma_stream strm = LZMA_STREAM_INIT;
  if (lzma_stream_encoder(&strm, filters, static_cast<lzma_check>(o.check)) != LZMA_OK) return {};
  return encodeall(strm, data);
}

bool liblzmaunxz(std::string_view data, std::string& out) {
  lzma_stream strm = LZMA_STREAM_INIT;
  if (lzma_stream_decoder(&strm, UINT64_MAX, LZMA_CONCATENATED) != LZMA_OK) return false;
  strm.next_in = reinterpret_cast<const std::uint8_t*>(data.data());
  strm.avail_in = data.size();
  out.clear();
  std::uint8_t buf[65536];
  lzma_ret r;
  do {
    strm.next_out = buf;
    strm.avail_out = sizeof buf;
    // LZMA_CONCATENATED needs LZMA_FINISH to reach LZMA_STREAM_END; cut input ends the loop with
    // an error, leaving partial output in out.
    r = lzma_code(&strm, LZMA_FINISH);
    out.append(reinterpret_cast<char*>(buf), sizeof buf - strm.avail_out);
  } while (r == LZMA_OK);
  lzma_end(&strm);
  return r == LZMA_STREAM_END;
}
#endif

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
        // Counts down to 0 inclusive, so a unit of 2 to 8 bytes appears 1 to 200 times.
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
