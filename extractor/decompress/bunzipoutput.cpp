// The last step of a block: bzip2 first put every run of four to 259 equal
// bytes as four of them and a count of the rest (0-255), restarting after
// the count. Output collects in st.out and goes to the sink in chunks, the
// declared size bounding what the sink gets.
#include <cstring>

#include "extractor/decompress/bunzipblock.h"
#include "extractor/decompress/bzcrc.h"

namespace ravlin {

namespace {

// Hands the first n bytes of out to the sink with their CRC and moves the
// rest of out[0..outpos) to the front; BUNZIP_TOOMUCH, after handing over
// what fits, when they go past the limit.
int flush(BunzipState& st, std::size_t n, std::uint32_t& crc) {
  const std::span<const unsigned char> data(st.out, n);
  crc = bzcrcupdate(crc, data);
  int r = BUNZIP_OK;
  if (n > st.limit - st.produced) {
    const std::size_t fits = static_cast<std::size_t>(st.limit - st.produced);
    if (fits != 0) st.sink->put(data.first(fits));
    st.produced = st.limit;
    r = BUNZIP_TOOMUCH;
  } else {
    if (n != 0) st.sink->put(data);
    st.produced += n;
  }
  std::memmove(st.out, st.out + n, st.outpos - n);
  st.outpos -= n;
  return r;
}

}  // namespace

int emitblock(BunzipState& st, std::uint32_t& crc) {
  crc = 0;
  const unsigned char* in = st.bytes.get();
  const unsigned char* const end = in + st.blocklength;
  unsigned char* o = st.out;
  unsigned char* const full = st.out + BUNZIP_OUTCHUNK;
  unsigned last = 256, run = 0;
  while (in != end) {
    if (o >= full) {
      st.outpos = static_cast<std::size_t>(o - st.out);
      const int r = flush(st, BUNZIP_OUTCHUNK, crc);
      if (r != BUNZIP_OK) return r;
      o = st.out + st.outpos;
    }
    const unsigned b = *in++;
    *o++ = static_cast<unsigned char>(b);
    if (b != last) {
      last = b;
      run = 1;
      continue;
    }
    if (++run < 4) continue;
    // A block may end after the fourth byte, without the count.
    if (in == end) break;
    const unsigned extra = *in++;
    std::memset(o, static_cast<int>(b), extra);
    o += extra;
    last = 256;
    run = 0;
  }
  st.outpos = static_cast<std::size_t>(o - st.out);
  return flush(st, st.outpos, crc);
}

}  // namespace ravlin
