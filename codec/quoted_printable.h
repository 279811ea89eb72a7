// Escaping with "=" and two hexadecimal digits, as the MMS header dump and the
// centre's mail headers write encoded words.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

// Every byte below 0x20 except ESC (0x1B), every "=" and every byte 0x80 and
// above becomes "=XX" (upper-case digits); the rest is kept. CR, LF and tab
// are escaped too; no soft line breaks.
std::string QuotedPrintableEscape(std::string_view text);
// In place in a buffer of size bytes (three times the text and one suffice).
// When the result does not fit, it is cut before the escape or character that
// would not fit, and false is returned.
[[nodiscard]] bool QuotedPrintableEscape(char* text, size_t size);

// Header texts with encoded words ("=?charset?Q?text?=" or "?B?"): the words
// decoded (Q: "_" is a blank, "=XX" an octet; B: base64), the blanks between
// two adjacent words dropped, the text around them kept. charset is the
// first word's; empty when the text holds no encoded word (text unchanged).
struct DecodedHeaderText {
  std::string charset;
  std::string text;
};
DecodedHeaderText DecodeEncodedWords(std::string_view text);
// The centre's reading of header values: the charset up to the next "?"
// (at most 100 characters), a letter other than B or Q read as Q and left in
// the word's text, the text running to the next "?" (a "=" after it taken
// too, the end of the value when there is none), the blanks between words
// kept, and each word's octets given to convert with its charset (nullptr:
// the octets as they are).
struct EncodedWordRules {
  bool otherLetterAsQ = false;
  bool textToNextQuestionMark = false;
  bool blanksBetweenKept = false;
  std::function<std::string(std::string_view charset, std::string_view octets)> convert;
};
DecodedHeaderText DecodeEncodedWords(std::string_view text, const EncodedWordRules& rules);
