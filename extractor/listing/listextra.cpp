// The verbose report on a central extra field: one paragraph per block,
// with the block's name and whatever its data tell. Several blocks also say
// how large their local counterpart is, which moves the expected offset of
// the next local header.
#include <cinttypes>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>

#include "common/aesblock.h"
#include "common/crc32.h"
#include "common/printable.h"
#include "common/records.h"
#include "common/utf8.h"
#include "common/zip64.h"

#include "extractor/listing/listformats.h"
#include "extractor/messages/messages.h"
#include "extractor/messages/printable.h"

namespace ravlin {

namespace {

// Pairs a block ID with the name describeextra prints for it. An ID with no entry here is reported
// as "unknown"; its data can still be dumped by the default case of describeblock.
struct BlockName {
  std::uint16_t id;
  const char* name;
};

constexpr BlockName blocknames[] = {
    {EXTRA_ZIP64, "Zip64 extended information"},
    {0x0007, "PKWARE AV"},
    {0x0009, "OS/2"},
    {0x000a, "PKWARE Win32"},
    {0x000c, "PKWARE VMS"},
    {EXTRA_PKWAREUNIX, "PKWARE Unix"},
    {0x07c8, "old Tolvane Macintosh"},
    {0x2605, "ZipIt Macintosh"},
    {0x2705, "ZipIt Macintosh (short)"},
    {0x334d, "new Tolvane Macintosh"},
    {0x4341, "Acorn SparkFS"},
    {0x4453, "Security Descriptor"},
    {0x4704, "VM/CMS"},
    {0x470f, "MVS"},
    {0x4b46, "Kessick MD5"},
    {0x4c41, "OS/2 ACL"},
    {0x4d49, "Tolvane VMS"},
    {0x5356, "AOS/VS"},
    {EXTRA_UNIVERSALTIME, "universal time"},
    {EXTRA_OLDUNIX, "old Tolvane Unix/OS2/NT"},
    {0x6542, "BeOS"},
    {EXTRA_UNICODEPATH, "Unicode path"},
    {0x756e, "ASi Unix"},
    {EXTRA_UNIXOWNER, "Unix UID/GID"},
    {0xfb4a, "SMS/QDOS"},
    {EXTRA_WINZIPAES, "WinZip AES"},
};

// Maps the four-character tag at the start of a 0x4d49 block to the VMS structure it carries. A
// tag not listed is reported as "version" information.
struct VmsKind {
  const char* tag;
  const char* kind;
};

constexpr VmsKind vmskinds[] = {
    {"VFAB", "FAB"},    {"VALL", "XABALL"}, {"VFHC", "XABFHC"}, {"VDAT", "XABDAT"},
    {"VRDT", "XABRDT"}, {"VPRO", "XABPRO"}, {"VKEY", "XABKEY"},
};

// Indexed by the low three bits of the block's storage word. The caller clamps every value above 3
// to 3, so the last text also covers 4 to 7.
constexpr const char* vmsstorage[] = {"stored", "run-length encoded", "deflated",
                                      "compressed(?)"};

// Widens to unsigned long so that the result matches the %lu and %08lx conversions it is passed
// to. Reads four bytes, so each caller checks the length first.
unsigned long get32(const unsigned char* p) { return le32(p); }

// The length is tested before memcmp, so a block shorter than the tag is simply no match and
// nothing behind its data is read.
bool startswith(const unsigned char* data, unsigned len, const char* tag) {
  std::size_t n = std::strlen(tag);
  return len >= n && std::memcmp(data, tag, n) == 0;
}

// Continues the sentence "... and N data bytes" that describe has left open, so it starts with the
// punctuation and leaves the closing period to describe. An empty block adds nothing.
void hexdump(std::string& out, const unsigned char* data, unsigned len) {
  if (len == 0) return;
  unsigned shown = len;
  // Up to 24 bytes are shown in full and longer blocks only by their first 20: a 24-byte block
  // prints 24 values, a 25-byte one prints 20.
  if (len < 25) {
    out += ":\n   ";
  } else {
    out += ".  The first\n    20 are:  ";
    shown = 20;
  }
  for (unsigned i = 0; i < shown; ++i) appendf(out, " %02x", data[i]);
}

// Layout read here: the tag "ZPIT", a length byte n at offset 4, the name from offset 5, then the
// data handed to appendmactype. Anything that doesn't fit this layout adds no text.
void zipitlongname(std::string& out, const unsigned char* data, unsigned len) {
  if (len <= 4 || !startswith(data, len, "ZPIT")) return;
  unsigned n = data[4];
  // 13 is the 5 bytes in front of the name plus 8 behind it for appendmactype. A name of 10 bytes
  // thus needs a block of at least 23.
  if (n + 13 > len) return;
  // A name: control bytes are shown in their printable form, as everywhere.
  out += ".\n    The Mac long filename is ";
  // One step can consume several bytes, as a UTF-8 character may, so i advances by what
  // printablechar took and not by one. Passing n - i keeps a character from reaching past the
  // name.
  for (unsigned i = 0; i < n;) {
    char shown[PRINTABLEWIDTH];
    std::size_t taken;
    std::size_t length = printablechar(data + 5 + i, n - i, shown, taken, localeisutf8(), EncodedC1::ascontrol);
    out.append(shown, length);
    i += static_cast<unsigned>(taken);
  }
  out += ".\n";
  appendmactype(out, data + 5 + n);
}

// The values of a 0x0001 block, in the order of the marks that ask for
// them. The local form holds both sizes when the entry needs them, and
// nothing otherwise.
void describezip64(std::string& out, const unsigned char* data, unsigned len, unsigned marks,
                   std::int64_t& expected) {
  // One possible value of the block: the mark that says it is present, its width in bytes and its
  // wording.
  struct Value {
    unsigned mark;
    unsigned width;
    const char* what;
  };
  // The order is the order in which the values lie in the block. Since absent ones take no space,
  // reordering this table would assign the bytes to the wrong values.
  constexpr Value values[] = {{ZIP64_HAS_SIZE, 8, "uncompressed size"},
                              {ZIP64_HAS_COMPSIZE, 8, "compressed size"},
                              {ZIP64_HAS_OFFSET, 8, "offset of local header"},
                              {ZIP64_HAS_DISK, 4, "disk number"}};
  const bool sizes = marks & (ZIP64_HAS_SIZE | ZIP64_HAS_COMPSIZE);
  // listlong counted the central block's length as if the local one were equal, so that is taken
  // out and the local block's real size put in. With both sizes and the offset marked, len is 24
  // and the local data 16, so expected drops by 8. With only the offset marked, the whole block,
  // header included, is taken out.
  adjustexpected(expected, (sizes ? static_cast<std::int64_t>(EXTRA_HEADER_SIZE + 16) : 0) -
                       static_cast<std::int64_t>(EXTRA_HEADER_SIZE + len));
  unsigned at = 0;
  for (const Value& v : values) {
    if (!(marks & v.mark)) continue;
    // Values before the short one have already been printed and stay. With the size and offset
    // marked but len 8, the size is shown at 0, then 8 + 8 exceeds 8 and the offset is reported as
    // missing.
    if (at + v.width > len) {
      out += ".\n    The block is too short for the ";
      out += v.what;
      return;
    }
    const std::uint64_t value = v.width == 8 ? le64(data + at) : le32(data + at);
    appendf(out, ".\n    The %s is %" PRIu64 " (%.8" PRIX64 "h)", v.what, value, value);
    at += v.width;
  }
  // Nothing was consumed, so no mark asked for a value; the raw bytes are shown instead.
  if (at == 0) hexdump(out, data, len);
}

// Whether the block's name is the one used: version 1 and the CRC of the
// name the header stored.
void unicodepathblock(std::string& out, const unsigned char* data, unsigned len,
                      std::string_view storedname) {
  // A block with no name bytes behind its version and CRC has nothing to check. Past this test the
  // reads of data[0] and of the CRC at data + 1 lie inside the block.
  if (len <= UNICODEPATH_HEADER) {
    hexdump(out, data, len);
    return;
  }
  if (data[0] != UNICODEPATH_VERSION) {
    appendf(out, ".\n    The Unicode path has version %u and is not used", data[0]);
    return;
  }
  // The CRC is taken over the name exactly as the header stored it, not over a converted or
  // printable form. A tool that renames the entry without updating this block makes the two
  // differ.
  const auto crc = crcupdate(0, reinterpret_cast<const unsigned char*>(storedname.data()),
                             storedname.size());
  if (get32(data + 1) != crc) {
    appendf(out, ".\n    The Unicode path belongs to another name (CRC %08lx, not %08lx)\n"
                 "    and is not used",
            get32(data + 1), static_cast<unsigned long>(crc));
    return;
  }
  const std::string name(reinterpret_cast<const char*>(data + UNICODEPATH_HEADER),
                         len - UNICODEPATH_HEADER);
  // An embedded NUL must be refused separately: it is valid UTF-8, but printablename gets a C
  // string and would show only the part before it.
  if (!isutf8(name) || name.find('\0') != std::string::npos) {
    out += ".\n    The Unicode path is not valid UTF-8 and is not used";
    return;
  }
  // Sized for the widest printable form of every byte, plus the terminator.
  std::string shown(PRINTABLEWIDTH * name.size() + 1, '\0');
  appendf(out, ".\n    The Unicode path (version 1) is %s", printablename(name.c_str(), shown.data()));
}

// The fields of a 0x9901 block: vendor version, vendor ID, key strength
// and the method the encrypted data are compressed with.
void describeaes(std::string& out, const unsigned char* data, unsigned len) {
  WinZipAesBlock block;
  // The fields are used only after a successful decode; otherwise the raw bytes are dumped. The
  // unknown-vendor branch below reads data[2] and data[3] directly and relies on this check too.
  if (!decodewinzipaes(std::span<const unsigned char>(data, len), block)) {
    hexdump(out, data, len);
    return;
  }
  if (block.version == AES_VERSION_AE1 || block.version == AES_VERSION_AE2)
    appendf(out, ".\n    Vendor version AE-%u (%s)", block.version,
            block.version == AES_VERSION_AE1 ? "with CRC" : "without CRC");
  else
    appendf(out, ".\n    Vendor version %u (unknown)", block.version);
  if (block.vendor == AES_VENDOR_ID)
    out += ", vendor ID AE";
  else
    appendf(out, ", vendor ID %02x %02x (unknown)", data[2], data[3]);
  // A salt size of 0 marks a strength code that isn't known. Otherwise the key size, which is in
  // bytes, is turned into bits: 32 bytes give 256.
  if (aessaltsize(block.strength) != 0)
    appendf(out, ", key strength %zu bits", 8 * aeskeysize(block.strength));
  else
    appendf(out, ", key strength %u (unknown)", block.strength);
  char method[24];
  methodlong(block.method, method);
  appendf(out, ",\n    actual compression method %s", method);
}

// Each case appends text that continues the sentence begun by describe and omits the final period.
// The length tests precede all reads at fixed offsets and must grow with any new read. In most
// cases a block too short for its layout gets no detail beyond its heading. Cases whose local
// block differs in size also correct expected.
void describeblock(std::string& out, unsigned id, const unsigned char* data, unsigned len,
                   unsigned rawhost, std::string_view storedname, std::int64_t& expected,
                   unsigned zip64marks) {
  switch (id) {
    case EXTRA_ZIP64:
      describezip64(out, data, len, zip64marks, expected);
      return;
    case 0x0009:  // OS/2 extended attributes
      if (len > 3) {
        appendf(out,
                ".\n    The local extra field has %lu bytes of OS/2 extended attributes.\n"
                "    (May not match OS/2 \"dir\" amount due to storage method)",
                get32(data));
        // The local block's full size can't be derived from this number, so the expectation is
        // dropped. Zero is sticky: adjustexpected leaves it alone for later blocks, and listlong
        // then skips the gap check for the next entry.
        expected = 0;
      }
      return;
    case 0x07c8:  // old Macintosh
      if (len > 39 && startswith(data, len, "KWOD")) {
        appendmactype(out, data + 4);
        appendf(out, "\n    File is marked as %s", (data[31] & 1) ? "Data-fork" : "Resource-fork");
      }
      return;
    case 0x2605:
      zipitlongname(out, data, len);
      return;
    case 0x2705:
      if (len > 4) {
        if (startswith(data, len, "ZPIT") && len > 11) appendmactype(out, data + 4);
        zipitlongname(out, data, len);
      }
      return;
    case 0x334d:  // new Macintosh
      // 14 bytes are needed: size at 0, flags at 4 and 8 bytes from offset 6 for appendmactype.
      if (len > 13) {
        unsigned long size = get32(data);
        unsigned flags = le16(data + 4);
        appendf(out,
                ".\n    The local extra field has %lu bytes of %scompressed Macintosh\n"
                "    finder attributes",
                size, (flags & 4) ? "un" : "");
        if (flags & 4)
          adjustexpected(expected, static_cast<std::int64_t>(size));
        else
          expected = 0;  // a compressed local block has a size we cannot know
        appendf(out, ".\n    File is marked as %s, File Dates are in %d Bit",
                (flags & 1) ? "Data-fork" : "Resource-fork", (flags & 8) ? 64 : 32);
        appendmactype(out, data + 6);
      }
      return;
    case 0x4453:
      if (len > 3) {
        appendf(out, ".\n    The local extra field has %lu bytes of NT security descriptor data",
                get32(data));
        expected = 0;
      }
      return;
    case 0x4b46:  // MD5
      if (len >= 19) {
        out += ".\n    The 128-bit MD5 signature is ";
        for (int i = 15; i >= 0; --i) appendf(out, "%02x", data[i]);
      } else {
        hexdump(out, data, len);
      }
      return;
    case 0x4c41:
      if (len > 3) {
        appendf(out,
                ".\n    The local extra field has %lu bytes of access control list information",
                get32(data));
        expected = 0;
      }
      return;
    case 0x4d49: {  // VMS
      // The data length at offset 6 is the last fixed field, so 8 bytes are required. This also
      // covers the four-byte tag comparisons below.
      if (len <= 7) return;
      unsigned storage = le16(data + 4) & 7;
      if (storage > 3) storage = 3;
      const char* kind = "version";
      for (const VmsKind& k : vmskinds)
        if (std::memcmp(data, k.tag, 4) == 0) kind = k.kind;
      std::string suffix;
      // Only a "VMSV" block carries the four version characters at offset 12, which takes 16
      // bytes.
      if (std::memcmp(data, "VMSV", 4) == 0 && len > 15) {
        suffix = " (";
        suffix.append(reinterpret_cast<const char*>(data + 12), 4);
        suffix += ")";
      }
      appendf(out, ".  The extra\n    field is %s and has %u bytes of VMS %s information%s",
              vmsstorage[storage], le16(data + 6), kind, suffix.c_str());
      return;
    }
    case 0x5356:
      // One byte holds both digits of the revision: 25 is shown as 2.5.
      if (len > 4)
        appendf(out, ".\n    The AOS/VS extra field revision is %d.%d", data[4] / 10, data[4] % 10);
      return;
    case EXTRA_UNIVERSALTIME: {
      if (len == 0) return;
      unsigned flags = data[0];
      std::string words;
      int count = 0;
      if (flags & UT_MTIME) {
        words += "modification";
        ++count;
      }
      if (flags & UT_ATIME) {
        if (count) words += "/";
        words += "access";
        ++count;
        // The central block holds at most the modification time, while its flags describe the
        // local one. Each further time there takes 4 more bytes, so access and creation together
        // move expected by 8.
        adjustexpected(expected, 4);
      }
      if (flags & UT_CTIME) {
        if (count) words += "/";
        words += "creation";
        ++count;
        adjustexpected(expected, 4);
      }
      if (count)
        appendf(out, ".\n    The local extra field has UTC/GMT %s time%s", words.c_str(),
                count == 1 ? "" : "s");
      return;
    }
    case EXTRA_OLDUNIX:  // the local copy also holds UID and GID on Unix
      // Tests the raw host byte of the central header, since only the Unix form of the local block
      // has the two 16-bit IDs.
      if (rawhost == HOST_UNIX) adjustexpected(expected, 4);
      hexdump(out, data, len);
      return;
    case 0x6542:  // BeOS
      if (len > 4) {
        unsigned long size = get32(data);
        bool uncompressed = data[4] & 1;
        appendf(out,
                ".\n    The local extra field has %lu bytes of %scompressed BeOS file attributes",
                size, uncompressed ? "un" : "");
        // An uncompressed local block is larger than the central one by the attribute data, so its
        // size is added. A compressed one has an unknown length, and the expectation is dropped.
        if (uncompressed)
          adjustexpected(expected, static_cast<std::int64_t>(size));
        else
          expected = 0;
      }
      return;
    case EXTRA_UNICODEPATH:
      unicodepathblock(out, data, len, storedname);
      return;
    case EXTRA_UNIXOWNER:  // central form is empty; the local one holds UID and GID
      adjustexpected(expected, 4);
      hexdump(out, data, len);
      return;
    case EXTRA_WINZIPAES:
      describeaes(out, data, len);
      return;
    case 0xfb4a:
      if (len >= 4)
        appendf(out, ".\n    The QDOS extra field subtype is `%c%c%c%c'", data[0], data[1], data[2],
                data[3]);
      return;
    default:
      hexdump(out, data, len);
      return;
  }
}

}  // namespace

// An expected offset of 0 means "unknown" and stays so, whatever corrections follow.
void adjustexpected(std::int64_t& expected, std::int64_t by) {
  if (expected == 0) return;
  // On overflow the builtin has already stored the wrapped sum, so it is replaced by the limit in
  // the direction of the change.
  if (__builtin_add_overflow(expected, by, &expected))
    expected = by > 0 ? std::numeric_limits<std::int64_t>::max()
                      : std::numeric_limits<std::int64_t>::min();
}

// Walks the blocks in field order and collects the text in one string, which goes to emit at the
// end. Only a cut block splits the output. expected is corrected along the way, so it is final for
// the next entry only after this returns.
void describeextra(std::span<const unsigned char> field, unsigned rawhost,
                   std::string_view storedname, std::int64_t& expected, const ExtraEmitter& emit,
                   unsigned zip64marks) {
  std::string out;
  // Writes the heading, lets describeblock continue the sentence and closes it with the period.
  auto describe = [&](unsigned id, const unsigned char* data, unsigned len) {
    const char* name = "unknown";
    for (const BlockName& b : blocknames)
      if (b.id == id) name = b.name;
    appendf(out, "\n  - A subfield with ID 0x%04x (%s) and %u data bytes", id, name, len);
    describeblock(out, id, data, len, rawhost, storedname, expected, zip64marks);
    out += ".";
  };
  ExtraBlock block;
  while (nextextrablock(field, block)) describe(block.blockid, block.data.data(), block.blocksize);
  // A block that runs past the field is the last one; its data are cut to
  // what is there.
  if (cutextrablock(field, block)) {
    const unsigned id = block.blockid;
    const unsigned len = block.blocksize;
    const auto left = static_cast<unsigned>(block.data.size());
    // The text so far must go out before the error, or the message would appear ahead of the
    // blocks that precede it. The string is then cleared so that nothing is printed twice.
    emit(out, false);
    out.clear();
    std::string error;
    appendf(error,
            "\n  error: EF data block (type 0x%04x) size %u exceeds remaining extra field\n"
            "         space %u; block length has been truncated.\n",
            id, len, left);
    emit(error, true);
    // Passes the bytes really present, not the declared size, so that the length tests in
    // describeblock hold. A block declaring 40 bytes with 10 left is described as having 10.
    describe(id, block.data.data(), left);
  }
  out += "\n";
  emit(out, false);
}

}  // namespace ravlin
