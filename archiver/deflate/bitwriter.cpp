// The bit writer's buffer handling; putbits itself is inline in the header.
#include "archiver/deflate/bitwriter.h"


namespace arvik {

void startbits(DeflateState& st, unsigned char* buffer, std::size_t size, bool flushflag) {
  BitWriter& b = st.bits;
  b.outbuf = buffer;
  b.outsize = size;
  b.outcount = 0;
  b.flushflag = flushflag;
  b.bitacc = 0;
  b.bitsin = 0;
}

void emptybits(DeflateState& st) {
  BitWriter& b = st.bits;
  if (b.outcount != 0) st.output.put(std::span<const unsigned char>(b.outbuf, b.outcount));
  b.outcount = 0;
}

void alignbits(DeflateState& st) {
  BitWriter& b = st.bits;
  if (b.bitsin != 0) {
    storeword(b.outbuf + b.outcount, b.bitacc);
    b.outcount += 1;  // fewer than 8 bits are ever pending
    b.bitacc = 0;
    b.bitsin = 0;
    if (b.outcount >= b.outsize) emptybits(st);
  }
  if (b.flushflag) emptybits(st);
}

void putstored(DeflateState& st, const unsigned char* bytes, std::size_t count, bool withheader) {
  alignbits(st);
  BitWriter& b = st.bits;
  if (withheader) {
    putbits(st, count & 0xFFFF, 16);
    putbits(st, ~count & 0xFFFF, 16);
  }
  if (b.flushflag) {
    // Straight from the window: the sink must leave these bytes as they are,
    // since later matches still read them.
    emptybits(st);
    if (count != 0) st.output.put(std::span<const unsigned char>(bytes, count));
    return;
  }
  if (count > b.outsize - b.outcount) {
    st.failure = DEFLATE_OUTPUTFULL;
    return;
  }
  std::memcpy(b.outbuf + b.outcount, bytes, count);
  b.outcount += count;
}

}  // namespace arvik
