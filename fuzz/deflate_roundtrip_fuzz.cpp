// Differential round trips between our deflate, our inflate and zlib:
//   - the data through our deflate at the chosen level must come back
//     whole from our inflate and from zlib, as one complete stream;
//   - zlib's stream of the data with the chosen window, memory level and
//     strategy must come back whole from our inflate;
//   - the data read as a raw stream: whatever zlib inflates completely,
//     our inflate must inflate to the same bytes.
// Byte 0: our level (1-9) and zlib's level; byte 1: zlib's window bits,
// memory level and strategy; the rest is the data.
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "support/codecs.h"

namespace {

constexpr std::size_t MAX_OUTPUT = 1 << 20;  // the third comparison's limit

void fail(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

// zlib's raw inflate: true for one complete stream that fills the input
// exactly (or when trailing is allowed, stops inside it) and stays within
// the output limit.
bool zlibinflate(std::string_view in, std::string& out, bool trailing) {
  z_stream z{};
  if (inflateInit2(&z, -15) != Z_OK) fail("inflateInit2");
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  out.clear();
  int r = Z_OK;
  unsigned char buffer[16384];
  while (r == Z_OK && out.size() <= MAX_OUTPUT) {
    z.next_out = buffer;
    z.avail_out = sizeof buffer;
    r = inflate(&z, Z_NO_FLUSH);
    out.append(reinterpret_cast<char*>(buffer), sizeof buffer - z.avail_out);
    if (r == Z_BUF_ERROR && z.avail_in == 0) break;
  }
  const bool ok = r == Z_STREAM_END && (trailing || z.avail_in == 0) && out.size() <= MAX_OUTPUT;
  inflateEnd(&z);
  return ok;
}

std::string zlibdeflate(std::string_view in, int level, int windowbits, int memlevel, int strategy) {
  z_stream z{};
  if (deflateInit2(&z, level, Z_DEFLATED, -windowbits, memlevel, strategy) != Z_OK) fail("deflateInit2");
  std::string out(deflateBound(&z, in.size()) + 16, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  if (deflate(&z, Z_FINISH) != Z_STREAM_END) fail("zlib deflate");
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  if (size < 2) return 0;
  const int level = 1 + bytes[0] % 9;
  const int zliblevel = (bytes[0] / 9) % 10;
  const int windowbits = 9 + bytes[1] % 7;
  const int memlevel = 1 + (bytes[1] / 7) % 9;
  const int strategy = (bytes[1] / 63) % 5;
  const std::string_view data(reinterpret_cast<const char*>(bytes + 2), size - 2);
  std::string back;

  const std::string ours = fuzzsupport::ourdeflate(data, level);
  if (fuzzsupport::ourinflate(ours, back) != 0 || back != data) fail("our deflate, our inflate");
  if (!zlibinflate(ours, back, false) || back != data) fail("our deflate, zlib inflate");

  const std::string theirs = zlibdeflate(data, zliblevel, windowbits, memlevel, strategy);
  if (fuzzsupport::ourinflate(theirs, back) != 0 || back != data) fail("zlib deflate, our inflate");

  std::string expected;
  if (zlibinflate(data, expected, true)) {
    if (fuzzsupport::ourinflate(data, back) != 0 || back != expected) fail("raw stream: zlib and our inflate differ");
  }
  return 0;
}
