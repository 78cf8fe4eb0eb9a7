// Code page 850 and ISO 8859-1, both ways.
#include <gtest/gtest.h>

#include "common/codepage.h"

TEST(CodePage, BothDirections) {
  const struct {
    unsigned char iso;
    unsigned char dos;
  } pairs[] = {{'A', 'A'}, {0x00, 0x00}, {0x7F, 0x7F}, {0xC7, 0x80}, {0xFC, 0x81}, {0xE9, 0x82}, {0xA0, 0xFF}};
  for (const auto& p : pairs) {
    EXPECT_EQ(isotocp850(p.iso), p.dos) << int(p.iso);
    EXPECT_EQ(cp850toiso(p.dos), p.iso) << int(p.dos);
  }
  // Windows code page 1252's range goes to its nearest MS-DOS forms, and
  // line drawing to plain signs, so neither comes back.
  EXPECT_EQ(isotocp850(0x80), 0x3F);
  EXPECT_EQ(isotocp850(0x9F), 0x59);
  EXPECT_EQ(cp850toiso(0xC4), 0x2D);
  EXPECT_EQ(cp850toiso(0xDB), 0xA6);
}
