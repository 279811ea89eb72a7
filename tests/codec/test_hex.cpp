// Hexadecimal digits (the hex module): values, characters and the leading
// number of a text.
#include "codec/hex.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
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

// Eight digits appended as printf's "%08X" writes them.
TEST(HexDigits, EightDigitsAsPrintfWritesThem) {
  for (const uint32_t value : {0u, 0xAu, 0x0BCDEF01u, 0x80000000u, 0xFFFFFFFFu}) {
    char expected[16];
    std::snprintf(expected, sizeof expected, "%08X", value);
    std::string out = "x/";
    AppendHex8(out, value);
    EXPECT_EQ(out, std::string("x/") + expected) << value;
  }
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

// Every character's value and digit test, and the decoding of texts mixing
// digits, other characters and odd lengths, against the plain reading: two
// digits an octet, high first, anything else read as 0, an odd last digit
// dropped, at most the octets asked for.
TEST(HexDigits, EveryCharacterAndRandomTextsReadAsThePlainRule) {
  for (int c = 0; c < 256; ++c) {
    const char ch = static_cast<char>(c);
    SCOPED_TRACE(c);
    EXPECT_EQ(HexDigitValue(ch), HexDigitOrNone(ch) < 0 ? 0 : HexDigitOrNone(ch));
    EXPECT_EQ(IsHexText(std::string(3, ch)), IsHexDigit(ch));
    EXPECT_EQ(IsHexText("0a" + std::string(1, ch) + "F"), IsHexDigit(ch));
    // At every place of a text read eight characters at a time and then one by one.
    for (size_t at = 0; at < 17; ++at) {
      std::string text = "0123456789abcDEF7";
      text[at] = ch;
      EXPECT_EQ(IsHexText(text), IsHexDigit(ch)) << at;
    }
  }
  EXPECT_TRUE(IsHexText(""));
  std::mt19937 random(58);
  const std::string alphabet = "0123456789abcdefABCDEFgG \xff\x80:";
  for (int round = 0; round < 2000; ++round) {
    std::string text(random() % 40, '0');
    for (char& c : text) c = alphabet[random() % alphabet.size()];
    const size_t most = round % 3 == 0 ? random() % 25 : SIZE_MAX;
    std::vector<uint8_t> plain;
    bool allDigits = true;
    for (char c : text) allDigits = allDigits && HexDigitOrNone(c) >= 0;
    for (size_t i = 0; i + 1 < text.size() && plain.size() < most; i += 2) {
      const int high = HexDigitOrNone(text[i]), low = HexDigitOrNone(text[i + 1]);
      plain.push_back(static_cast<uint8_t>((high < 0 ? 0 : high) * 16 + (low < 0 ? 0 : low)));
    }
    SCOPED_TRACE(text);
    EXPECT_EQ(OctetsFromHex(text, most), plain);
    EXPECT_EQ(IsHexText(text), allDigits);
  }
}

}  // namespace
