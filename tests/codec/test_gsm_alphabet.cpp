// Tests of the GSM 7-bit alphabet conversions, septet packing and coding
// scheme classes (the gsm_alphabet module).
#include "codec/gsm_alphabet.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Each int becomes one byte, so values 0x80 and above stay single bytes rather than UTF-8.
std::string Bytes(std::initializer_list<int> values) {
  std::string s;
  for (int v : values) s.push_back(static_cast<char>(v));
  return s;
}

TEST(UTF8ToGSM, ConvertsCharactersOfTheAlphabetExtensionAndFolds) {
  struct Case {
    const char* name;
    std::string utf8;
    std::string gsm;
    // Defaults to 0 so most cases need not list it.
    size_t replaced = 0;  // characters written as "-" for want of a counterpart
  };
  const std::vector<Case> cases = {
      {"brackets take escape pairs", "Hello [x]", "Hello " + Bytes({0x1B, 0x3C}) + "x" + Bytes({0x1B, 0x3E})},
      {"euro sign", "\xE2\x82\xAC", Bytes({0x1B, 0x65})},
      {"all escape characters", "^{}\\[~]|", Bytes({0x1B, 0x14, 0x1B, 0x28, 0x1B, 0x29, 0x1B, 0x2F, 0x1B, 0x3C,
                                                   0x1B, 0x3D, 0x1B, 0x3E, 0x1B, 0x40})},
      {"U+2019 is not folded", "\xE2\x80\x99", "-", 1},
      {"stray Windows-1252 quote byte is folded", "\x92", "'"},
      {"U+0092 takes its Windows-1252 meaning", "\xC2\x92", "'"},
      {"U+0080 is the euro", "\xC2\x80", Bytes({0x1B, 0x65})},
      {"e acute and a grave stay", "\xC3\xA9\xC3\xA0", Bytes({0x05, 0x7F})},
      {"a acute folds to a", "\xC3\xA1", "a"},
      {"c cedilla becomes C cedilla", "\xC3\xA7", Bytes({0x09})},
      {"tab", "\t", "-", 1},
      {"line ends stay", "a\r\nb", "a\r\nb"},
      {"at, dollar, underscore", "@$_", Bytes({0x00, 0x02, 0x11})},
      {"Greek capitals", "\xCE\x94\xCE\xA6\xCE\x93\xCE\x9B\xCE\xA9\xCE\xA0\xCE\xA8\xCE\xA3\xCE\x98\xCE\x9E",
       Bytes({0x10, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19, 0x1A})},
      {"Greek Alpha has no code", "\xCE\x91", "-", 1},
      {"Cyrillic", "\xD0\x96", "-", 1},
      {"character beyond U+FFFF is one dash", "\xF0\x9F\x98\x80", "-", 1},
      {"form cut short", "a\xE2\x82", "a-", 1},
      {"NUL value", std::string("a\0b", 3), "a-b", 1},
      {"a dash is no replacement", "a-b", "a-b"},
  };
  for (const auto& c : cases) {
    // Preset to 99 so a conversion that never writes the count fails the check.
    size_t replaced = 99;
    EXPECT_EQ(UTF8ToGSM(c.utf8, 0, &replaced), c.gsm) << c.name;
    EXPECT_EQ(replaced, c.replaced) << c.name;
    // The length must count each escape pair as two, matching the converted size.
    EXPECT_EQ(GSMLengthOfUTF8(c.utf8), c.gsm.size()) << c.name;
  }
  // "Hello " and "x" are seven septets, and each bracket adds a pair: 7 + 2 + 2 = 11.
  EXPECT_EQ(GSMLengthOfUTF8("Hello [x]"), 11u);
}

TEST(UTF8ToGSM, LimitIsTestedBeforeEachCharacterAndAreaIsNeverOverrun) {
  // With limit 3, "Hello" stops after three characters.
  EXPECT_EQ(UTF8ToGSM("Hello", 3), "Hel");
  // The pair starts below the limit and ends one past it.
  EXPECT_EQ(UTF8ToGSM("ab\xE2\x82\xAC" "c", 3), "ab" + Bytes({0x1B, 0x65}));

  // Prefilled with 'Z' to prove nothing is written past what the call reports.
  std::vector<char> area(3, 'Z');
  EXPECT_EQ(UTF8ToGSM("ab\xE2\x82\xAC", std::span<char>(area)), 2u);  // the pair does not fit whole
  EXPECT_EQ(std::string(area.data(), 2), "ab");
  EXPECT_EQ(area[2], 'Z');
  std::vector<char> small(4);
  // With a four-character area six characters give four, and an empty area gives none.
  EXPECT_EQ(UTF8ToGSM("abcdef", std::span<char>(small), 0), 4u);
  EXPECT_EQ(UTF8ToGSM("abcdef", std::span<char>(), 0), 0u);
}

