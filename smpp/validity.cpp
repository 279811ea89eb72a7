// Conversions between the gateway's "Validity=" counts and SMPP relative
// validity periods (YYMMDDhhmmss000R).
#include "smpp/validity.h"

#include <cstdio>

namespace corvale {

// Leading blanks are skipped, then digits are read. n stops growing once it reaches 100000000, so
// a long count stays below 10^9 instead of overflowing. The unit letter must directly follow the
// digits.
std::string SMPPValidityToRelative(std::string_view validity) {
  size_t i = 0;
  while (i < validity.size() && validity[i] == ' ') ++i;
  unsigned long long n = 0;
  size_t digits = 0;
  while (i < validity.size() && validity[i] >= '0' && validity[i] <= '9') {
    if (n < 100000000ULL) n = n * 10 + static_cast<unsigned>(validity[i] - '0');
    ++i;
    ++digits;
  }
  if (digits == 0 || n == 0 || i >= validity.size()) return std::string();
  unsigned long long minutes;
  switch (validity[i]) {
    case 'd': case 'D': minutes = n * 1440; break;
    case 'h': case 'H': minutes = n * 60; break;
    case 'm': case 'M': minutes = n; break;
    default: return std::string();
  }
  char out[32];
  // Example: "12H" gives "000000120000000R".
  if (n <= 99) {
    // Two digits fit: the count goes into its own field as written.
    const char* format = validity[i] == 'd' || validity[i] == 'D'   ? "0000%02u000000000R"
                         : validity[i] == 'h' || validity[i] == 'H' ? "000000%02u0000000R"
                                                                    : "00000000%02u00000R";
    std::snprintf(out, sizeof out, format, static_cast<unsigned>(n));
    return out;
  }
  // Example: "150h" is 9000 minutes: mm 0, hh 150 % 24 = 6, days 6, giving "000006060000000R".
  unsigned long long mm = minutes % 60, hh = (minutes / 60) % 24, days = minutes / 1440;
  unsigned long long years = 0, months = 0;
  // Days fold into years and months only above 99. Example: 400 days gives 1 year and 35 days,
  // then 1 month and 5 days.
  if (days > 99) {
    years = days / 365;
    days %= 365;
    months = days / 30;
    days %= 30;
  }
  // Anything past 99 years is capped at the largest value the fields can hold.
  if (years > 99) years = 99, months = 11, days = 29, hh = 23, mm = 59;
  // YYMMDDhhmm, then seconds 00, tenths 0, offset 00 and "R".
  std::snprintf(out, sizeof out, "%02llu%02llu%02llu%02llu%02llu00000R", years, months, days, hh, mm);
  return out;
}

std::string SMPPRelativeToValidity(std::string_view relative) {
  while (!relative.empty() && relative.front() == ' ') relative.remove_prefix(1);
  if (relative.size() != 16 || relative[15] != 'R') return std::string();
  int pairs[5] = {0, 0, 0, 0, 0};
  // Parsing stops at the first pair that is not two digits, leaving the later pairs at 0. Seconds
  // and tenths are never read.
  for (int k = 0; k < 5; ++k) {
    char a = relative[k * 2], b = relative[k * 2 + 1];
    if (a < '0' || a > '9' || b < '0' || b > '9') break;
    pairs[k] = (a - '0') * 10 + (b - '0');
  }
  // Example: "000100000000000R" has month 1, so days = 30 and the result is "30D". Hours and
  // minutes are reported only when days are 0.
  long days = pairs[0] * 365L + pairs[1] * 30L + pairs[2];
  char out[32];
  if (days != 0) {
    std::snprintf(out, sizeof out, "%ldD", days);
  } else if (pairs[3] != 0) {
    std::snprintf(out, sizeof out, "%dH", pairs[3]);
  } else if (pairs[4] != 0) {
    std::snprintf(out, sizeof out, "%dM", pairs[4]);
  } else {
    return std::string();
  }
  return out;
}

}  // namespace corvale
