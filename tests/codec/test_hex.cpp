// Hexadecimal digits (the hex module): values, characters and the leading
// number of a text.
#include "codec/hex.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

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

// Every octet as two upper-case digits, high nibble first, as printf writes
// it, and back again; nothing for no octets.
TEST(HexDigits, UpperHexOfEveryOctetAndBack) {
  std::vector<uint8_t> octets(256);
  std::string expected;
  for (unsigned v = 0; v < 256; ++v) {
    octets[v] = static_cast<uint8_t>(v);
    char two[3];
    std::snprintf(two, sizeof two, "%02X", v);
    expected += two;
  }
  EXPECT_EQ(UpperHex(octets), expected);
  EXPECT_EQ(OctetsFromHex(UpperHex(octets)), octets);
  EXPECT_EQ(UpperHex(std::string_view("\x0A\xF0", 2)), "0AF0");
  EXPECT_EQ(UpperHex(std::span<const uint8_t>()), "");
}

}  // namespace
