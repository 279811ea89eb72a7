// Decimal fields and checksums of the text protocols.
#include "outside/smsc_client/frame_text.h"

#include <cstdio>

namespace smsc_client {

bool AllDigits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

unsigned DecimalOf(std::string_view s) {
  unsigned v = 0;
  // Expects text AllDigits accepted. Example: "42" gives 4, then 4*10+2 = 42.
  for (char c : s) v = v * 10 + static_cast<unsigned>(c - '0');
  return v;
}

std::string Checksum(std::string_view text) {
  unsigned sum = 0;
  for (unsigned char c : text) sum += c;
  char out[4];
  // Keeps the low byte of the sum. Example: "AB" sums to 65+66=131, written "83". Four bytes hold
  // two digits and the NUL.
  std::snprintf(out, sizeof out, "%02X", sum & 0xFF);
  return out;
}

bool ChecksumMatches(std::string_view digits, std::string_view text) {
  if (digits.size() != 2) return false;
  std::string expect = Checksum(text);
  // Checksum writes upper-case digits, so lower-case a to f is raised before comparing.
  auto upper = [](char c) { return c >= 'a' && c <= 'f' ? static_cast<char>(c - 'a' + 'A') : c; };
  return upper(digits[0]) == expect[0] && upper(digits[1]) == expect[1];
}

}  // namespace smsc_client
