// The centre's byte search and base-62 digits.
#include "centre/core/centre_text.h"

size_t FindInBuffer(std::string_view buffer, std::string_view text) {
  // std::string_view::find would report 0 for an empty needle, so an empty text is reported as not
  // found instead.
  if (text.empty()) return std::string_view::npos;
  return buffer.find(text);
}

int Base62DigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  if (c >= 'a' && c <= 'z') return c - 'a' + 36;
  // A character outside the three ranges gives 0, the same as "0", so a bad digit cannot be told
  // from a zero.
  return 0;
}

char Base62Digit(int value) {
  if (value >= 0 && value <= 9) return static_cast<char>('0' + value);
  if (value >= 10 && value <= 35) return static_cast<char>('A' + value - 10);
  if (value >= 36 && value <= 61) return static_cast<char>('a' + value - 36);
  // For example, 61 gives "z", and 62 or -1 gives "0".
  return '0';
}
