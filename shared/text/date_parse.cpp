// Lenient date-text reader shared by the gateway and the centre (see date_parse.h).
#include "shared/text/date_parse.h"

#include <array>
#include <cctype>
#include <cstdint>
#include <ctime>

namespace {

constexpr std::array<std::string_view, 12> kMonthNames = {"jan", "feb", "mar", "apr", "may", "jun",
                                                           "jul", "aug", "sep", "oct", "nov", "dec"};
constexpr unsigned kFirstYear = 1980;
constexpr unsigned kLastYear = 30827;  // the last year a file time can hold

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Reads the run of digits at pos (saturating, so long runs cannot overflow).
unsigned ReadNumber(std::string_view text, size_t& pos) {
  uint64_t value = 0;
  while (pos < text.size() && IsDigit(text[pos])) {
    // Past a million, further digits are still consumed but no longer added, so the value stays
    // small instead of wrapping.
    if (value < 1000000) value = value * 10 + static_cast<unsigned>(text[pos] - '0');
    ++pos;
  }
  return static_cast<unsigned>(value);
}

unsigned NextNumber(std::string_view text, size_t& pos) {
  while (pos < text.size() && !IsDigit(text[pos])) ++pos;
  return ReadNumber(text, pos);
}

unsigned ReadMonth(std::string_view text, size_t& pos) {
  while (pos < text.size() && !IsLetter(text[pos])) ++pos;
  // If fewer than three characters are left, or none of the names match below, the month is
  // January.
  if (text.size() - pos < 3) return 1;
  std::string_view word = text.substr(pos, 3);
  for (size_t m = 0; m < kMonthNames.size(); ++m) {
    bool same = true;
    for (size_t i = 0; i < 3; ++i)
      if (std::tolower(static_cast<unsigned char>(word[i])) != kMonthNames[m][i]) same = false;
    if (same) return static_cast<unsigned>(m + 1);
  }
  return 1;
}

unsigned DaysInMonth(unsigned year, unsigned month) {
  static constexpr std::array<unsigned, 12> kDays = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  // The month comes from ReadMonth and is always 1 to 12, so the index stays inside the table.
  return month == 2 && leap ? 29 : kDays[month - 1];
}

SYSTEMTIME CurrentUTCTime() {
  const int64_t ms = WallClockMilliseconds();
  const time_t seconds = static_cast<time_t>(ms / 1000);
  tm parts{};
  gmtime_r(&seconds, &parts);
  SYSTEMTIME t = SystemTimeFromTm(parts);
  t.wMilliseconds = static_cast<uint16_t>(ms % 1000);
  return t;
}

}  // namespace

void ParseHTTPDate(std::string_view text, SYSTEMTIME& out) {
  out = SYSTEMTIME{};
  size_t pos = 0;
  // The first run of digits is the day, so a leading weekday name is passed over as non-digits; a
  // missing day or day 0 becomes 1.
  unsigned day = NextNumber(text, pos);
  if (day == 0) day = 1;
  const unsigned month = ReadMonth(text, pos);
  unsigned year = NextNumber(text, pos);
  // For example, "94" gives 1994, "05" gives 2005 and "1994" stays as it is.
  if (year == 0)
    year = kFirstYear;
  else if (year < 100)
    year += year > 79 ? 1900 : 2000;
  unsigned hour = NextNumber(text, pos);
  unsigned minute = NextNumber(text, pos);
  unsigned second = NextNumber(text, pos);
  if (hour > 23) hour = 0;
  if (minute > 59) minute = 0;
  if (second > 59) second = 0;
  // A year before 1980 returns 1980-02-02 at midnight, without checking the day or month any
  // further.
  if (year < kFirstYear) {
    out.wYear = static_cast<uint16_t>(kFirstYear);
    out.wMonth = 2;
    out.wDay = 2;
    return;
  }
  // For example, "31 Feb 2021" has day 31 above 28, so the whole result becomes the current UTC
  // time, milliseconds included.
  if (year > kLastYear || day > DaysInMonth(year, month)) {
    out = CurrentUTCTime();
    return;
  }
  out.wYear = static_cast<uint16_t>(year);
  out.wMonth = static_cast<uint16_t>(month);
  out.wDay = static_cast<uint16_t>(day);
  out.wHour = static_cast<uint16_t>(hour);
  out.wMinute = static_cast<uint16_t>(minute);
  out.wSecond = static_cast<uint16_t>(second);
}

std::optional<uint32_t> HTTPDateSeconds(std::string_view text) {
  SYSTEMTIME t{};
  ParseHTTPDate(text, t);
  struct tm fields {};
  fields.tm_year = t.wYear - 1900;
  fields.tm_mon = t.wMonth - 1;
  fields.tm_mday = t.wDay;
  fields.tm_hour = t.wHour;
  fields.tm_min = t.wMinute;
  fields.tm_sec = t.wSecond;
  // timegm reads the fields as UTC. Its -1 failure value, or a result above 32 bits, gives no
  // value.
  const time_t seconds = timegm(&fields);
  if (seconds < 0 || static_cast<uint64_t>(seconds) > UINT32_MAX) return std::nullopt;
  return static_cast<uint32_t>(seconds);
}
