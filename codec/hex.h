// Hexadecimal digits and octets as hexadecimal text: the one reader and
// writer of hex for every format that carries octets as text (user data
// headers, queue-file data, SMPP options, UCP and CIMD2 fields, modem PDUs).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// "0"-"9", "a"-"f", "A"-"F".
constexpr bool IsHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
// 0-15; -1 for a character that is no digit.
constexpr int HexDigitOrNone(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
int HexDigitValue(char c);          // 0-15; 0 for anything else
char HexDigitChar(unsigned value);  // "0"-"9", "A"-"F"; "0" above 15
// value as printf's "%08X" writes it, at the end of out.
void AppendHex8(std::string& out, uint32_t value);
// True when every character is a digit (also for an empty text).
bool IsHexText(std::string_view text);
// The octets as upper-case hexadecimal digits, two per octet.
std::string UpperHex(std::span<const uint8_t> octets);
std::string UpperHex(std::string_view octets);
// The octets of pairs of hexadecimal digits (a digit that is none reads as 0;
// an odd last digit is dropped), at most maxOctets.
std::vector<uint8_t> OctetsFromHex(std::string_view hex, size_t maxOctets = SIZE_MAX);
// The octets of the pairs of digits at the start, up to the first pair that
// is not two digits, at most maxOctets.
std::vector<uint8_t> OctetsFromHexPrefix(std::string_view hex, size_t maxOctets = SIZE_MAX);
// The octets of the digits of a text that may hold other characters between
// them (blanks, line ends): digits taken in pairs, high digit first, every
// other character skipped; an odd last digit is dropped.
std::string OctetsFromHexSkipping(std::string_view text);
// Value of the hexadecimal digits at the start (32-bit, wraps on overflow).
uint32_t HexToInt(const char* text);
