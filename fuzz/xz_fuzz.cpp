// xz (method 95) against liblzma, where it is linked:
//   - encode mode: the data through liblzma's .xz encoder, with the check,
//     a filter in front of LZMA2 and block breaks chosen by byte 1, must
//     come back whole from our decoder;
//   - raw mode: the data read as an entry's .xz data; whatever both
//     decoders complete within the declared size must be the same bytes.
// Either way the decoder must end in one of its results without reading
// past the data or producing more than the declared size.
// Byte 0: bit 0 encode mode, bits 1-7 the preset and literal settings;
// byte 1: check, filter and block breaks; bytes 1-2 are the declared size
// in raw mode (shifted up by 4 bits); the rest is the data.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/bytestreams.h"
#include "extractor/decompress/xz.h"

#include "support/codecs.h"

#ifdef HAVE_LIBLZMA
#include <lzma.h>
#endif

namespace {

using fuzzsupport::fail;

int ours(std::string_view data, std::uint64_t size, std::string& out) {
  static ravlin::XzState* state = new ravlin::XzState;
  out.clear();
  ByteSource source = memorysource({reinterpret_cast<const unsigned char*>(data.data()), data.size()});
  ByteSink sink{fuzzsupport::appendsink, &out};
  const int r = ravlin::xzdecode(*state, source, sink, size);
  if (r < ravlin::LZMA_OK || r > ravlin::LZMA_TOOLONG) fail("result out of range");
  if (source.avail > data.size()) fail("read past the data");
  if (out.size() > size) fail("output past the declared size");
  return r;
}

#ifdef HAVE_LIBLZMA
constexpr lzma_vli FILTERS[8] = {0, LZMA_FILTER_X86, LZMA_FILTER_POWERPC, LZMA_FILTER_IA64,
                                 LZMA_FILTER_ARM, LZMA_FILTER_ARMTHUMB, LZMA_FILTER_SPARC, LZMA_FILTER_DELTA};
constexpr lzma_check CHECKS[4] = {LZMA_CHECK_NONE, LZMA_CHECK_CRC32, LZMA_CHECK_CRC64, LZMA_CHECK_SHA256};

// Feeds in with a block break every `every` bytes (0: none). Each flush
// and the finish end with LZMA_STREAM_END once complete.
bool encode(lzma_stream& strm, std::string_view in, std::size_t every, std::string& out) {
  std::uint8_t buf[65536];
  std::size_t at = 0;
  bool ok = true;
  do {
    const std::size_t take = every == 0 ? in.size() - at : std::min(every, in.size() - at);
    strm.next_in = reinterpret_cast<const std::uint8_t*>(in.data()) + at;
    strm.avail_in = take;
    at += take;
    const lzma_action action = at == in.size() ? LZMA_FINISH : LZMA_FULL_FLUSH;
    lzma_ret r;
    do {
      strm.next_out = buf;
      strm.avail_out = sizeof buf;
      r = lzma_code(&strm, action);
      out.append(reinterpret_cast<char*>(buf), sizeof buf - strm.avail_out);
    } while (r == LZMA_OK);
    ok = r == LZMA_STREAM_END;
  } while (ok && at < in.size());
  lzma_end(&strm);
  return ok;
}

void encodemode(unsigned mode, unsigned choice, std::string_view plain) {
  lzma_options_lzma opt;
  lzma_lzma_preset(&opt, (mode >> 1) % 10);
  opt.lc = (mode >> 5) & 3;
  opt.lp = (mode >> 7) & 1;
  opt.dict_size = std::min<std::uint32_t>(opt.dict_size, 1 << 20);
  lzma_options_bcj bcj{};
  lzma_options_delta delta{};
  delta.type = LZMA_DELTA_TYPE_BYTE;
  delta.dist = 1 + (choice >> 5);
  lzma_filter filters[3];
  int n = 0;
  const lzma_vli filter = FILTERS[(choice >> 2) & 7];
  if (filter == LZMA_FILTER_DELTA) filters[n++] = {filter, &delta};
  else if (filter != 0) filters[n++] = {filter, &bcj};
  filters[n++] = {LZMA_FILTER_LZMA2, &opt};
  filters[n] = {LZMA_VLI_UNKNOWN, nullptr};
  lzma_stream strm = LZMA_STREAM_INIT;
  if (lzma_stream_encoder(&strm, filters, CHECKS[choice & 3]) != LZMA_OK) fail("encoder setup");
  std::string packed;
  const std::size_t every = (choice & 0x80) ? 1 + plain.size() / 3 : 0;
  if (!encode(strm, plain, every, packed)) fail("encoder");
  std::string out;
  if (ours(packed, plain.size(), out) != ravlin::LZMA_OK || out != plain) fail("liblzma's stream decoded differently");
}

bool reference(std::string_view in, std::size_t limit, std::string& out) {
  lzma_stream strm = LZMA_STREAM_INIT;
  if (lzma_stream_decoder(&strm, 64 << 20, LZMA_CONCATENATED) != LZMA_OK) return false;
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
#endif

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  const std::string_view rest(reinterpret_cast<const char*>(data) + 3, size - 3);
#ifdef HAVE_LIBLZMA
  if (data[0] & 1) {
    encodemode(data[0], data[1], rest);
    return 0;
  }
#endif
  const std::uint64_t declared = std::uint64_t(data[1] | data[2] << 8) << 4;
  std::string out;
  const int r = ours(rest, declared, out);
#ifdef HAVE_LIBLZMA
  std::string ref;
  if (r == ravlin::LZMA_OK && reference(rest, declared, ref) && ref != out) fail("decoded differently from liblzma");
#else
  (void)r;
#endif
  return 0;
}