TEST(UTF8ToGSM, WorkAreaOfEightThousandValues) {
  // 9000 input characters are cut to kUCS2WorkValues; with '[' each kept character writes a pair,
  // so the length doubles.
  EXPECT_EQ(UTF8ToGSM(std::string(9000, 'a')).size(), kUCS2WorkValues);
  EXPECT_EQ(GSMLengthOfUTF8(std::string(9000, '[')), 2 * kUCS2WorkValues);
}

TEST(Latin1ToGSM, FoldsWindows1252Bytes) {
  struct Case {
    int latin;
    std::string gsm;
  };
  const std::vector<Case> cases = {
      {0x80, Bytes({0x1B, 0x65})}, {0x98, Bytes({0x1B, 0x3D})}, {0xA6, Bytes({0x1B, 0x40})},
      {0xA0, " "},  {0x84, "\""}, {0x60, "'"},  {0x92, "'"},  {0x85, "."},  {0xBA, "0"},  {0xB9, "1"},
      {0xC3, "A"},  {0xD0, "D"},  {0xCB, "E"},  {0xCF, "I"},  {0x8C, "O"},  {0xAE, "R"},  {0x8A, "S"},
      {0xDB, "U"},  {0x9F, "Y"},  {0x8E, "Z"},  {0xAA, "a"},  {0xA9, "c"},  {0xF0, "d"},  {0xEB, "e"},
      {0x83, "f"},  {0xEF, "i"},  {0xB0, "o"},  {0x9A, "s"},  {0x86, "t"},  {0xB5, "u"},  {0xD7, "x"},
      {0xFF, "y"},  {0x9E, "z"},  {0xE7, Bytes({0x09})}, {0xA3, Bytes({0x01})}, {0xA7, Bytes({0x5F})},
      {0xBF, Bytes({0x60})}, {0xDF, Bytes({0x1E})}, {0xC9, Bytes({0x1F})}, {0xA4, Bytes({0x24})},
  };
  // Each single Windows-1252 byte is converted alone.
  for (const auto& c : cases) EXPECT_EQ(Latin1ToGSM(Bytes({c.latin})), c.gsm) << std::hex << c.latin;

  // Everything the fold table leaves out becomes "-".
  const std::vector<int> dashes = {0x00, 0x09, 0x1F, 0x7F, 0x81, 0x87, 0x88, 0x89, 0x8D, 0x8F, 0x90, 0x96, 0x97,
                                   0x99, 0x9D, 0xA8, 0xAC, 0xAD, 0xAF, 0xB1, 0xB6, 0xB8, 0xBC, 0xBD, 0xBE,
                                   0xDE, 0xF7, 0xFE};
  for (int b : dashes) EXPECT_EQ(LatinToGSMTable[b], '-') << std::hex << b;
  // The Greek codes and ESC are reached from no Windows-1252 byte except through the escape tables.
  for (int b = 0; b < 256; ++b) {
    // Every table entry must be a 7-bit code.
    const uint8_t code = LatinToGSMTable[b];
    EXPECT_TRUE(code < 0x80) << b;
    // ESC in the main table is allowed only when the escape table gives the second code.
    if (code == 0x1B) {
      EXPECT_NE(LatinToGSMEscapeTable[b], 0) << b;
    }
    // The Greek codes 0x10 and 0x12 to 0x1A must be reached from no byte.
    EXPECT_FALSE(code == 0x10 || (code >= 0x12 && code <= 0x1A)) << b;
  }
  // The limit cuts the output to two characters.
  EXPECT_EQ(Latin1ToGSM("abcdef", 2), "ab");
}

