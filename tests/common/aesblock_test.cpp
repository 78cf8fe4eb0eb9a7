/*
 * Checks how a WinZip AES extra block is decoded, judged usable and encoded, and the size
 * arithmetic that follows from key strength. Decoding and usability are separate questions: length
 * alone decides whether a block decodes, and version, vendor and strength decide afterwards
 * whether it can be used. The encoded block goes back through the decoder without its header,
 * because the decoder takes only the data part.
 */
#include "common/aesblock.h"

#include <gtest/gtest.h>

#include <vector>

#include "common/hexbytes.h"

namespace {

using testsupport::tohex;
using Bytes = std::vector<unsigned char>;

TEST(WinZipAesBlock, DecodesSevenBytesOrMoreAndRefusesFewer) {
  struct Case {
    Bytes data;
    bool decodes;
    bool usable;
  };
  const Case cases[] = {
      {{0x02, 0x00, 'A', 'E', 0x03, 0x08, 0x00}, true, true},
      {{0x01, 0x00, 'A', 'E', 0x01, 0x00, 0x00, 0xEE, 0xFF}, true, true},  // longer
      {{0x02, 0x00, 'A', 'E', 0x03, 0x08}, false, false},                  // short
      {{}, false, false},
      {{0x03, 0x00, 'A', 'E', 0x03, 0x08, 0x00}, true, false},  // unknown version
      {{0x02, 0x00, 'A', 'X', 0x03, 0x08, 0x00}, true, false},  // other vendor
      {{0x02, 0x00, 'A', 'E', 0x00, 0x08, 0x00}, true, false},  // strength 0
      {{0x02, 0x00, 'A', 'E', 0x04, 0x08, 0x00}, true, false},  // strength 4
  };
  for (const Case& c : cases) {
    WinZipAesBlock b;
    ASSERT_EQ(decodewinzipaes(c.data, b), c.decodes) << tohex(c.data);
    // A refused block has no fields to compare, and the empty case has no byte 0 to read below.
    if (!c.decodes) continue;
    EXPECT_EQ(winzipaesusable(b), c.usable) << tohex(c.data);
    EXPECT_EQ(b.version, c.data[0]);
    EXPECT_EQ(b.strength, c.data[4]);
    EXPECT_EQ(b.method, c.data[5]);
  }
}

TEST(WinZipAesBlock, EncodesTheWholeBlock) {
  WinZipAesBlock b;
  b.version = AES_VERSION_AE1;
  b.strength = AES_STRENGTH_192;
  b.method = 8;
  unsigned char out[WINZIPAES_BLOCK_SIZE + 1] = {};
  ASSERT_EQ(encodewinzipaes(b, out), WINZIPAES_BLOCK_SIZE);
  // Multi-byte numbers are little-endian: id 0x9901, data size 7, version 1, the letters AE,
  // strength 2, method 8.
  EXPECT_EQ(tohex({out, WINZIPAES_BLOCK_SIZE}),
            "019907000100414502"
            "0800");
  WinZipAesBlock back;
  ASSERT_TRUE(decodewinzipaes({out + EXTRA_HEADER_SIZE, WINZIPAES_DATA_SIZE}, back));
  EXPECT_EQ(back.version, b.version);
  EXPECT_EQ(back.vendor, AES_VENDOR_ID);
  EXPECT_EQ(back.strength, b.strength);
  EXPECT_EQ(back.method, b.method);
}

TEST(AesEntry, SizesOfEachStrength) {
  EXPECT_EQ(aessaltsize(AES_STRENGTH_128), 8u);
  EXPECT_EQ(aessaltsize(AES_STRENGTH_192), 12u);
  EXPECT_EQ(aessaltsize(AES_STRENGTH_256), 16u);
  EXPECT_EQ(aeskeysize(AES_STRENGTH_256), 32u);
  EXPECT_EQ(aesoverhead(AES_STRENGTH_128), 20u);
  EXPECT_EQ(aessaltsize(0), 0u);
  EXPECT_EQ(aessaltsize(4), 0u);
  std::uint64_t n = 0;
  // 28 bytes are just the 16 of salt, 2 of verifier and 10 of code, so no data is left; with 27
  // the subtraction would go below zero.
  EXPECT_TRUE(aesdatasize(28, AES_STRENGTH_256, n));
  EXPECT_EQ(n, 0u);
  EXPECT_FALSE(aesdatasize(27, AES_STRENGTH_256, n));
  EXPECT_FALSE(aesdatasize(100, 5, n));
}

}  // namespace
