// On-disk records of the ZIP format as both programs read and write them:
// signatures, the fixed parts of the headers, extra-field block IDs, the
// flag, method, host and attribute values, little-endian access and the
// packed MS-DOS date and time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <span>

// Record signatures as little-endian 32-bit values ("PK" first).
inline constexpr std::uint32_t LOCAL_SIG = 0x04034B50;
inline constexpr std::uint32_t CENTRAL_SIG = 0x02014B50;
inline constexpr std::uint32_t END_SIG = 0x06054B50;
inline constexpr std::uint32_t DESCRIPTOR_SIG = 0x08074B50;

// Sizes of the fixed parts, signature included, and of what follows the
// signature (the readers take the signature first, the rest as one block).
inline constexpr std::size_t LOCAL_SIZE = 30;
inline constexpr std::size_t CENTRAL_SIZE = 46;
inline constexpr std::size_t END_SIZE = 22;
inline constexpr std::size_t DESCRIPTOR_SIZE = 16;
inline constexpr std::size_t LOCAL_REST = LOCAL_SIZE - 4;      // 26
inline constexpr std::size_t CENTRAL_REST = CENTRAL_SIZE - 4;  // 42
inline constexpr std::size_t END_REST = END_SIZE - 4;          // 18
// Size of the traditional encryption header in front of encrypted data.
inline constexpr std::size_t CRYPT_HEADER_SIZE = 12;

// Extra-field block IDs the programs interpret.
inline constexpr std::uint16_t EXTRA_UNIVERSALTIME = 0x5455;  // "UT"
inline constexpr std::uint16_t EXTRA_UNIXOWNER = 0x7855;      // "Ux": UID/GID
inline constexpr std::uint16_t EXTRA_OLDUNIX = 0x5855;        // "UX"
inline constexpr std::uint16_t EXTRA_PKWAREUNIX = 0x000D;
inline constexpr std::uint16_t EXTRA_PKWAREVMS = 0x000C;
inline constexpr std::uint16_t EXTRA_ASIUNIX = 0x756E;     // "nu": mode after a CRC
inline constexpr std::size_t EXTRA_HEADER_SIZE = 4;  // blockid + blocksize
// Flag byte of the universal-time block.
inline constexpr unsigned UT_MTIME = 0x01;
inline constexpr unsigned UT_ATIME = 0x02;
inline constexpr unsigned UT_CTIME = 0x04;

// General-purpose flags.
inline constexpr std::uint16_t FLAG_ENCRYPTED = 0x0001;
inline constexpr std::uint16_t FLAG_IMPLODE_8K = 0x0002;      // method 6
inline constexpr std::uint16_t FLAG_IMPLODE_3TREES = 0x0004;  // method 6
inline constexpr std::uint16_t FLAG_DEFLATE_MAX = 0x0002;     // method 8, bits 2-1 = 01
inline constexpr std::uint16_t FLAG_DEFLATE_FAST = 0x0004;    // method 8, bits 2-1 = 10
inline constexpr std::uint16_t FLAG_DEFLATE_MASK = 0x0006;
inline constexpr std::uint16_t FLAG_LZMA_ENDMARKER = 0x0002;  // method 14: the stream ends with its marker
inline constexpr std::uint16_t FLAG_DESCRIPTOR = 0x0008;

// Compression methods.
inline constexpr std::uint16_t METHOD_STORED = 0;
inline constexpr std::uint16_t METHOD_SHRUNK = 1;
inline constexpr std::uint16_t METHOD_REDUCED1 = 2;
inline constexpr std::uint16_t METHOD_REDUCED2 = 3;
inline constexpr std::uint16_t METHOD_REDUCED3 = 4;
inline constexpr std::uint16_t METHOD_REDUCED4 = 5;
inline constexpr std::uint16_t METHOD_IMPLODED = 6;
inline constexpr std::uint16_t METHOD_TOKENIZED = 7;
inline constexpr std::uint16_t METHOD_DEFLATED = 8;
inline constexpr std::uint16_t METHOD_ENHDEFLATED = 9;
inline constexpr std::uint16_t METHOD_DCLIMPLODED = 10;
// Methods of later versions of the format.
inline constexpr std::uint16_t METHOD_BZIP2 = 12;
inline constexpr std::uint16_t METHOD_LZMA = 14;
inline constexpr std::uint16_t METHOD_ZSTD = 93;
inline constexpr std::uint16_t METHOD_XZ = 95;
inline constexpr std::uint16_t METHOD_PPMD = 98;
inline constexpr std::uint16_t METHOD_AES = 99;  // AES encryption; method in its extra block

