// bzip2 decoding of arbitrary bytes in memory, against libbz2 where it is
// linked. The first byte chooses: even, the rest is compressed by libbz2
// (block size from the byte) and must decode to itself, and to exactly the
// declared size less one with BUNZIP_TOOMUCH; odd, the rest is decoded as
// it is by both, and whenever ours succeeds libbz2 must give the same
// bytes. Every input must end with one of bunzip's results, without
// reading past the input or writing past the declared size.
#include <bzlib.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>

#include "common/bytestreams.h"
#include "extractor/decompress/bunzip.h"

namespace {

// Output beyond this is more than a fuzz input is worth decoding.
constexpr std::size_t OUTPUTLIMIT = std::size_t{1} << 24;

struct Collected {
  std::string bytes;
  std::uint64_t declared;
};

void collect(ByteSink& sink, std::span<const unsigned char> data) {
  auto* c = static_cast<Collected*>(sink.context);
  c->bytes.append(reinterpret_cast<const char*>(data.data()), data.size());
  if (c->bytes.size() > c->declared) std::abort();
}

ravlin::BunzipState& state() {
  static auto* st = new ravlin::BunzipState;
  return *st;
}

int ours(const std::uint8_t* data, std::size_t size, std::uint64_t declared, std::string& out) {
  Collected c{{}, declared};
  ByteSource source = memorysource({data, size});
  ByteSink sink{collect, &c};
  const int r = ravlin::bunzip(state(), source, sink, declared);
  if (r < ravlin::BUNZIP_OK || r > ravlin::BUNZIP_RANDOMISED) std::abort();
  if (source.avail > size) std::abort();
  out.swap(c.bytes);
  return r;
}

// libbz2's decoding of every stream in data, one after the other; false on
// any error or past the output limit.
bool reference(const std::uint8_t* data, std::size_t size, std::string& out) {
  // One byte more than the limit, so that going past it shows.
  static std::string& buf = *new std::string(OUTPUTLIMIT + 1, '\0');
  std::size_t at = 0, used = 0;
  do {
    bz_stream s;
    std::memset(&s, 0, sizeof s);
    if (BZ2_bzDecompressInit(&s, 0, 0) != BZ_OK) std::abort();
    s.next_in = const_cast<char*>(reinterpret_cast<const char*>(data + at));
    s.avail_in = static_cast<unsigned>(size - at);
    s.next_out = buf.data() + used;
    s.avail_out = static_cast<unsigned>(buf.size() - used);
    int r;
    do {
      r = BZ2_bzDecompress(&s);
    } while (r == BZ_OK && s.avail_out != 0 && s.avail_in != 0);
    at = size - s.avail_in;
    used = buf.size() - s.avail_out;
    BZ2_bzDecompressEnd(&s);
    if (r != BZ_STREAM_END || used > OUTPUTLIMIT) return false;
  } while (at < size);
  out.assign(buf, 0, used);
  return true;
}

void roundtrip(const std::uint8_t* data, std::size_t size, int blocksize) {
  std::string packed(size + size / 50 + 700, '\0');
  auto n = static_cast<unsigned>(packed.size());
  if (BZ2_bzBuffToBuffCompress(packed.data(), &n,
                               const_cast<char*>(reinterpret_cast<const char*>(data)),
                               static_cast<unsigned>(size), blocksize, 0, 0) != BZ_OK)
    std::abort();
  const auto* p = reinterpret_cast<const std::uint8_t*>(packed.data());
  std::string out;
  if (ours(p, n, size, out) != ravlin::BUNZIP_OK) std::abort();
  if (out.size() != size || std::memcmp(out.data(), data, size) != 0) std::abort();
  if (size == 0) return;
  if (ours(p, n, size - 1, out) != ravlin::BUNZIP_TOOMUCH) std::abort();
  if (std::memcmp(out.data(), data, out.size()) != 0) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const unsigned mode = data[0];
  ++data;
  --size;
  if ((mode & 1) == 0) {
    roundtrip(data, size, 1 + static_cast<int>(mode >> 1) % 9);
    return 0;
  }
  std::string mine, theirs;
  if (ours(data, size, OUTPUTLIMIT, mine) != ravlin::BUNZIP_OK) return 0;
  if (!reference(data, size, theirs) || mine != theirs) std::abort();
  return 0;
}
