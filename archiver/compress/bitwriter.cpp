// The bit writer's buffer handling; putbits itself is inline in the header.
#include "archiver/compress/bitwriter.h"

#include "archiver/front/errors.h"

namespace arvik {

void startbits(ArchiverState& st, unsigned char* buffer, std::size_t size, bool flushflag) {
  BitWriter& b = st.deflate.bits;
  b.outbuf = buffer;
  b.outsize = size;
  b.outcount = 0;
  b.flushflag = flushflag;
  b.bitacc = 0;
  b.bitsin = 0;
}

void emptybits(ArchiverState& st) {
  BitWriter& b = st.deflate.bits;
  // The sink sets the count back to 0 (or does not return).
  if (b.outcount != 0) st.deflate.flush(st, b.outbuf, b.outcount);
}

void alignbits(ArchiverState& st) {
  BitWriter& b = st.deflate.bits;
  if (b.bitsin != 0) {
    storeword(b.outbuf + b.outcount, b.bitacc);
    b.outcount += 1;  // fewer than 8 bits are ever pending
    b.bitacc = 0;
    b.bitsin = 0;
    if (b.outcount >= b.outsize) emptybits(st);
  }
  if (b.flushflag) emptybits(st);
}

void putstored(ArchiverState& st, const unsigned char* bytes, std::size_t count, bool withheader) {
  alignbits(st);
  BitWriter& b = st.deflate.bits;
  if (withheader) {
    putbits(st, count & 0xFFFF, 16);
    putbits(st, ~count & 0xFFFF, 16);
  }
  if (b.flushflag) {
    // Straight from the window: the sink must leave these bytes as they are,
    // since later matches still read them.
    emptybits(st);
    std::size_t n = count;
    if (n != 0) st.deflate.flush(st, bytes, n);
    return;
  }
  if (count > b.outsize - b.outcount) error(st, "output buffer too small for in-memory compression");
  std::memcpy(b.outbuf + b.outcount, bytes, count);
  b.outcount += count;
}

}  // namespace arvik
