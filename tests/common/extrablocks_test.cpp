/*
 * Checks the decoders for timestamp and owner blocks against hand-built bytes, then sends what the
 * encoders write back through the block walk and the same decoders. The decoders take a block's
 * data without its four-byte header, while the encoders write header and data together, so the
 * round trip needs nextextrablock in between. That walk takes each block off the front of the
 * span, so blocks come back in the order they were written.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <string>

#include "common/extrablocks.h"
#include "common/records.h"

namespace {

// A view, not a copy: the string has to outlive the span. Temporaries passed below last until the
// end of the full expression, which is long enough for the decoder call.
std::span<const unsigned char> bytes(const std::string& s) {
  return {reinterpret_cast<const unsigned char*>(s.data()), s.size()};
}

// Block data built with explicit lengths: zero bytes stay in.
const std::string MTIME_ONLY("\x01\x10\x00\x00\x00", 5);
// Flags 7 announce all three times, stored low byte first: 0x10, 0x20 and 0xFFFFFFFF. The last
// must come out as -1, so times are read as signed 32-bit values.
const std::string ALL_THREE("\x07\x10\x00\x00\x00\x20\x00\x00\x00\xFF\xFF\xFF\xFF", 13);
const std::string FLAGS_WITHOUT_TIMES("\x07", 1);
// Flags 3 announce two times, but only two of the four access time bytes are there.
const std::string ACCESS_CUT("\x03\x10\x00\x00\x00\x20\x00", 7);

TEST(UniversalTimeBlock, EachTimeNeedsItsFlagAndItsBytes) {
  const struct {
    const std::string* data;
    bool central;
    bool mtime, atime, ctime;
  } cases[] = {
      {&MTIME_ONLY, false, true, false, false},
      {&ALL_THREE, false, true, true, true},
      {&ALL_THREE, true, true, false, false},  // the central form stops after mtime
      {&FLAGS_WITHOUT_TIMES, false, false, false, false},
      {&ACCESS_CUT, false, true, false, false},
  };
  for (const auto& c : cases) {
    UniversalTime ut;
    ASSERT_TRUE(decodeuniversaltime(bytes(*c.data), c.central, ut));
    // The flags are reported as stored, even for times whose bytes are missing; the have fields
    // tell which times were really read.
    EXPECT_EQ(ut.flags, static_cast<unsigned char>((*c.data)[0]));
    EXPECT_EQ(ut.havemtime, c.mtime) << c.data->size();
    EXPECT_EQ(ut.haveatime, c.atime) << c.data->size();
    EXPECT_EQ(ut.havectime, c.ctime) << c.data->size();
  }
  UniversalTime ut;
  ASSERT_TRUE(decodeuniversaltime(bytes(ALL_THREE), false, ut));
  EXPECT_EQ(ut.mtime, 0x10);
  EXPECT_EQ(ut.atime, 0x20);
  EXPECT_EQ(ut.ctime, -1);
  // Without even a flags byte there is nothing to decode, the one case here that fails.
  EXPECT_FALSE(decodeuniversaltime({}, false, ut));
}

TEST(UnixBlocks, OwnerAndOldUnixNeedTheirLengths) {
  std::uint16_t uid = 0, gid = 0;
  // Two 16-bit ids need four bytes: E8 03 is 0x03E8, 1000, and E9 03 is 1001. Three bytes must
  // fail rather than give half a gid.
  EXPECT_FALSE(decodeunixowner(bytes(std::string("\xE8\x03\xE9", 3)), uid, gid));
  ASSERT_TRUE(decodeunixowner(bytes(std::string("\xE8\x03\xE9\x03", 4)), uid, gid));
  EXPECT_EQ(uid, 1000);
  EXPECT_EQ(gid, 1001);

  OldUnixBlock b;
  EXPECT_FALSE(decodeoldunix(bytes(std::string("\x01\x00\x00\x00\x02\x00\x00", 7)), b));
  ASSERT_TRUE(decodeoldunix(bytes(std::string("\x01\x00\x00\x00\x02\x00\x00\x00", 8)), b));
  EXPECT_EQ(b.atime, 1);
  EXPECT_EQ(b.mtime, 2);
  EXPECT_FALSE(b.haveids);
  // The ids are an optional tail after the two times: 8 bytes decode without them, 12 with them.
  const std::string withids("\x01\x00\x00\x00\x02\x00\x00\x00\x05\x00\x06\x00", 12);
  ASSERT_TRUE(decodeoldunix(bytes(withids), b));
  EXPECT_TRUE(b.haveids);
  EXPECT_EQ(b.uid, 5);
  EXPECT_EQ(b.gid, 6);
}

// What the encoders write reads back through the walk and the decoders;
// the central form keeps the flags byte but only the modification time.
TEST(UnixBlocks, EncodedBlocksDecodeToWhatWasWritten) {
  UniversalTime ut;
  ut.flags = UT_MTIME | UT_ATIME | UT_CTIME;
  ut.havemtime = ut.haveatime = ut.havectime = true;
  ut.mtime = 0x12345678;
  ut.atime = -2;
  ut.ctime = 7;
  const struct {
    bool central;
    std::size_t size;
    bool atime;
  } forms[] = {{false, UNIVERSALTIME_MAX, true}, {true, 4 + 1 + 4, false}};
  for (const auto& form : forms) {
    unsigned char out[UNIVERSALTIME_MAX + UNIXOWNER_MAX];
    std::size_t n = encodeuniversaltime(ut, form.central, out);
    ASSERT_EQ(n, form.size);
    // The owner block goes right behind the n bytes already written. In the central form it is a
    // header without ids, so the walk still finds it but decodeunixowner refuses its empty data.
    n += encodeunixowner(!form.central, 1000, 1001, std::span<unsigned char>(out).subspan(n));
    std::span<const unsigned char> field(out, n);
    ExtraBlock block;
    ASSERT_TRUE(nextextrablock(field, block));
    EXPECT_EQ(block.blockid, EXTRA_UNIVERSALTIME);
    UniversalTime back;
    ASSERT_TRUE(decodeuniversaltime(block.data, form.central, back));
    EXPECT_EQ(back.flags, ut.flags);
    EXPECT_EQ(back.mtime, ut.mtime);
    EXPECT_EQ(back.haveatime, form.atime);
    if (form.atime) {
      EXPECT_EQ(back.atime, -2);
    }
    ASSERT_TRUE(nextextrablock(field, block));
    EXPECT_EQ(block.blockid, EXTRA_UNIXOWNER);
    std::uint16_t uid = 0, gid = 0;
    EXPECT_EQ(decodeunixowner(block.data, uid, gid), !form.central);
    if (!form.central) {
      EXPECT_EQ(uid + gid, 2001);
    }
    EXPECT_TRUE(field.empty());
  }
  // A block without times is the flags byte alone.
  UniversalTime none;
  unsigned char out[UNIVERSALTIME_MAX];
  // Four header bytes plus the flags byte make 5.
  EXPECT_EQ(encodeuniversaltime(none, false, out), 5u);
}

}  // namespace
