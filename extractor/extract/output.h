// Where decompressed data goes: CRC, line-end conversion, then the output
// file, standard output, a memory block or nothing; and the test of data
// compressed inside extra fields.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "extractor/state.h"

namespace ravlin {

// The one exit of decompressed data: CRC, line-end conversion, then the
// file, standard output or nothing. 0, or ES_DISKFULL. selector is 0.
int flushout(ExtractorState& st, std::span<const unsigned char> data, int selector);

// Appends to the in-memory output; 0, or ES_DISKFULL (nothing copied) when
// the bytes do not fit in the room left.
int memoryout(ExtractorState& st, std::span<const unsigned char> data);

// Starts the in-memory output mode into out (sets memorymode; the produced
// count starts at 0). The input side is set up separately (setmemoryinput).
void startmemoryout(ExtractorState& st, std::span<unsigned char> out);
// Ends the in-memory mode; returns the number of bytes produced.
std::size_t endmemoryout(ExtractorState& st);

// Asks whether to go on after a write error, sets st.extract.diskfull and
// returns ES_DISKFULL.
int diskfullquery(ExtractorState& st);

// Checks every compressed block of a local extra field (testing only);
// prints " OK\n" when all pass. 0, or the first failing block's code.
int testextrafield(ExtractorState& st, std::span<const unsigned char> extra);
// One block: its data (after the 4-byte block header) and the number of
// data bytes before the compressed part. 0 or a code of testextrafield.
int checkextrablock(ExtractorState& st, std::span<const unsigned char> data,
                    std::size_t headerlength);
// Expands a packed part (method, CRC-32, compressed bytes) into out and
// checks its CRC. 0; 6 out of memory; 2 invalid data; method*256+2 for an
// unknown method or a too long stored block; 8*256+2 for a CRC mismatch.
int expandextra(ExtractorState& st, std::span<unsigned char> out,
                std::span<const unsigned char> packed);

}  // namespace ravlin
