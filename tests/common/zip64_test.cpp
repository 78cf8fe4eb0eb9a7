/*
 * Checks the Zip64 records by encoding values too large for the old fields and decoding them
 * again, and by feeding hand-built extra fields to applyzip64(). The helpers block() and
 * values64() produce those extra fields byte by byte, and append() joins several into one. In a
 * Zip64Fields, a value equal to ZIP64_MARK32 asks for its 64-bit replacement, and the replacements
 * are taken from the block in the order size, compressed size, offset. The descriptor tests cover
 * the wide form and the narrow one, which decode into the same type.
 */
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "common/records.h"
#include "common/zip64.h"

namespace {

// Bytes are appended one at a time: GCC's bounds warnings misfire on
// range inserts into small vectors at some optimisation levels.
void append(std::vector<unsigned char>& out, const std::vector<unsigned char>& more) {
  for (unsigned char b : more) out.push_back(b);
}

// The stored size counts the data without the four header bytes, so two 64-bit values give a size
// of 16 and a block of 20 bytes.
std::vector<unsigned char> block(std::uint16_t id, const std::vector<unsigned char>& data) {
  std::vector<unsigned char> out(4);
  put16le(out.data(), id);
  put16le(out.data() + 2, static_cast<std::uint16_t>(data.size()));
  append(out, data);
  return out;
}

// Lowest byte first, as the format stores numbers: 7 becomes 07 followed by seven zero bytes.
std::vector<unsigned char> values64(std::initializer_list<std::uint64_t> vs) {
  std::vector<unsigned char> out;
  for (auto v : vs)
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<unsigned char>(v >> (8 * i)));
  return out;
}

TEST(Zip64, EndRecordAndLocatorRoundTrip) {
  Zip64EndRecord e;
  e.madeby = 0x0317;
  // 70000 is above 65535, so a count cut to 16 bits anywhere on the way would come back as 4464.
  e.diskentries = e.totalentries = 70000;
  e.centralsize = 0x123456789ULL;
  e.centraloffset = 0x1'0000'0010ULL;
  std::array<unsigned char, ZIP64_END_SIZE> buf{};
  encodezip64end(e, buf);
  Zip64EndRecord d;
  ASSERT_TRUE(decodezip64end(buf, d));
  // The test never sets this. The format leaves the signature and the size field itself out of the
  // count: 56 - 12 = 44.
  EXPECT_EQ(d.recordsize, 44u);
  EXPECT_EQ(d.needed, 45);
  EXPECT_EQ(d.totalentries, 70000u);
  EXPECT_EQ(d.centralsize, 0x123456789ULL);
  EXPECT_EQ(d.centraloffset, 0x1'0000'0010ULL);
  // One changed bit in the signature is enough for the decoder to refuse the record.
  buf[0] ^= 1;
  EXPECT_FALSE(decodezip64end(buf, d));

  Zip64Locator l;
  l.endoffset = 0x2'0000'0000ULL;
  std::array<unsigned char, ZIP64_LOCATOR_SIZE> lb{};
  encodezip64locator(l, lb);
  Zip64Locator ld;
  ASSERT_TRUE(decodezip64locator(lb, ld));
  EXPECT_EQ(ld.endoffset, 0x2'0000'0000ULL);
  EXPECT_EQ(ld.totaldisks, 1u);
}

TEST(Zip64, OnlyMarkedFieldsAreReadInOrder) {
  // Central header with compressed size and offset marked, size not: the
  // block holds compressed size then offset.
  auto extra = block(0x5455, {1, 2, 3, 4, 5});
  // The block with another id stands in front, so the search has to step over its 4 + 5 bytes to
  // reach this one.
  auto z = block(EXTRA_ZIP64, values64({0x1'0000'0001ULL, 0x2'0000'0002ULL}));
  append(extra, z);
  Zip64Fields f{1234, ZIP64_MARK32, ZIP64_MARK32, 0};
  EXPECT_EQ(applyzip64(extra, f, true), Zip64Status::applied);
  EXPECT_EQ(f.size, 1234u);
  EXPECT_EQ(f.compsize, 0x1'0000'0001ULL);
  EXPECT_EQ(f.offset, 0x2'0000'0002ULL);

  // No value here is a mark, so the result is none even though the extra field does hold a Zip64
  // block.
  Zip64Fields plain{1, 2, 3, 0};
  EXPECT_EQ(applyzip64(extra, plain, true), Zip64Status::none);
  // A local header has no offset: a marked offset value there is ignored.
  Zip64Fields local{ZIP64_MARK32, 5, ZIP64_MARK32, 0};
  // The size is marked and takes the first value in the block. The second value is left unread,
  // since the offset does not count in a local header.
  EXPECT_EQ(applyzip64(extra, local, false), Zip64Status::applied);
  EXPECT_EQ(local.size, 0x1'0000'0001ULL);
  EXPECT_EQ(local.offset, ZIP64_MARK32);
}

