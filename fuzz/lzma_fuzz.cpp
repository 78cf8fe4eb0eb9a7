// LZMA (method 14) against liblzma, where it is linked:
//   - encode mode: the data through liblzma's raw LZMA1 encoder (with the
//     end marker or with a known size) must come back whole from our
//     decoder;
//   - raw mode: the data read as a method-14 entry with a declared size;
//     whatever both decoders complete must be the same bytes.
// Either way the decoder must end in one of its results without reading
// past the data or producing more than the declared size.
// Byte 0: bit 0 the end marker, bit 1 encode mode, bits 2-7 lc/lp/pb and
// dictionary choice (encode) ; bytes 1-2: the declared size (raw mode);
// the rest is the data.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/bytestreams.h"
#include "extractor/decompress/lzma.h"

#include "support/codecs.h"

#ifdef HAVE_LIBLZMA
#include <lzma.h>
#endif

namespace {

using fuzzsupport::fail;

int ours(std::string_view data, std::uint64_t size, bool marker, std::string& out) {
  static ravlin::LzmaState* state = new ravlin::LzmaState;
  out.clear();
  ByteSource source = memorysource({reinterpret_cast<const unsigned char*>(data.data()), data.size()});
  ByteSink sink{fuzzsupport::appendsink, &out};
  const int r = ravlin::lzmadecode(*state, source, sink, size, marker);
  if (r < ravlin::LZMA_OK || r > ravlin::LZMA_TOOLONG) fail("result out of range");
  if (source.avail > data.size()) fail("read past the data");
  if (out.size() > size) fail("output past the declared size");
  return r;
}

#ifdef HAVE_LIBLZMA
bool run(lzma_stream& strm, std::string_view in, std::string& out, std::size_t limit) {
  strm.next_in = reinterpret_cast<const std::uint8_t*>(in.data());
  strm.avail_in = in.size();
  out.clear();
  std::uint8_t buf[65536];
  lzma_ret r;
  do {
    strm.next_out = buf;
    strm.avail_out = sizeof buf;
    r = lzma_code(&strm, LZMA_FINISH);
    out.append(reinterpret_cast<char*>(buf), sizeof buf - strm.avail_out);
  } while (r == LZMA_OK && out.size() <= limit);
  lzma_end(&strm);
  return r == LZMA_STREAM_END;
}

void encodemode(unsigned mode, std::string_view plain) {
  lzma_options_lzma opt;
  lzma_lzma_preset(&opt, (mode >> 6) * 3);
  opt.lc = (mode >> 2) & 3;
  opt.lp = (mode >> 4) & 1;
  opt.pb = (mode >> 5) & 3;
  opt.dict_size = 4096u << ((mode >> 3) & 7);
  const bool marker = mode & 1;
  opt.ext_flags = marker ? LZMA_LZMA1EXT_ALLOW_EOPM : 0;
  opt.ext_size_low = marker ? UINT32_MAX : static_cast<std::uint32_t>(plain.size());
  opt.ext_size_high = marker ? UINT32_MAX : 0;
  lzma_filter filters[2] = {{LZMA_FILTER_LZMA1EXT, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};
  lzma_stream strm = LZMA_STREAM_INIT;
  if (lzma_raw_encoder(&strm, filters) != LZMA_OK) fail("encoder setup");
  std::string packed;
  if (!run(strm, plain, packed, SIZE_MAX)) fail("encoder");
  std::string z = "\x10\x02\x05";
  z += '\0';
  z += static_cast<char>(opt.lc + 9 * (opt.lp + 5 * opt.pb));
  for (int i = 0; i < 4; ++i) z += static_cast<char>(opt.dict_size >> (8 * i));
  z += packed;
  std::string out;
  if (ours(z, plain.size(), marker, out) != ravlin::LZMA_OK || out != plain) fail("liblzma's stream decoded differently");
}

// liblzma's decode of the same entry: the properties from its header, the
// declared size unless the marker ends it.
bool reference(std::string_view z, std::uint64_t size, bool marker, std::string& out) {
  if (z.size() < ravlin::LZMA_ZIP_HEADER || z[2] != 5 || z[3] != 0) return false;
  lzma_filter filters[2] = {{LZMA_FILTER_LZMA1EXT, nullptr}, {LZMA_VLI_UNKNOWN, nullptr}};
  if (lzma_properties_decode(&filters[0], nullptr, reinterpret_cast<const std::uint8_t*>(z.data()) + 4, 5) != LZMA_OK)
    return false;
  auto* opt = static_cast<lzma_options_lzma*>(filters[0].options);
  // Distances cannot reach past the declared size anyway: a dictionary cut
  // to it decodes alike and keeps liblzma's allocation small.
  if (opt->dict_size > size) opt->dict_size = std::max<std::uint32_t>(static_cast<std::uint32_t>(size), 4096);
  opt->ext_flags = 0;
  opt->ext_size_low = marker ? UINT32_MAX : static_cast<std::uint32_t>(size);
  opt->ext_size_high = marker ? UINT32_MAX : 0;
  lzma_stream strm = LZMA_STREAM_INIT;
  const bool ready = lzma_raw_decoder(&strm, filters) == LZMA_OK;
  std::free(opt);
  return ready && run(strm, z.substr(ravlin::LZMA_ZIP_HEADER), out, size);
}
#endif

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  const unsigned mode = data[0];
  const bool marker = mode & 1;
  const std::string_view rest(reinterpret_cast<const char*>(data) + 3, size - 3);
#ifdef HAVE_LIBLZMA
  if (mode & 2) {
    encodemode(mode, rest);
    return 0;
  }
#endif
  const std::uint64_t declared = data[1] | data[2] << 8;
  std::string out;
  const int r = ours(rest, declared, marker, out);
#ifdef HAVE_LIBLZMA
  std::string ref;
  if (r == ravlin::LZMA_OK && reference(rest, declared, marker, ref) && ref.size() <= declared && ref != out)
    fail("decoded differently from liblzma");
#else
  (void)r;
#endif
  return 0;
}
