// Reading the archive: the one input buffer, seeking with compensation for
// bytes in front of the archive, fields and the compressed data of entries.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <sys/types.h>

#include "common/codepage.h"
#include "extractor/state.h"

namespace ravlin {

// readfield modes.
inline constexpr int RF_SKIP = 0;
inline constexpr int RF_DISPLAY = 1;
inline constexpr int RF_NAME = 2;
inline constexpr int RF_EXTRA = 3;
inline constexpr int RF_DISPLAYCP = 5;  // display, translating the code page

// Copies the next n bytes of the archive to dest; n, fewer when the file
// ended (0 when nothing was left), 0 after a read error (reported).
// Neither respects the entry's remaining count nor decrypts.
std::size_t readbytes(ExtractorState& st, void* dest, std::size_t n);

// Reads up to dest.size() bytes at file position `at` without touching the
// input buffer: the bytes read (fewer only at the end of the file), or -1
// on an error or a position before the file.
ssize_t readarchiveat(const ExtractorState& st, std::int64_t at, std::span<unsigned char> dest);
// Fills the first `want` bytes of the input buffer from file position `at`;
// reading in sequence goes on behind them. false on a short read or an
// error. The caller sets bufferstart and the read pointer.
bool loadinput(ExtractorState& st, std::int64_t at, std::size_t want);

// Refills the input buffer within the current entry's data; the next byte
// or -1 at the end of the data. Only fetchbyte calls it.
int fillinput(ExtractorState& st);

// The next byte of the current entry's compressed data (0-255), or -1 at its
// end. The common path is one decrement, one compare and one load.
inline int fetchbyte(ExtractorState& st) {
  if (--st.input.incount >= 0) return *st.input.inptr++;
  return fillinput(st);
}

// Fences the buffer to the current entry's data (remaining) before it is
// read, and lifts the fence afterwards so the next header is read from the
// buffer.
void clipinput(ExtractorState& st);
void unclipinput(ExtractorState& st);

// Positions the input at archive offset `offset` (file position offset +
// extrabytes): ES_OK, ES_BADERR (before the start of the file, reported) or
// ES_TRUNCATED.
int seekarchive(ExtractorState& st, std::int64_t offset);

// Positions the input at file position `target`: within the block held
// (when reuse allows it) only the read pointer moves, otherwise the block is
// read afresh. ES_OK or ES_TRUNCATED (nothing is then in view).
int seekfile(ExtractorState& st, std::int64_t target, bool reuse);

// Archive offset of the next byte to be read.
std::int64_t archiveoffset(const ExtractorState& st);

// File position of archive offset `offset` with `extrabytes` bytes in front
// of the archive; negative when that lies before the file. An offset beyond
// every possible file position gives the largest position, where nothing
// can be read.
std::int64_t fileposition(std::uint64_t offset, std::int64_t extrabytes);

// Reads, shows or skips a field of `length` bytes (RF_* modes; a name of
// length 0 leaves filename empty): ES_OK,
// ES_WARN, ES_BADERR or ES_TRUNCATED.
int readfield(ExtractorState& st, unsigned length, int mode);

// Whether the current entry's host calls for code page 850 (cp850toiso;
// never for a name marked as UTF-8). A name is translated to ISO 8859-1
// bytes, or in a UTF-8 locale to those characters written as UTF-8.
bool needscodepage(const ExtractorState& st);

// After the name and the extra field of a header: when the extra field
// holds a Unicode path block that fits the name as stored (version 1,
// matching CRC), its name replaces the one read, as stored, and true is
// returned; otherwise nothing changes.
bool useunicodepath(ExtractorState& st);

// Makes the following fetchbyte calls deliver exactly these bytes as one
// entry's compressed data, then -1, without touching any file. The whole
// span is in view at once (incount = size), so bulk readers may use
// inptr/incount directly. The bytes must outlive the reading.
void setmemoryinput(ExtractorState& st, std::span<const unsigned char> data);

}  // namespace ravlin
