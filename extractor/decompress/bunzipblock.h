// The stages of one bzip2 block, run in order by bunzip (bunzip.cpp): the
// block's tables and coded symbols into its transformed bytes
// (bunzipblock.cpp), the inverse Burrows-Wheeler transform
// (bunzipbwt.cpp), and the run-length step into the output
// (bunzipoutput.cpp).
#pragma once

#include <cstdint>

#include "extractor/decompress/bunzip.h"
#include "extractor/decompress/bunzipbits.h"

namespace ravlin {

// Reads the block after its magic and CRC, up to its last coded symbol:
// forward[] holds its bytes, counts[] their counts, blocklength and origin
// are set. Returns a BUNZIP_ result.
int readblock(BunzipState& st, BzBits& bits);
// Builds the canonical code of lengths[0..st.symbols) into table; false
// for an over-subscribed code.
bool buildtable(BunzipTable& table, const unsigned char* lengths, unsigned symbols);
// Undoes the transform: bytes[0..blocklength) in their original order.
void unsortblock(BunzipState& st);
// The run-length step from bytes[] into the sink, the block's CRC into
// crc. Returns BUNZIP_OK or BUNZIP_TOOMUCH.
int emitblock(BunzipState& st, std::uint32_t& crc);

}  // namespace ravlin
