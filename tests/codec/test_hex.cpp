// Hexadecimal digits (the hex module): values, characters and the leading
// number of a text.
#include "codec/hex.h"

#include <gtest/gtest.h>

namespace {

TEST(HexDigits, ValuesAndChars) {
  EXPECT_EQ(HexDigitValue('0'), 0);
  EXPECT_EQ(HexDigitValue('9'), 9);
  EXPECT_EQ(HexDigitValue('a'), 10);
  EXPECT_EQ(HexDigitValue('F'), 15);
  EXPECT_EQ(HexDigitValue('g'), 0);
  EXPECT_EQ(HexDigitValue(' '), 0);
  EXPECT_EQ(HexDigitChar(0), '0');
  EXPECT_EQ(HexDigitChar(10), 'A');
  EXPECT_EQ(HexDigitChar(15), 'F');
  EXPECT_EQ(HexDigitChar(16), '0');
  EXPECT_EQ(HexToInt("1aF;x"), 0x1AFu);
  EXPECT_EQ(HexToInt("zz"), 0u);
  EXPECT_EQ(HexToInt("DEADBEEF"), 0xDEADBEEFu);
}

}  // namespace
