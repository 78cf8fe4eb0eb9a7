// Decoding and encoding of the Zip64 end record, its locator, descriptors
// with 8-byte sizes and the extended-information block, and the
// replacement of a header's marked values from that block.
#include "common/zip64.h"

#include "common/records.h"

// Returns before touching out when the signature differs, so the caller's record keeps its earlier
// values. The fields end at byte 48 + 8 = 56, exactly the span's fixed size; recordsize is passed
// on as read and not compared with that size.
bool decodezip64end(std::span<const unsigned char, ZIP64_END_SIZE> in, Zip64EndRecord& out) {
  const unsigned char* p = in.data();
  if (le32(p) != ZIP64_END_SIG) return false;
  out.recordsize = le64(p + 4);
  out.madeby = le16(p + 12);
  out.needed = le16(p + 14);
  out.thisdisk = le32(p + 16);
  out.centraldisk = le32(p + 20);
  out.diskentries = le64(p + 24);
  out.totalentries = le64(p + 32);
  out.centralsize = le64(p + 40);
  out.centraloffset = le64(p + 48);
  return true;
}

bool decodezip64locator(std::span<const unsigned char, ZIP64_LOCATOR_SIZE> in, Zip64Locator& out) {
  const unsigned char* p = in.data();
  if (le32(p) != ZIP64_LOCATOR_SIG) return false;
  out.enddisk = le32(p + 4);
  out.endoffset = le64(p + 8);
  out.totaldisks = le32(p + 16);
  return true;
}

// Each put call returns the position after the bytes it wrote, so the order of the calls alone
// sets the layout. It must stay in step with the fixed offsets in decodezip64end.
void encodezip64end(const Zip64EndRecord& h, std::span<unsigned char, ZIP64_END_SIZE> out) {
  unsigned char* p = out.data();
  p = put32le(p, ZIP64_END_SIG);
  p = put64le(p, h.recordsize);
  p = put16le(p, h.madeby);
  p = put16le(p, h.needed);
  p = put32le(p, h.thisdisk);
  p = put32le(p, h.centraldisk);
  p = put64le(p, h.diskentries);
  p = put64le(p, h.totalentries);
  p = put64le(p, h.centralsize);
  put64le(p, h.centraloffset);
}

void encodezip64locator(const Zip64Locator& h, std::span<unsigned char, ZIP64_LOCATOR_SIZE> out) {
  unsigned char* p = out.data();
  p = put32le(p, ZIP64_LOCATOR_SIG);
  p = put32le(p, h.enddisk);
  p = put64le(p, h.endoffset);
  put32le(p, h.totaldisks);
}

// The compressed size goes first here, while the extra block puts the uncompressed size first.
void encodezip64descriptor(const Zip64Descriptor& h,
                           std::span<unsigned char, ZIP64_DESCRIPTOR_SIZE> out) {
  unsigned char* p = out.data();
  p = put32le(p, DESCRIPTOR_SIG);
  p = put32le(p, h.crc);
  p = put64le(p, h.compsize);
  put64le(p, h.size);
}

Zip64Descriptor decodezip64descriptor(std::span<const unsigned char, 20> rest) {
  const unsigned char* p = rest.data();
  return Zip64Descriptor{le32(p), le64(p + 4), le64(p + 12)};
}

// Steps over the four signature bytes without checking them. The fixed-size spans are built from a
// bare pointer, so record must really hold 24 bytes when wide.
Zip64Descriptor decodeeitherdescriptor(std::span<const unsigned char> record, bool wide) {
  const unsigned char* rest = record.data() + 4;
  if (wide) return decodezip64descriptor(std::span<const unsigned char, 20>(rest, 20));
  const DataDescriptor d = decodedescriptor(std::span<const unsigned char, 12>(rest, 12));
  return Zip64Descriptor{d.crc, d.compsize, d.size};
}

namespace {

// Finds the first 0x0001 block of an extra field.
bool findzip64block(std::span<const unsigned char> extra, std::span<const unsigned char>& data) {
  // The first matching block wins and later duplicates are ignored; data is left alone when there
  // is none.
  ExtraBlock block;
  while (nextextrablock(extra, block)) {
    if (block.blockid != EXTRA_ZIP64) continue;
    data = block.data;
    return true;
  }
  return false;
}

}  // namespace

unsigned zip64marks(const Zip64Fields& f, bool haveoffset) {
  unsigned marks = 0;
  if (f.size == ZIP64_MARK32) marks |= ZIP64_HAS_SIZE;
  if (f.compsize == ZIP64_MARK32) marks |= ZIP64_HAS_COMPSIZE;
  if (haveoffset && f.offset == ZIP64_MARK32) marks |= ZIP64_HAS_OFFSET;
  if (haveoffset && f.disk == ZIP64_MARK16) marks |= ZIP64_HAS_DISK;
  return marks;
}

Zip64Status applyzip64(std::span<const unsigned char> extra, Zip64Fields& f, bool haveoffset) {
  // All four marks are taken before any field is overwritten, so the length check and the reads
  // below work from the same set.
  const bool needsize = f.size == ZIP64_MARK32;
  const bool needcomp = f.compsize == ZIP64_MARK32;
  const bool needoffset = haveoffset && f.offset == ZIP64_MARK32;
  const bool needdisk = haveoffset && f.disk == ZIP64_MARK16;
  if (!needsize && !needcomp && !needoffset && !needdisk) return Zip64Status::none;

  std::span<const unsigned char> data;
  if (!findzip64block(extra, data)) return Zip64Status::missing;
  // Each flag counts as 0 or 1: size, offset and disk marked give 8 * 2 + 4 = 20 bytes. A longer
  // block is accepted, and a shorter one is refused before f changes.
  const std::size_t wanted = 8 * (needsize + needcomp + needoffset) + 4 * needdisk;
  if (data.size() < wanted) return Zip64Status::tooshort;

  const unsigned char* p = data.data();
  // p advances only past values that are present, so with compsize alone marked it is read from
  // byte 0, not byte 8.
  if (needsize) f.size = le64(p), p += 8;
  if (needcomp) f.compsize = le64(p), p += 8;
  if (needoffset) f.offset = le64(p), p += 8;
  if (needdisk) f.disk = le32(p);
  return Zip64Status::applied;
}

std::size_t encodezip64block(const Zip64Block& b, std::span<unsigned char> out) {
  // Counts the values without the block's own header: two sizes give 16, and 20 is returned. The
  // disk in b.values is never written.
  const std::uint16_t datasize =
      static_cast<std::uint16_t>(8 * (b.withsize + b.withcompsize + b.withoffset));
  unsigned char* p = out.data();
  p = put16le(p, EXTRA_ZIP64);
  p = put16le(p, datasize);
  if (b.withsize) p = put64le(p, b.values.size);
  if (b.withcompsize) p = put64le(p, b.values.compsize);
  if (b.withoffset) p = put64le(p, b.values.offset);
  return EXTRA_HEADER_SIZE + datasize;
}
