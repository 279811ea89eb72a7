// Escaping with "=" and two hexadecimal digits, as the MMS header dump and the
// centre's mail headers write encoded words.
#pragma once

#include <cstddef>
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
