// Tests of the UTF-8 <-> UCS-2 conversions under the GSM and code-page
// routines (the ucs2 module), checked against Python's UTF-16 codec.
#include "codec/ucs2.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codec/hex.h"
#include "tests/test_support/python_peer_util.h"

namespace {

// High octet first, the utf-16-be order, so the result can be compared with Python's hex output of
// that encoding.
std::string UnitsToHexBE(std::u16string_view units) {
  std::string bytes;
  for (char16_t u : units) {
    bytes.push_back(static_cast<char>(u >> 8));
    bytes.push_back(static_cast<char>(u & 0xFF));
  }
  return ToHex(bytes);
}

// Several samples lie beyond the basic plane, so surrogate pairs are checked in both directions,
// next to two- and three-byte forms.
const std::vector<std::string> kSamples = {
    "plain ASCII",
    "caf\xC3\xA9 \xC3\x86\xC3\x98\xC3\x85 \xC2\xA3 \xE2\x82\xAC",
    "\xCE\x94\xCE\xB5\xCE\xBB\xCF\x84\xCE\xB1",
    "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E \xED\x95\x9C\xEA\xB5\xAD\xEC\x96\xB4",
    "\xD8\xA7\xD9\x84\xD8\xB9\xD8\xB1\xD8\xA8\xD9\x8A\xD8\xA9 \xD9\xA3\xD9\xA4",
    "smile \xF0\x9F\x98\x80 and \xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD",
    "\xF0\x9D\x84\x9E music, \xF4\x8F\xBF\xBF last",
    "\xEF\xBF\xBD\xEF\xBB\xBF",
};

TEST(UCS2, AgreesWithPythonUTF16BothWays) {
  std::vector<std::string> args;
  for (const auto& s : kSamples) args.push_back(ToHex(s));
  const auto expected = RunPython(
      "import sys\n"
      "for a in sys.argv[1:]: print(bytes.fromhex(a).decode(\"utf-8\").encode(\"utf-16-be\").hex())",
      args);
  // The message tells a missing or failed python3 apart from a wrong answer.
  ASSERT_EQ(expected.size(), kSamples.size()) << "python3 did not answer";
  for (size_t i = 0; i < kSamples.size(); ++i) {
    const std::u16string units = UTF8ToUCS2(kSamples[i]);
    EXPECT_EQ(UnitsToHexBE(units), expected[i]) << kSamples[i];
    EXPECT_EQ(UCS2ToUTF8(units), kSamples[i]);
  }
}

TEST(UCS2, LenientReadingOfMalformedUTF8) {
  struct Case {
    const char* name;
    std::string utf8;
    std::u16string units;
  };
  // The reader does not reject input; it maps bad input to values. A stray continuation byte
  // stands for its own value. A decoded zero or an out-of-range value becomes '-'. For example,
  // "\xC3" "A" takes 0x03 from the lead and 0x01 from 'A' (0x41 & 0x3F), giving (3 << 6) | 1 =
  // 0xC1. The literal is split so \xC3 does not absorb the A.
  const std::vector<Case> cases = {
      {"stray continuation byte stands for itself", "a\x80\xBF", u"a\u0080\u00BF"},
      {"a Latin-1 e acute reads as a lead byte", "\xE9t\xE9", u"\x9D29"},
      {"form cut short by the end", "ab\xE2\x82", u"ab-"},
      {"NUL value becomes dash", std::string("a\0b", 3), u"a-b"},
      {"overlong NUL", "\xC0\x80", u"-"},
      {"continuation bytes not checked", "\xC3" "A", u"\u00C1"},
      {"six-byte form beyond U+10FFFF", "\xFD\xBF\xBF\xBF\xBF\xBF", u"-"},
      {"five-byte form of a small value", "\xF8\x80\x80\x81\x81", u"A"},
      {"surrogates in three-byte forms join", "\xED\xA0\xBD\xED\xB8\x80", u"\xD83D\xDE00"},
  };
  for (const auto& c : cases) EXPECT_EQ(UTF8ToUCS2(c.utf8), c.units) << c.name;
}

TEST(UCS2, SurrogatePairsAndSplitHalves) {
  EXPECT_EQ(UTF8ToUCS2("\xF0\x9F\x98\x80"), u"\xD83D\xDE00");
  EXPECT_EQ(UCS2ToUTF8(u"\xD83D\xDE00"), "\xF0\x9F\x98\x80");
  // A pair split across two message segments: each half alone keeps its
  // bits, and the joined texts read back as the character.
  const std::string first = UCS2ToUTF8(u"a\xD83D");
  const std::string second = UCS2ToUTF8(u"\xDE00" u"b");
  EXPECT_EQ(first, "a\xED\xA0\xBD");
  EXPECT_EQ(UCS2ToUTF8(UTF8ToUCS2(first + second)), "a\xF0\x9F\x98\x80" "b");
  EXPECT_EQ(UCS2ToUTF8(u"ab\0cd"), "ab");  // a 0 value ends the text
}

TEST(UCS2, CallerAreasAreNeverOverrun) {
  // The 'Z' fill shows any write beyond the terminator.
  std::vector<char16_t> area(3, u'Z');
  // Room for two values and the 0: "a" fits, the pair would need two more.
  EXPECT_EQ(UTF8ToUCS2("a\xF0\x9F\x98\x80", std::span<char16_t>(area)), 1u);
  EXPECT_EQ(area[0], u'a');
  EXPECT_EQ(area[1], 0);
  EXPECT_EQ(area[2], u'Z');
  EXPECT_EQ(UTF8ToUCS2("abc", std::span<char16_t>()), 0u);
  // Without a caller area, the output is cut at kUCS2WorkValues, however long the input.
  EXPECT_EQ(UTF8ToUCS2(std::string(9000, 'x')).size(), kUCS2WorkValues);

  std::vector<char> out(10, 'Z');
  // Stops while 8 bytes of room are left.
  EXPECT_EQ(UCS2ToUTF8(u"abcdefghij", std::span<char>(out)), 3u);
  EXPECT_STREQ(out.data(), "abc");
  std::vector<char> tiny(5, 'Z');
  // With 5 bytes nothing fits, but the terminator is still written at [0].
  EXPECT_EQ(UCS2ToUTF8(u"abc", std::span<char>(tiny)), 0u);
  EXPECT_EQ(tiny[0], '\0');
  std::vector<char> twelve(12, 'Z');
  // With 12 bytes, the first character takes 4 and leaves 8, enough for the second, so 8 bytes are
  // written. With 11, only 7 are left after the first character, so it stops at 4.
  EXPECT_EQ(UCS2ToUTF8(u"\xD83D\xDE00\xD83D\xDE00", std::span<char>(twelve)), 8u);
  std::vector<char> eleven(11, 'Z');
  EXPECT_EQ(UCS2ToUTF8(u"\xD83D\xDE00\xD83D\xDE00", std::span<char>(eleven)), 4u);  // the second needs 8 left
}

TEST(UCS2, AgainstUTF16BigEndianBothWays) {
  const std::vector<std::string> texts = {"", "abc", "caf\xC3\xA9", "\xD0\x9F\xD1\x80\xD0\xB8", "\xE2\x82\xAC 5",
                                          "\xF0\x9F\x98\x80 smile", "\xE4\xB8\xAD\xE6\x96\x87"};
  std::vector<std::string> utf8Hex, ucs2Hex;
  for (const std::string& t : texts) {
    utf8Hex.push_back(UpperHex(t));
    std::string octets;
    for (char16_t v : UTF8ToUCS2(t)) {
      octets.push_back(static_cast<char>(v >> 8));
      octets.push_back(static_cast<char>(v & 0xFF));
    }
    ucs2Hex.push_back(UpperHex(octets));
  }
  // The script maps "-" back to an empty string. The upper-case hex matches UpperHex, so the
  // strings can be compared directly.
  const std::vector<std::string> python = RunPython(
      "import sys, codecs\nfor a in sys.argv[1:]:\n    a = \"\" if a == \"-\" else a\n"
      "    print(codecs.encode(bytes.fromhex(a).decode(\"utf-8\"), \"utf-16-be\").hex().upper())",
      utf8Hex);
  ASSERT_EQ(python.size(), texts.size());
  for (size_t i = 0; i < texts.size(); ++i) {
    EXPECT_EQ(ucs2Hex[i], python[i]) << texts[i];
    std::vector<uint8_t> octets = OctetsFromHex(python[i]);
    std::u16string values;
    // The Python octets are read back high octet first into values, and converting them must give
    // back the original UTF-8.
    for (size_t k = 0; k + 1 < octets.size(); k += 2) values.push_back(static_cast<char16_t>(octets[k] << 8 | octets[k + 1]));
    EXPECT_EQ(UCS2ToUTF8(values), texts[i]);
  }
}


}  // namespace
