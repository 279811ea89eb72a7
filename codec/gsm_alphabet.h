// The GSM 7-bit default alphabet and its extension table: conversions between
// UTF-8, Windows-1252 and GSM characters, septet packing as hexadecimal text,
// and the data coding scheme classes. Used by every link, the inbound path,
// the message logs and the accounting callbacks of the gateway and the centre.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "codec/ucs2.h"

// A GSM character is one byte holding a 7-bit code; 0x1B (ESC) followed by a
// second code selects the extension table and counts as two characters.
inline constexpr uint8_t kGSMEscape = 0x1B;
inline constexpr char kNoGSMCounterpart = '-';   // also the GSM code of "-"
inline constexpr size_t kSeptetWorkChars = 8192;  // unpacking work area
inline constexpr size_t kGSMLengthLimit = 16383;  // GSMLengthOfUTF8
inline constexpr size_t kUnicodeTestLimit = 16384;  // UTF8StringRequiresUnicodeEncoding (shared/encoding/unicode_check.h)

namespace gsm_tables {

// GSM code -> Unicode for the whole default alphabet; 0x1B is the escape.
inline constexpr std::array<char16_t, 128> kDefaultAlphabet = {
    u'@', 0xA3, u'$', 0xA5, 0xE8, 0xE9, 0xF9, 0xEC, 0xF2, 0xC7, u'\n', 0xD8, 0xF8, u'\r', 0xC5, 0xE5,
    0x394, u'_', 0x3A6, 0x393, 0x39B, 0x3A9, 0x3A0, 0x3A8, 0x3A3, 0x398, 0x39E, 0x1B, 0xC6, 0xE6, 0xDF, 0xC9,
    u' ', u'!', u'"', u'#', 0xA4, u'%', u'&', u'\'', u'(', u')', u'*', u'+', u',', u'-', u'.', u'/',
    u'0', u'1', u'2', u'3', u'4', u'5', u'6', u'7', u'8', u'9', u':', u';', u'<', u'=', u'>', u'?',
    0xA1, u'A', u'B', u'C', u'D', u'E', u'F', u'G', u'H', u'I', u'J', u'K', u'L', u'M', u'N', u'O',
    u'P', u'Q', u'R', u'S', u'T', u'U', u'V', u'W', u'X', u'Y', u'Z', 0xC4, 0xD6, 0xD1, 0xDC, 0xA7,
    0xBF, u'a', u'b', u'c', u'd', u'e', u'f', u'g', u'h', u'i', u'j', u'k', u'l', u'm', u'n', u'o',
    u'p', u'q', u'r', u's', u't', u'u', u'v', u'w', u'x', u'y', u'z', 0xE4, 0xF6, 0xF1, 0xFC, 0xE0,
};

// The extension characters the system knows: extension code and Windows-1252 byte.
struct GSMExtension {
  uint8_t code;
  uint8_t latin;
};
inline constexpr std::array<GSMExtension, 9> kExtensions = {{
    {0x14, '^'}, {0x28, '{'}, {0x29, '}'}, {0x2F, '\\'}, {0x3C, '['},
    {0x3D, '~'}, {0x3E, ']'}, {0x40, '|'}, {0x65, 0x80 /* euro sign */},
}};
// Windows-1252 bytes that also take the extension table (small tilde, broken bar).
inline constexpr std::array<GSMExtension, 2> kExtensionFolds = {{{0x3D, 0x98}, {0x40, 0xA6}}};

// Windows-1252 bytes outside the alphabet folded to a look-alike GSM character.
struct LatinFold {
  uint8_t gsm;
  std::string_view latin;
};
inline constexpr std::array<LatinFold, 32> kLatinFolds = {{
    {' ', "\xA0"},
    {0x09 /* C cedilla */, "\xE7"},
    {'"', "\x84\x93\x94\xAB\xBB"},
    {'\'', "\x60\x82\x8B\x91\x92\x9B\xB4"},
    {'.', "\x85\x95\xB7"},
    {'0', "\xBA"}, {'1', "\xB9"}, {'2', "\xB2"}, {'3', "\xB3"},
    {'A', "\xC0\xC1\xC2\xC3"}, {'D', "\xD0"}, {'E', "\xC8\xCA\xCB"}, {'I', "\xCC\xCD\xCE\xCF"},
    {'O', "\x8C\xD2\xD3\xD4\xD5"}, {'R', "\xAE"}, {'S', "\x8A"}, {'U', "\xD9\xDA\xDB"},
    {'Y', "\x9F\xDD"}, {'Z', "\x8E"},
    {'a', "\xAA\xE1\xE2\xE3"}, {'c', "\xA2\xA9"}, {'d', "\xF0"}, {'e', "\xEA\xEB"}, {'f', "\x83"},
    {'i', "\xED\xEE\xEF"}, {'o', "\x9C\xB0\xF3\xF4\xF5"}, {'s', "\x9A"}, {'t', "\x86"},
    {'u', "\xB5\xFA\xFB"}, {'x', "\xD7"}, {'y', "\xFD\xFF"}, {'z', "\x9E"},
}};

constexpr bool IsGreekCode(unsigned code) { return code == 0x10 || (code >= 0x12 && code <= 0x1A); }

constexpr std::array<uint8_t, 128> MakeGSMToLatin() {
  std::array<uint8_t, 128> t{};
  for (unsigned c = 0; c < 128; ++c)
    t[c] = (IsGreekCode(c) || c == kGSMEscape) ? static_cast<uint8_t>(kNoGSMCounterpart)
                                                : static_cast<uint8_t>(kDefaultAlphabet[c]);
  return t;
}

constexpr std::array<uint8_t, 128> MakeGSMEscapeToLatin() {
  std::array<uint8_t, 128> t{};
  for (auto& v : t) v = static_cast<uint8_t>(kNoGSMCounterpart);
  for (const auto& e : kExtensions) t[e.code] = e.latin;
  return t;
}

constexpr std::array<uint8_t, 256> MakeLatinToGSM() {
  std::array<uint8_t, 256> t{};
  for (auto& v : t) v = static_cast<uint8_t>(kNoGSMCounterpart);
  for (unsigned c = 0; c < 128; ++c)
    if (!IsGreekCode(c) && c != kGSMEscape) t[kDefaultAlphabet[c]] = static_cast<uint8_t>(c);
  for (const auto& f : kLatinFolds)
    for (char b : f.latin) t[static_cast<uint8_t>(b)] = f.gsm;
  for (const auto& e : kExtensions) t[e.latin] = kGSMEscape;
  for (const auto& e : kExtensionFolds) t[e.latin] = kGSMEscape;
  return t;
}

constexpr std::array<uint8_t, 256> MakeLatinToGSMEscape() {
  std::array<uint8_t, 256> t{};
  for (const auto& e : kExtensions) t[e.latin] = e.code;
  for (const auto& e : kExtensionFolds) t[e.latin] = e.code;
  return t;
}

// Greek capitals that look like Latin letters, folded before the GSM test.
struct GreekFold {
  char16_t greek;
  char latin;
};
inline constexpr std::array<GreekFold, 14> kGreekLookalikes = {{
    {0x391, 'A'}, {0x392, 'B'}, {0x395, 'E'}, {0x396, 'Z'}, {0x397, 'H'}, {0x399, 'I'}, {0x39A, 'K'},
    {0x39C, 'M'}, {0x39D, 'N'}, {0x39F, 'O'}, {0x3A1, 'P'}, {0x3A4, 'T'}, {0x3A5, 'Y'}, {0x3A7, 'X'},
}};

}  // namespace gsm_tables