TEST(Zip64, MissingOrShortBlocks) {
  Zip64Fields f{ZIP64_MARK32, ZIP64_MARK32, 0, 0};
  EXPECT_EQ(applyzip64({}, f, true), Zip64Status::missing);
  // Two marked fields need 16 bytes and this block has 8.
  auto shortblock = block(EXTRA_ZIP64, values64({7}));
  EXPECT_EQ(applyzip64(shortblock, f, true), Zip64Status::tooshort);
  // A block whose size runs past the field is not a block at all.
  auto cut = block(EXTRA_ZIP64, values64({7, 8}));
  // The header still announces 16 bytes of data but 15 are left, so the block is passed over and
  // the result is missing, not tooshort.
  cut.pop_back();
  EXPECT_EQ(applyzip64(cut, f, true), Zip64Status::missing);
}

TEST(Zip64, BlockEncodingHoldsWhatIsAsked) {
  Zip64Block b;
  b.withsize = b.withcompsize = true;
  b.values.size = 0x1'2345'6789ULL;
  b.values.compsize = 0x1'0000'0000ULL;
  std::array<unsigned char, ZIP64_BLOCK_MAX> out{};
  const std::size_t n = encodezip64block(b, out);
  // Four header bytes plus two values of eight.
  ASSERT_EQ(n, 20u);
  Zip64Fields f{ZIP64_MARK32, ZIP64_MARK32, 0, 0};
  // Just the n bytes written are passed on; the rest of the buffer is not part of the extra field.
  EXPECT_EQ(applyzip64(std::span<const unsigned char>(out.data(), n), f, false),
            Zip64Status::applied);
  EXPECT_EQ(f.size, 0x1'2345'6789ULL);
  EXPECT_EQ(f.compsize, 0x1'0000'0000ULL);
}

TEST(Zip64, DescriptorWithEightByteSizes) {
  Zip64Descriptor d{0xDEADBEEF, 0x1'0000'0000ULL, 0x2'0000'0000ULL};
  std::array<unsigned char, ZIP64_DESCRIPTOR_SIZE> buf{};
  encodezip64descriptor(d, buf);
  EXPECT_EQ(le32(buf.data()), DESCRIPTOR_SIG);
  // This decoder starts after the signature, hence the step of 4; the 20 bytes are the checksum
  // and two 8-byte sizes.
  auto back = decodezip64descriptor(std::span<const unsigned char, 20>(buf.data() + 4, 20));
  EXPECT_EQ(back.crc, 0xDEADBEEFu);
  EXPECT_EQ(back.compsize, 0x1'0000'0000ULL);
  EXPECT_EQ(back.size, 0x2'0000'0000ULL);
}

// Both forms read from the whole record, the narrow one widened.
TEST(Zip64, EitherDescriptorFormFromItsRecord) {
  std::array<unsigned char, ZIP64_DESCRIPTOR_SIZE> wide{};
  encodezip64descriptor(Zip64Descriptor{1, 0x1'0000'0002ULL, 0x3'0000'0004ULL}, wide);
  std::array<unsigned char, DESCRIPTOR_SIZE> narrow{};
  // The top bit of the last size is set, so a widening that went through a signed type would show
  // up in the final check.
  encodedescriptor(DataDescriptor{5, 6, 0xFFFF'FFF7u}, narrow);
  EXPECT_EQ(descriptorsize(true), wide.size());
  EXPECT_EQ(descriptorsize(false), narrow.size());
  const Zip64Descriptor w = decodeeitherdescriptor(wide, true);
  EXPECT_EQ(w.crc, 1u);
  EXPECT_EQ(w.compsize, 0x1'0000'0002ULL);
  EXPECT_EQ(w.size, 0x3'0000'0004ULL);
  const Zip64Descriptor n = decodeeitherdescriptor(narrow, false);
  EXPECT_EQ(n.crc, 5u);
  EXPECT_EQ(n.compsize, 6u);
  EXPECT_EQ(n.size, 0xFFFF'FFF7ULL);
}

}  // namespace
