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

std::uint64_t deflatepiece(DeflateState& st, int level, std::span<const unsigned char> history, bool final,
                           std::uint16_t& flags, std::uint16_t& attributes) {
  st.failure = DEFLATE_OK;
  st.canstore = nullptr;
  startbits(st, st.outbuffer, DEFLATEOUTSIZE, true);
  int method = 8;  // a piece never turns the entry into a stored one
  starttrees(st, &attributes, &method);
  st.trees.openend = !final;
  std::uint64_t size = 0;
  if (startmatcherafter(st, level, &flags, history) == DEFLATE_OK) size = deflate(st);
  st.trees.openend = false;
  st.trees.method = nullptr;
  return size;
}

}  // namespace arvik
