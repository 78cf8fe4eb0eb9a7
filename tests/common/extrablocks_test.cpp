#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <string>

#include "common/extrablocks.h"

namespace {

std::span<const unsigned char> bytes(const std::string& s) {
  return {reinterpret_cast<const unsigned char*>(s.data()), s.size()};
}

// Block data built with explicit lengths: zero bytes stay in.
const std::string MTIME_ONLY("\x01\x10\x00\x00\x00", 5);
const std::string ALL_THREE("\x07\x10\x00\x00\x00\x20\x00\x00\x00\xFF\xFF\xFF\xFF", 13);
const std::string FLAGS_WITHOUT_TIMES("\x07", 1);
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
  EXPECT_FALSE(decodeuniversaltime({}, false, ut));
}

TEST(UnixBlocks, OwnerAndOldUnixNeedTheirLengths) {
  std::uint16_t uid = 0, gid = 0;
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
  const std::string withids("\x01\x00\x00\x00\x02\x00\x00\x00\x05\x00\x06\x00", 12);
  ASSERT_TRUE(decodeoldunix(bytes(withids), b));
  EXPECT_TRUE(b.haveids);
  EXPECT_EQ(b.uid, 5);
  EXPECT_EQ(b.gid, 6);
}

}  // namespace
