// UTF-8 <-> UCS-2 (16-bit units, UTF-16 for characters beyond U+FFFF) for the
// GSM alphabet, code-page, web and multimedia routines. The UTF-8 reader is
// lenient: bytes from handsets and forms are taken as their bits say.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

// Size of the UCS-2 work areas the text routines decode into; longer texts are
// cut at this many 16-bit values.
inline constexpr size_t kUCS2WorkValues = 8192;

// Reads one UTF-8 form at text[pos] and advances pos past it (never past the
// end). The lead byte decides the length (0xFC+ six bytes, 0xF8 five, 0xF0
// four, 0xE0 three, 0xC0 two); a byte below 0xC0 stands for itself, so stray
// Latin-1 bytes survive. Continuation bytes are not checked. A form cut short
// by the end of the text reads as 0.
char32_t ReadUTF8Form(std::string_view text, size_t& pos);

// UTF-8 to UCS-2 values. A value that reads as 0 becomes "-"; a character
// beyond U+FFFF becomes a surrogate pair (never split at the end of the area),
// one beyond U+10FFFF becomes "-". Writes at most out.size() - 1 values and a
// 0 after them; returns the number of values (without the 0).
size_t UTF8ToUCS2(std::string_view text, std::span<char16_t> out);
std::u16string UTF8ToUCS2(std::string_view text, size_t maxValues = kUCS2WorkValues);

// UCS-2 values to UTF-8, up to the first 0 value. A surrogate pair gives one
// four-byte form; a lone surrogate is written as its own three-byte form, so
// halves split across message segments join again when the texts are joined
// and read back. The buffer form stops while 8 bytes of room are left and
// always ends the text with a NUL (for a non-empty area); returns the length.
size_t UCS2ToUTF8(std::u16string_view values, std::span<char> out);
std::string UCS2ToUTF8(std::u16string_view values);
// The centre's texts: byte-order marks (U+FEFF) left out, a lone surrogate
// written as "-" so that the result is valid UTF-8.
struct UCS2Rules {
  bool skipByteOrderMark = false;
  bool loneSurrogateAsDash = false;
};
inline constexpr UCS2Rules kCentreUCS2{true, true};
size_t UCS2ToUTF8(std::u16string_view values, std::span<char> out, const UCS2Rules& rules);
std::string UCS2ToUTF8(std::u16string_view values, const UCS2Rules& rules);

// The values as four upper-case hexadecimal digits each, as UCS-2 message
// data is carried in queue files.
std::string UCS2Hex(std::u16string_view values);

// Appends the UTF-8 form of one code point (up to four bytes).
void AppendUTF8(char32_t codePoint, std::string& out);