TEST(GSMToUTF8, ReadsTheAlphabetBack) {
  EXPECT_EQ(GSMToUTF8(Bytes({0x1B, 0x65})), "\xE2\x82\xAC");
  EXPECT_EQ(GSMToUTF8(Bytes({0x10, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19, 0x1A})),
            "\xCE\x94\xCE\xA6\xCE\x93\xCE\x9B\xCE\xA9\xCE\xA0\xCE\xA8\xCE\xA3\xCE\x98\xCE\x9E");
  EXPECT_EQ(GSMToUTF8(Bytes({0x00, 0x01, 0x7F, 0x24})), "@\xC2\xA3\xC3\xA0\xC2\xA4");
  EXPECT_EQ(GSMToUTF8(Bytes({0x1B, 0x41})), "A");             // not in the extension table: main table
  EXPECT_EQ(GSMToUTF8(Bytes({0x1B, 0x10})), "\xCE\x94");      // ... Greek written as alone
  EXPECT_EQ(GSMToUTF8("a" + Bytes({0x1B})), "a-");            // escape at the end
  EXPECT_EQ(GSMToUTF8(Bytes({0x41, 0xC1, 0x42})), "AB");      // top bit set: skipped
  EXPECT_EQ(GSMToUTF8(Bytes({0x1B, 0x80, 0x41})), "-A");

  // Every code of the alphabet and the extension table survives the round trip.
  for (int code = 0; code < 128; ++code) {
    // A lone ESC has no character of its own, so it is left out of the round trip.
    if (code == 0x1B) continue;
    EXPECT_EQ(UTF8ToGSM(GSMToUTF8(Bytes({code}))), Bytes({code})) << code;
  }
  for (const auto& e : gsm_tables::kExtensions)
    EXPECT_EQ(UTF8ToGSM(GSMToUTF8(Bytes({0x1B, e.code}))), Bytes({0x1B, e.code})) << int{e.code};
}

TEST(GSMToLatin1, GreekAndUnknownEscapes) {
  // Here Greek 0x10 has no Latin-1 counterpart and becomes "-".
  EXPECT_EQ(GSMToLatin1(Bytes({0x1B, 0x65, 0x1B, 0x3C, 0x10, 0x05})), Bytes({0x80, '[', '-', 0xE9}));
  EXPECT_EQ(GSMToLatin1(Bytes({0x1B, 0x0A, 0x1B})), "\n-");  // page break: main table; last escape "-"
  for (int code = 0; code < 128; ++code) {
    const uint8_t latin = GSMToLatinTable[code];
    // Codes written as "-" cannot round-trip and are skipped, except 0x2D, which must still come
    // back as itself.
    if (latin == '-' && code != 0x2D) continue;
    EXPECT_EQ(Latin1ToGSM(GSMToLatin1(Bytes({code}))), Bytes({code})) << code;
  }
}

TEST(PackGSM7Hex, VectorsAtEachPhase) {
  struct Case {
    std::string gsm;
    unsigned phase;
    std::string hex;
  };
  const std::vector<Case> cases = {
      {"1234567", 0, "31D98C56B3DD00"},
      {"12345678", 0, "31D98C56B3DD70"},
      {"A", 6, "82"},
      {"A", 1, "4010"},
      {"A", 0, "41"},
      {"hellohello", 0, "E8329BFD4697D9EC37"},
      {"A", 13, "82"},  // phase taken modulo 7
      {"", 3, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PackGSM7Hex(c.gsm, c.phase), c.hex) << c.gsm << " phase " << c.phase;
    // Unpacking is checked only for non-empty text; the empty case checks packing alone.
    if (!c.gsm.empty()) {
      EXPECT_EQ(UnpackGSM7Hex(c.hex, c.phase), c.gsm) << c.hex;
    }
  }
  // Octet count is ceil((fill + 7 n) / 8) at every phase.
  for (unsigned phase = 0; phase < 7; ++phase)
    for (size_t n = 1; n < 30; ++n) {
      // Fill bits before the first septet: phase 0 gives 0, phase 6 gives 1, phase 1 gives 6. For
      // example phase 6, n = 1: (1 + 7 + 7) / 8 = 1 octet, two digits, as "82"; phase 1: (6 + 7 +
      // 7) / 8 = 2 octets, as "4010".
      const unsigned fill = (7 - phase) % 7;
      EXPECT_EQ(PackGSM7Hex(std::string(n, 'x'), phase).size(), 2 * ((fill + 7 * n + 7) / 8)) << phase << " " << n;
    }
}

