// deflatestream: one run of the compressor, from its input to its sink.
#include "archiver/deflate/deflate.h"

#include "archiver/deflate/bitwriter.h"
#include "archiver/deflate/matcher.h"
#include "archiver/deflate/trees.h"

namespace arvik {

std::uint64_t deflatestream(DeflateState& st, int level, std::uint16_t& flags,
                            std::uint16_t& attributes, int& method) {
  st.failure = DEFLATE_OK;
  startbits(st, st.outbuffer, DEFLATEOUTSIZE, true);
  starttrees(st, &attributes, &method);
  if (startmatcher(st, level, &flags) != DEFLATE_OK) return 0;
  return deflate(st);
}

}  // namespace arvik