// GSM code -> Windows-1252 byte; the ten Greek capitals and ESC give "-".
inline constexpr std::array<uint8_t, 128> GSMToLatinTable = gsm_tables::MakeGSMToLatin();
// Extension code -> Windows-1252 byte (the euro sign is 0x80); unknown codes give "-".
inline constexpr std::array<uint8_t, 128> GSMEscapeToLatinTable = gsm_tables::MakeGSMEscapeToLatin();
// Windows-1252 byte -> GSM code; 0x1B where LatinToGSMEscapeTable gives the second code.
inline constexpr std::array<uint8_t, 256> LatinToGSMTable = gsm_tables::MakeLatinToGSM();
inline constexpr std::array<uint8_t, 256> LatinToGSMEscapeTable = gsm_tables::MakeLatinToGSMEscape();

// ---- UTF-8 / Windows-1252 -> GSM ---------------------------------------------------------
// Converts at most kUCS2WorkValues values of the text. limit 0 means none; the
// limit is tested before each character, so an escape pair may end one past it.
// The buffer form never writes past out.size() (a pair that does not fit is
// left out whole) and returns the number of GSM characters written.
// replaced, when given, gets the number of characters written as "-" for
// want of a GSM counterpart (a "-" of the text is no replacement).
size_t UTF8ToGSM(std::string_view text, std::span<char> out, size_t limit = 0);
// Where the centre's converters differ: no euro sign in the GSM alphabet (a
// text with it goes as UCS-2), an extension code without a character of its
// own read as "-", and texts converted whole however long.
struct GSMRules {
  bool euro = true;
  bool unknownExtensionAsDash = false;
  size_t maxValues = kUCS2WorkValues;
};
inline constexpr GSMRules kCentreGSM{false, true, SIZE_MAX};
size_t UTF8ToGSM(std::string_view text, std::span<char> out, size_t limit, const GSMRules& rules);
std::string UTF8ToGSM(std::string_view text, const GSMRules& rules);
std::string UTF8ToGSM(std::string_view text, size_t limit = 0, size_t* replaced = nullptr);
// The trace line of a link that sent text with characters replaced.
std::string ReplacedGSMTraceText(size_t replaced);
// Number of GSM characters the text needs (escape pairs count two).
size_t GSMLengthOfUTF8(std::string_view text);
// The same for Windows-1252 text, byte by byte.
size_t Latin1ToGSM(std::string_view text, std::span<char> out, size_t limit = 0);
std::string Latin1ToGSM(std::string_view text, size_t limit = 0);