TEST(UnpackGSM7Hex, PaddingFillBitsAndBounds) {
  EXPECT_EQ(UnpackGSM7Hex("31D98C56B3DD00", 0), "1234567");   // 7 zero bits are padding
  EXPECT_EQ(UnpackGSM7Hex("31d98c56b3dd70", 0), "12345678");  // lower case digits
  // A whole zero octet holds a septet, so it reads as one NUL character, not padding.
  EXPECT_EQ(UnpackGSM7Hex("00", 0), std::string(1, '\0'));   // one octet: a real "@"
  // The third argument stops decoding after three characters.
  EXPECT_EQ(UnpackGSM7Hex("31D98C56B3DD70", 0, 3), "123");
  EXPECT_EQ(UnpackGSM7Hex("31D9\r\n8C", 0), "12");            // stops where the digits end
  EXPECT_EQ(UnpackGSM7Hex("", 0), "");

  // Text with every code at every phase comes back whole.
  std::string all;
  for (int c = 0; c < 128; ++c) all.push_back(static_cast<char>(c));
  // All 128 codes at each phase catch any shift error at septet borders.
  for (unsigned phase = 0; phase < 7; ++phase) EXPECT_EQ(UnpackGSM7Hex(PackGSM7Hex(all, phase), phase), all);

  char area[4];
  // Three characters and a terminating NUL fill the four-character area, which EXPECT_STREQ relies
  // on.
  EXPECT_EQ(UnpackGSM7Hex("31D98C56B3DD70", std::span<char>(area), 0), 3u);
  EXPECT_STREQ(area, "123");

  EXPECT_EQ(UnpackGSM7HexToUTF8(PackGSM7Hex(UTF8ToGSM("Price: 5\xE2\x82\xAC [x]"), 3), 3), "Price: 5\xE2\x82\xAC [x]");
  // Greek Delta has no Latin-1 counterpart, so the Latin-1 reading gives "-".
  EXPECT_EQ(UnpackGSM7HexToLatin1(PackGSM7Hex(UTF8ToGSM("\xE2\x82\xAC\xCE\x94"), 0), 0), "\x80-");
}

TEST(UCS2HexToUTF8, GroupsOfFourDigits) {
  EXPECT_EQ(UCS2HexToUTF8("00480069"), "Hi");
  // Reading stops at the space, so only the first group is read.
  EXPECT_EQ(UCS2HexToUTF8("0048 0069"), "H");
  EXPECT_EQ(UCS2HexToUTF8("20ac"), "\xE2\x82\xAC");
  EXPECT_EQ(UCS2HexToUTF8("D83DDE00"), "\xF0\x9F\x98\x80");  // surrogate pair
  EXPECT_EQ(UCS2HexToUTF8("004800410"), "HA");               // last group "0" is a 0 value
  EXPECT_EQ(UCS2HexToUTF8("00480401"), "H\xD0\x81");
  EXPECT_EQ(UCS2HexToUTF8("0048041"), "HA");                 // a short last group holds its digits
  EXPECT_EQ(UCS2HexToUTF8(""), "");
}

TEST(DataCodingScheme, ClassesOfTheTable) {
  for (int dcs : {0x00, 0x0C, 0x11, 0x3C, 0xC0, 0xD8, 0xDF, 0xF0, 0xF1, 0xF8, 0xFB}) EXPECT_TRUE(IsGSM7BitDCS(dcs)) << dcs;
  for (int dcs : {0x04, 0x08, 0x40, 0x48, 0x80, 0xBF, 0xE0, 0xF4, 0xF7, 0xFC, 0xFF}) EXPECT_FALSE(IsGSM7BitDCS(dcs)) << dcs;
  for (int dcs : {0x08, 0x18, 0x38, 0x48, 0xE0, 0xEF}) EXPECT_TRUE(IsUCS2DCS(dcs)) << dcs;
  for (int dcs : {0x00, 0x04, 0x0C, 0x49, 0x58, 0xC8, 0xF0, 0xFC}) EXPECT_FALSE(IsUCS2DCS(dcs)) << dcs;
  // No value is in both classes.
  for (int dcs = 0; dcs < 256; ++dcs) EXPECT_FALSE(IsGSM7BitDCS(dcs) && IsUCS2DCS(dcs)) << dcs;
}

TEST(HasEightBitChars, AnyHighByte) {
  // Only bytes of 0x80 and above count, so "~" does not.
  EXPECT_FALSE(HasEightBitChars("plain ASCII ~"));
  EXPECT_TRUE(HasEightBitChars("caf\xC3\xA9"));
  // Empty text has no high byte.
  EXPECT_FALSE(HasEightBitChars(""));
}

}  // namespace
