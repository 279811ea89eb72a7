// The centre's character-set conversions at its edges: character entities
// of XML and HTML, ISO-2022-JP mail turned into Shift_JIS, texts in a named
// character set and header values with encoded words turned into UTF-8. The
// GSM and UCS-2 converters are the codec's with the centre's rules
// (kCentreGSM, kCentreUCS2). Used by the delivery engine, the mail gateway,
// the web front end and the service-provider interfaces.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// "&#233;", "&#xE9;" and the names quot, amp, apos, lt, gt, nbsp and shy
// (without regard to case), each only when it ends with ";", replaced by
// the UTF-8 form of its character. A value of 0, a surrogate or one above
// U+10FFFF stays as written.
void DecodeHTMLEntities(std::string& text);

// "&", "<" and ">" as "&amp;", "&lt;" and "&gt;" while the text (and its NUL)
// still fits in size bytes; otherwise that character becomes "-". Each
// replacement writes the text before and after it, and the rest after it,
// to the console.
void EscapeXML(std::string& text, size_t size);

// Drops the ISO-2022-JP escapes ESC "(B", ESC "(J", ESC "$@" and ESC "$B"
// and writes the JIS X 0208 pairs between them in Shift_JIS; true when an
// escape was found (the text is then replaced).
bool ConvertJISToShiftJIS(std::string& text);

// The text from the named character set to UTF-8, cut on a character to
// fit size bytes with its NUL. ISO-2022-JP with escapes becomes Shift_JIS
// first and charset is then "shift-jis". False, text unchanged, for an
// empty text, "utf-8", an empty or unknown name.
bool ConvertCharsetToUTF8(std::string& charset, std::string& text, size_t size);

// A header value to UTF-8 (cut on a character to fit size bytes with its
// NUL): ISO-2022-JP escapes make the whole value Shift_JIS; otherwise each
// encoded word is decoded and converted from its character set, unknown
// sets left as their octets.
void DecodeHeaderToUTF8(std::string& value, size_t size);

// The UTF-8 text cut at most at size - 1 bytes, never inside a character.
void CutUTF8(std::string& text, size_t size);
