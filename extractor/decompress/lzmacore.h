// The raw LZMA core: a range decoder over a source, the probability
// models, and the literal, match and repeated-match symbols written into a
// circular dictionary that goes to a sink in large runs. The ZIP form of
// LZMA (lzma.h) and LZMA2's chunks (lzma2.h) drive it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/bytestreams.h"
#include "extractor/decompress/lzmastate.h"

namespace ravlin {

// Results of the LZMA family (the core, LZMA, LZMA2 and .xz).
inline constexpr int LZMA_OK = 0;
inline constexpr int LZMA_BADDATA = 1;      // invalid data, headers or sizes that disagree
inline constexpr int LZMA_TRUNCATED = 2;    // the data end before the stream does
inline constexpr int LZMA_UNSUPPORTED = 3;  // a filter, check or property this decoder lacks
inline constexpr int LZMA_NOMEMORY = 4;
inline constexpr int LZMA_BADCHECK = 5;     // an .xz block's check does not match its output
inline constexpr int LZMA_TOOLONG = 6;      // the stream would produce more than the declared size

// The smallest dictionary a stream may declare; smaller ones act as this.
inline constexpr std::uint32_t LZMA_MIN_DICTIONARY = 4096;

// Prepares the dictionary for a stream of dictsize that will produce at
// most cap bytes: the window holds min(dictsize, cap) rounded up to 4 KiB,
// plus 4 KiB, and at least min(cap, 1 MiB) so that runs to the sink stay
// large. Reuses the present window when it is of a fitting size. Starts
// the dictionary empty at position 0 and the count of produced bytes at 0.
int lzmasetdictionary(LzmaState& s, std::uint32_t dictsize, std::uint64_t cap);
// Sets lc, lp and pb (lc <= 8, lp <= 4, pb <= 4), allocating the literal
// models they need, and resets the coder's state.
int lzmasetproperties(LzmaState& s, unsigned lc, unsigned lp, unsigned pb);
// Splits the properties byte lc + 9 * (lp + 5 * pb); false when it is out of range.
bool lzmasplitproperties(unsigned byte, unsigned& lc, unsigned& lp, unsigned& pb);
// Every probability to one half, the state to 0, the distances to 0.
void lzmaresetstate(LzmaState& s);
// Hands what is pending to the sink and empties the dictionary.
void lzmaresetdictionary(LzmaState& s, ByteSink& sink);
// Hands the bytes decoded since the last hand-over to the sink.
void lzmahandover(LzmaState& s, ByteSink& sink);

// Copies n bytes of the source into the dictionary as they are (LZMA2's
// uncompressed chunks).
int lzmaputplain(LzmaState& s, ByteSource& source, std::size_t n, ByteSink& sink);

// The range coder's five starting bytes, taken from source within budget
// (decreased by what is taken).
int lzmastartrange(LzmaState& s, ByteSource& source, std::uint64_t& budget);
// Decodes symbols until count bytes have been produced; with endmarker,
// until the end marker (s.ended), which may come before count bytes but
// not after. Bytes are taken from source within budget. The output goes to
// the sink whenever the window fills; the rest stays pending until
// lzmahandover.
int lzmadecodesymbols(LzmaState& s, ByteSource& source, std::uint64_t& budget, std::uint64_t count,
                      bool endmarker, ByteSink& sink);

}  // namespace ravlin