// ---- GSM -> UTF-8 / Windows-1252 ---------------------------------------------------------
// Bytes with the top bit set are skipped; an escape that ends the input, or is
// followed by such a byte, gives "-".
std::string GSMToUTF8(std::string_view gsm);
std::string GSMToUTF8(std::string_view gsm, const GSMRules& rules);
std::string GSMToLatin1(std::string_view gsm);

// ---- Septets as hexadecimal text ----------------------------------------------------------
// phase: octets of user data header before the text (length octet included), mod 7.
std::string PackGSM7Hex(std::string_view gsm, unsigned phase);
// Reads up to two hexadecimal digits at the cursor (either case) and moves the
// cursor past them; stops at the end or at a character that is not a digit.
uint8_t ReadHexByte(std::string_view& cursor);
// Unpacks septets until the digits end or maxCount characters are made. A
// last 0 character that ends exactly on a septet boundary is padding and is dropped.
std::string UnpackGSM7Hex(std::string_view hex, unsigned phase, size_t maxCount = kSeptetWorkChars);
// Buffer form: writes at most out.size() - 1 characters and a NUL; returns the count.
size_t UnpackGSM7Hex(std::string_view hex, std::span<char> out, unsigned phase);
std::string UnpackGSM7HexToLatin1(std::string_view hex, unsigned phase);
std::string UnpackGSM7HexToUTF8(std::string_view hex, unsigned phase);

// UCS-2 written as hexadecimal text (groups of four digits) to UTF-8. Reading
// stops where a group would begin on a non-digit, and at a 0 value.
std::string UCS2HexToUTF8(std::string_view hex);

// ---- Tests on texts and coding schemes -------------------------------------------------------
bool HasEightBitChars(std::string_view text);
// Replaces the Greek capitals that look like Latin letters (Alpha -> "A", ...),
// so that they do not force a Unicode message. Only those two-byte forms are
// rewritten; every other byte stays as it was.
std::string FoldGreekCapitals(std::string_view text);
// In place in a NUL-terminated text inside an area of size bytes.
void FoldGreekCapitals(char* text, size_t size);

bool IsGSM7BitDCS(uint8_t dcs);
bool IsUCS2DCS(uint8_t dcs);
