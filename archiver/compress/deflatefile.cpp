// deflatefile: runs the compressor for one entry, from readinput to the
// archive through flushdeflated.
#include "archiver/compress/deflate.h"

#include "archiver/compress/bitwriter.h"
#include "archiver/compress/matcher.h"
#include "archiver/compress/packentry.h"
#include "archiver/compress/trees.h"

namespace arvik {

std::uint64_t deflatestream(ArchiverState& st, int level, std::uint16_t& flags, std::uint16_t& attributes,
                            int& method) {
  DeflateState& d = st.deflate;
  // With flushflag true, full buffers and stored blocks go to st.deflate.flush, so that sink must
  // be set before compression starts.
  startbits(st, d.outbuffer, DEFLATEOUTSIZE, true);
  starttrees(st, &attributes, &method);
  startmatcher(st, level, &flags);
  return deflate(st);
}

std::uint64_t deflatefile(ArchiverState& st, ArchiveEntry& entry, std::FILE* output, int& method) {
  // These hooks are set before deflatestream runs, since it reads and writes only through them.
  // The entry's flags and attributes are passed by reference, so what the compressor finds lands
  // in the entry itself.
  st.pack.compressout = output;
  st.pack.readfunc = readinput;
  st.deflate.flush = flushdeflated;
  st.deflate.seekable = outputseekable;
  return deflatestream(st, st.options.deflatelevel, entry.flags, entry.intattr, method);
}

}  // namespace arvik
