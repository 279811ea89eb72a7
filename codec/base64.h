// Base64 (RFC 2045 alphabet, "=" padding, no line breaks): Basic credentials
// of the HTTP client and server, content of the HTTP and SDK links, mail
// bodies and SMTP logins of the centre.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

char Base64DigitChar(unsigned value);      // the alphabet character of value & 63
unsigned char Base64DigitValue(char c);    // 0-63; 255 for "=" and anything else

// Encoders write the text and a NUL; when out is too small the output stops
// at the last whole group of four that fits. They return the characters written.
// EncodeBase64 stops at the text's NUL; EncodeBase64Bytes takes count bytes.
size_t EncodeBase64(const char* text, char* out, size_t size);
size_t EncodeBase64Bytes(const void* bytes, char* out, size_t count, size_t size);
std::string EncodeBase64(std::string_view bytes);

// Decoding in groups of four characters (the last may be shorter); with a, b,
// c, d their values (255 for missing, "=" or outside the alphabet): no output
// when b is 255, else (a<<2 | b>>4), then (b<<4 | c>>2) when c is valid, then
// (c<<6 | d) when d is valid. Output is NUL-terminated and never passes size
// - 1 bytes; the number of bytes written is returned.
size_t DecodeBase64(const char* text, char* out, size_t size);
std::string DecodeBase64(std::string_view text);
// The same over length characters, skipping characters up to 0x20 (line
// breaks) between characters and groups; *count gets the bytes written.
size_t DecodeBase64Buffer(const char* text, size_t length, char* out, size_t size, size_t* count);
std::string DecodeBase64Buffer(std::string_view text);