// Host systems (high byte of the version fields).
inline constexpr unsigned HOST_FAT = 0;
inline constexpr unsigned HOST_AMIGA = 1;
inline constexpr unsigned HOST_VMS = 2;
inline constexpr unsigned HOST_UNIX = 3;
inline constexpr unsigned HOST_VMCMS = 4;
inline constexpr unsigned HOST_ATARI = 5;
inline constexpr unsigned HOST_HPFS = 6;
inline constexpr unsigned HOST_MAC = 7;
inline constexpr unsigned HOST_ZSYSTEM = 8;
inline constexpr unsigned HOST_CPM = 9;
inline constexpr unsigned HOST_TOPS20 = 10;
inline constexpr unsigned HOST_NTFS = 11;
inline constexpr unsigned HOST_QDOS = 12;
inline constexpr unsigned HOST_ACORN = 13;
inline constexpr unsigned HOST_VFAT = 14;
inline constexpr unsigned HOST_MVS = 15;
inline constexpr unsigned HOST_BEOS = 16;
inline constexpr unsigned HOST_TANDEM = 17;
inline constexpr unsigned HOST_OTHER = 18;  // any host number above 17
inline constexpr unsigned HOST_COUNT = 19;

// Version numbers (version x 10) the archiver writes and the extractor can
// handle.
inline constexpr unsigned VERSION_MADEBY = 23;
inline constexpr unsigned VERSION_MADEBY_DOS = 20;
inline constexpr unsigned VERSION_STORED = 10;
inline constexpr unsigned VERSION_DEFLATED = 20;
inline constexpr unsigned VERSION_EXTRACTABLE_VMS = 42;

// Attributes. Internal: bit 0 = text. External (Unix): mode in bits 16-31,
// MS-DOS attributes in the low byte.
inline constexpr std::uint16_t IATTR_TEXT = 0x0001;
inline constexpr std::uint32_t DOSATTR_READONLY = 0x01;
inline constexpr std::uint32_t DOSATTR_HIDDEN = 0x02;
inline constexpr std::uint32_t DOSATTR_SYSTEM = 0x04;
inline constexpr std::uint32_t DOSATTR_VOLUME = 0x08;
inline constexpr std::uint32_t DOSATTR_DIRECTORY = 0x10;
inline constexpr std::uint32_t DOSATTR_ARCHIVE = 0x20;
inline constexpr unsigned UNIX_IFMT = 0xF000;
inline constexpr unsigned UNIX_IFLNK = 0xA000;
inline constexpr unsigned UNIX_IFREG = 0x8000;
inline constexpr unsigned UNIX_IFDIR = 0x4000;

