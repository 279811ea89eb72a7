// "=XX" escaping (see quoted_printable.h).
#include "codec/quoted_printable.h"

#include <cstring>

namespace {
bool NeedsEscape(unsigned char c) { return (c < 0x20 && c != 0x1B) || c == '=' || c >= 0x80; }
}  // namespace

std::string QuotedPrintableEscape(std::string_view text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() * 3);
  for (unsigned char c : text) {
    if (NeedsEscape(c)) {
      out.push_back('=');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

bool QuotedPrintableEscape(char* text, size_t size) {
  if (!text || size == 0) return false;
  std::string out = QuotedPrintableEscape(std::string_view(text, strnlen(text, size - 1)));
  size_t n = out.size();
  bool whole = n <= size - 1;
  if (!whole) {
    n = size - 1;
    // Do not leave half an escape at the end.
    if (n >= 1 && out[n - 1] == '=') n -= 1;
    else if (n >= 2 && out[n - 2] == '=') n -= 2;
  }
  std::memcpy(text, out.data(), n);
  text[n] = '\0';
  return whole;
}
