// State of archive reading: the one input buffer with its position in the
// file, and the headers of the entry being read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "common/records.h"

namespace ravlin {

// Bytes read from the archive at a time; the hold area of the end-record
// search lies behind them.
inline constexpr std::size_t INPUT_BUFFER_SIZE = 8192;
inline constexpr std::size_t INBUFHOLD = 4;
// Size of the name buffer; a name keeps at most MAX_NAME_LENGTH - 2 bytes.
inline constexpr std::size_t MAX_NAME_LENGTH = 4096;
inline constexpr std::size_t NAMEMAX = MAX_NAME_LENGTH - 2;  // 4094
// Entries selected and kept per block of the extraction loop.
inline constexpr std::size_t ENTRYBLOCK = 64;

struct InputState {
  // Bytes still unread in the input buffer and where the next one is;
  // fetchbyte's fast path uses only these two. incount may be -1 for a
  // moment inside fetchbyte.
  int incount = 0;
  unsigned char* inptr = nullptr;

  // INPUT_BUFFER_SIZE + INBUFHOLD bytes: DriverState::inbufstore when
  // allocbuffers made them (released by freebuffers), else a buffer its
  // owner set. The record is copied to be put back, the buffer is not.
  unsigned char* inbuf = nullptr;
  // File position of inbuf[0]; signed like the file system's own
  // positions, since "nothing held" is a block before the file.
  std::int64_t bufferstart = 0;
  // File position of the next block read in sequence: behind the last
  // block read, or where the input was last positioned.
  std::int64_t nextread = 0;
  // Compressed bytes of the current entry not yet brought into view;
  // negative after requests past the end of its data.
  std::int64_t remaining = 0;
  // Bytes read beyond the current entry's data, set aside by clipinput.
  unsigned char* leftoverptr = nullptr;
  int leftovercount = 0;
};

// The central header of the current entry as decoded; madeby and needed
// are seen as their two bytes: [0] version (times ten), [1] host. Sizes,
// the offset and the disk are held at their Zip64 widths, and take the
// values of the 0x0001 block once it has been applied.
struct DecodedCentral {
  VersionField madeby;
  VersionField needed;
  std::uint16_t flags = 0;
  std::uint16_t method = 0;
  std::uint32_t dostime = 0;
  std::uint32_t crc = 0;
  std::uint64_t compsize = 0;
  std::uint64_t size = 0;
  std::uint16_t namelen = 0;
  std::uint16_t extralen = 0;
  std::uint16_t commentlen = 0;
  std::uint32_t disk = 0;
  std::uint16_t intattr = 0;
  std::uint32_t extattr = 0;
  std::uint64_t offset = 0;
  // ZIP64_HAS_* bits: the fields that held their all-ones marker and were
  // taken from the 0x0001 block.
  unsigned zip64marks = 0;
};

// The local header of the current entry as decoded. With a data descriptor
// (flags bit 3) crc and sizes hold the central directory's values.
struct DecodedLocal {
  VersionField needed;
  std::uint16_t flags = 0;
  std::uint16_t method = 0;
  std::uint32_t dostime = 0;
  std::uint32_t crc = 0;
  std::uint64_t compsize = 0;
  std::uint64_t size = 0;
  std::uint16_t namelen = 0;
  std::uint16_t extralen = 0;
};

// EntryInfo flag bits.
inline constexpr unsigned EI_ENCRYPTED = 0x01;   // general purpose bit 0
inline constexpr unsigned EI_DESCRIPTOR = 0x02;  // general purpose bit 3
inline constexpr unsigned EI_TEXT = 0x04;        // internal attributes bit 0
inline constexpr unsigned EI_CONVERT = 0x08;     // convert line ends on output
inline constexpr unsigned EI_LOWERCASE = 0x10;   // lower-case the name
inline constexpr unsigned EI_VOLUME = 0x20;      // MS-DOS volume label
inline constexpr unsigned EI_UTF8 = 0x40;        // general purpose bit 11: UTF-8 name
inline constexpr unsigned EI_AES = 0x80;         // WinZip AES (method 99), with EI_ENCRYPTED

// One selected entry, kept from its central header until its local header
// is visited.
struct EntryInfo {
  std::uint64_t offset = 0;           // of the local header
  std::uint32_t crc = 0;              // from the central header
  std::uint64_t compressedsize = 0;
  std::uint64_t size = 0;
  int host = 0;                       // 0..17, or HOST_OTHER (18)
  unsigned version = 0;               // version made by (times ten)
  unsigned mode = 0;                  // Unix mode (modefromhost)
  unsigned flags = 0;                 // EI_* bits
  // An AES entry's 0x9901 block: the method its data are compressed with,
  // the key strength and the vendor version (AE-2 has no CRC).
  std::uint16_t aesmethod = 0;
  unsigned aesstrength = 0;
  std::uint16_t aesversion = 0;
  // The central header's name as listed and selected (from its Unicode
  // path block when one applies), and the name as that header stored it:
  // the local header's are checked against them, and the entry keeps the
  // central one.
  std::string name;
  std::string storedname;
};

// Unix times found in extra fields, in this order.
struct UnixTimes {
  std::int32_t atime = 0;
  std::int32_t mtime = 0;
  std::int32_t ctime = 0;
};

// scanextra result bits; bits 3-7 carry the rest of a universal-time
// block's flags byte.
inline constexpr unsigned UT_HAS_MTIME = 0x01;
inline constexpr unsigned UT_HAS_ATIME = 0x02;
inline constexpr unsigned UT_HAS_CTIME = 0x04;
inline constexpr unsigned UX_HAS_OWNER = 0x100;

struct HeaderState {
  DecodedCentral centralheader;
  DecodedLocal localheader;
  std::uint64_t entrysize = 0;  // uncompressed size of the entry being extracted

  // The selected entries of one block and the current one (initstate points
  // it at entries[0]).
  EntryInfo entries[ENTRYBLOCK];
  EntryInfo* current = nullptr;

  // The current entry's name as read by readfield (mode 2); later turned
  // into the output path in place.
  char filename[MAX_NAME_LENGTH] = {};
  // The name as the header stored it (the Unicode path block is checked
  // against it), and its length.
  char storedname[MAX_NAME_LENGTH] = {};
  std::size_t storednamelength = 0;
  // Room for the printable form (each byte at most four) of the entry's
  // name or of the archive's name, whose buffers hold a few bytes more.
  char printname[4 * (MAX_NAME_LENGTH + 16)] = {};
  // The current entry's extra field as read by readfield (mode 3), and its
  // length; null and 0 when the entry has none.
  std::unique_ptr<unsigned char[]> extrafield;
  std::size_t extrafieldlength = 0;
};

}  // namespace ravlin
