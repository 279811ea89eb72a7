// Textual header lines into binary WSP headers (encoding version 1.3), and
// the Encoded-string-value. Used by push message construction and the
// multimedia notification the web interface builds.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

// Encodes the header lines (separated by LF or CR LF; the text ends at its
// length or first NUL) and appends them to out: well-known headers as their
// field code and binary value, "X-", "A-" and "J-" and other named lines as
// application headers, lines of hexadecimal digits as raw octets; a line
// whose value cannot be encoded writes nothing. encodingVersion picks the
// Content-Range code (2 or less: 0x90, else 0xBE).
void EncodeWSPHeaders(std::string_view headerText, std::vector<uint8_t>& out, int encodingVersion = 3);

// Appends an Encoded-string-value: plain text and a NUL, or, when an octet
// is 0x80 or above, a value length, 0xEA (UTF-8) and the text and a NUL.
void EncodeStringValue(std::vector<uint8_t>& out, std::string_view text);

// The X-WAP-Application-ID value as EncodeWSPHeaders writes it after 0xAF:
// a registered application name or a number ("0x" hexadecimal too) as an
// Integer-value, anything else as a Text-string.
void EncodeApplicationId(std::string_view value, std::vector<uint8_t>& out);