// Little-endian reads.
inline std::uint16_t le16(const unsigned char* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
inline std::uint32_t le32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
// Forms for char buffers (std::string data and the like).
inline std::uint16_t le16(const char* p) { return le16(reinterpret_cast<const unsigned char*>(p)); }
inline std::uint32_t le32(const char* p) { return le32(reinterpret_cast<const unsigned char*>(p)); }
// Span forms read at the start of the span, which must hold 2 or 4 bytes.
inline std::uint16_t le16(std::span<const unsigned char> s) { return le16(s.data()); }
inline std::uint32_t le32(std::span<const unsigned char> s) { return le32(s.data()); }

// Little-endian writes; return the position after the value.
inline unsigned char* put16le(unsigned char* p, std::uint16_t v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
  return p + 2;
}
inline unsigned char* put32le(unsigned char* p, std::uint32_t v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
  p[2] = static_cast<unsigned char>(v >> 16);
  p[3] = static_cast<unsigned char>(v >> 24);
  return p + 4;
}

// The packed MS-DOS date and time: time in the low 16 bits (seconds / 2 in
// bits 0-4, minutes 5-10, hours 11-15), date in the high 16 (day 16-20,
// month 21-24, years since 1980 25-31). Local time of the writer.
using DosDateTime = std::uint32_t;
// 1980-01-01 00:00:00, the smallest value; written for every earlier time.
inline constexpr DosDateTime DOSTIME_MINIMUM = 0x00210000;

inline constexpr unsigned dosyear(DosDateTime d) { return 1980 + (d >> 25); }
inline constexpr unsigned dosmonth(DosDateTime d) { return (d >> 21) & 0x0F; }
inline constexpr unsigned dosday(DosDateTime d) { return (d >> 16) & 0x1F; }
inline constexpr unsigned doshour(DosDateTime d) { return (d >> 11) & 0x1F; }
inline constexpr unsigned dosminute(DosDateTime d) { return (d >> 5) & 0x3F; }
inline constexpr unsigned dossecond(DosDateTime d) { return (d & 0x1F) * 2; }

// A version field (made by, needed to extract) seen as its two bytes: [0]
// the version times ten, [1] the host.
struct VersionField {
  std::uint16_t value = 0;
  constexpr unsigned char operator[](std::size_t i) const {
    return static_cast<unsigned char>(value >> (8 * i));
  }
  constexpr unsigned version() const { return value & 0xFF; }
  constexpr unsigned host() const { return value >> 8; }
};

// Fixed parts of the records (fields in on-disk order).
struct LocalHeader {
  std::uint16_t needed = 0;
  std::uint16_t flags = 0;
  std::uint16_t method = 0;
  DosDateTime dostime = 0;
  std::uint32_t crc = 0;
  std::uint32_t compsize = 0;
  std::uint32_t size = 0;
  std::uint16_t namelen = 0;
  std::uint16_t extralen = 0;
};

struct DataDescriptor {
  std::uint32_t crc = 0;
  std::uint32_t compsize = 0;
  std::uint32_t size = 0;
};

struct CentralHeader {
  std::uint16_t madeby = 0;  // low byte version x 10, high byte host
  std::uint16_t needed = 0;
  std::uint16_t flags = 0;
  std::uint16_t method = 0;
  DosDateTime dostime = 0;
  std::uint32_t crc = 0;
  std::uint32_t compsize = 0;
  std::uint32_t size = 0;
  std::uint16_t namelen = 0;
  std::uint16_t extralen = 0;
  std::uint16_t commentlen = 0;
  std::uint16_t disk = 0;
  std::uint16_t intattr = 0;
  std::uint32_t extattr = 0;
  std::uint32_t offset = 0;
};

struct EndRecord {
  std::uint16_t thisdisk = 0;
  std::uint16_t centraldisk = 0;
  std::uint16_t diskentries = 0;
  std::uint16_t totalentries = 0;
  std::uint32_t centralsize = 0;
  std::uint32_t centraloffset = 0;
  std::uint16_t commentlen = 0;
};

// One block of an extra field: its header and where its data lie.
struct ExtraBlock {
  std::uint16_t blockid = 0;
  std::uint16_t blocksize = 0;
  std::span<const unsigned char> data;
};

// Decoding of the fixed parts from the bytes after the signature
// (LOCAL_REST, CENTRAL_REST, END_REST bytes; DESCRIPTOR_SIZE - 4 for the
// descriptor).
LocalHeader decodelocal(std::span<const unsigned char, LOCAL_REST> rest);
CentralHeader decodecentral(std::span<const unsigned char, CENTRAL_REST> rest);
EndRecord decodeend(std::span<const unsigned char, END_REST> rest);
DataDescriptor decodedescriptor(std::span<const unsigned char, 12> rest);

// Encoding of the fixed parts, signature included.
void encodelocal(const LocalHeader& h, std::span<unsigned char, LOCAL_SIZE> out);
void encodecentral(const CentralHeader& h, std::span<unsigned char, CENTRAL_SIZE> out);
void encodeend(const EndRecord& h, std::span<unsigned char, END_SIZE> out);
void encodedescriptor(const DataDescriptor& h, std::span<unsigned char, DESCRIPTOR_SIZE> out);

// Walks the blocks of an extra field. Returns false at the end of the field
// or when a block's data would run past it (which ends every scan); on true,
// block is filled and field advanced past it. Fewer than 4 bytes left count
// as the end.
bool nextextrablock(std::span<const unsigned char>& field, ExtraBlock& block);
// What nextextrablock left of a field: the block that runs past its end,
// with the size it claims and its data cut to the bytes there are. false
// when not even a block header is left.
bool cutextrablock(std::span<const unsigned char> rest, ExtraBlock& block);

// The Unix time that, shown in the local time zone, gives the stored fields.
// The caller has initialised the time zone (tzset) beforehand.
std::time_t unixfromdos(DosDateTime d);
