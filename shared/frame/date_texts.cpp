// The date texts of the process frame: RFC 822 dates for mail headers and the
// long date and short time of EXCEPT.LOG and the alert texts.
#include <time.h>

#include <atomic>
#include <cstdio>

#include "shared/frame/frame_internal.h"
#include "shared/frame/date_texts.h"

namespace frame_internal {
namespace {

// Indexed by weekday with 0 as Sunday, the numbering that both tm_wday and CivilFromEpoch use.
constexpr const char* kDayNames[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
constexpr const char* kMonthNames[] = {"January", "February", "March",     "April",   "May",      "June",
                                       "July",    "August",   "September", "October", "November", "December"};
// Seconds east of UTC as given by tm_gmtoff. It stays 0 until RefreshUtcOffset succeeds, and its
// atomic type lets other threads read a whole value.
std::atomic<long> g_utcOffset{0};

}  // namespace

// Copies while one byte stays free for the NUL, so a long text is cut silently. A size of 0 writes
// nothing at all.
SafeText& SafeText::Add(const char* text) {
  if (!text) return *this;
  while (*text && len_ + 1 < size_) buf_[len_++] = *text++;
  if (size_) buf_[len_] = 0;
  return *this;
}

// Digits are collected from the least significant one, padded with zeros up to width, then
// reversed: 7 with width 2 gives "07". The cap of 24 covers the 20 digits of the largest value.
SafeText& SafeText::AddUnsigned(unsigned long long value, int width) {
  char digits[24];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value && n < 24);
  while (n < width && n < 24) digits[n++] = '0';
  char out[25];
  for (int i = 0; i < n; ++i) out[i] = digits[n - 1 - i];
  out[n] = 0;
  return Add(out);
}

void RefreshUtcOffset() {
  time_t now = ::time(nullptr);
  struct tm tm {};
  // The offset changes only when localtime_r succeeds; otherwise the earlier value stays.
  if (::localtime_r(&now, &tm)) g_utcOffset.store(tm.tm_gmtoff);
}

long CachedUtcOffset() { return g_utcOffset.load(); }

CivilTime CivilFromEpoch(long long seconds, int millisecond) {
  // Floors toward minus infinity: -1 second gives days -1 and rest 86399, which is 23:59:59 on
  // 1969-12-31.
  long long days = seconds / 86400, rest = seconds % 86400;
  if (rest < 0) {
    rest += 86400;
    --days;
  }
  CivilTime t {};
  t.hour = static_cast<int>(rest / 3600);
  t.minute = static_cast<int>(rest % 3600 / 60);
  t.second = static_cast<int>(rest % 60);
  t.millisecond = millisecond;
  // days % 7 lies between -6 and 6, so adding 11 keeps the value non-negative before the final %
  // 7. Day 0 gives 11 % 7 = 4.
  t.weekday = static_cast<int>(((days % 7) + 11) % 7);  // 1970-01-01 was a Thursday
  // Days to civil date (proleptic Gregorian).
  long long z = days + 719468;
  // Counting from 0000-03-01 puts the leap day at the end of each year; an era is 400 years of
  // 146097 days. Day 0 gives era 4, doe 135080, yoe 369, doy 306, mp 10, and so 1970-01-01.
  long long era = (z >= 0 ? z : z - 146096) / 146097;
  long long doe = z - era * 146097;
  long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  long long mp = (5 * doy + 2) / 153;
  t.day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  t.month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  t.year = static_cast<int>(yoe + era * 400 + (t.month <= 2 ? 1 : 0));
  return t;
}

size_t LongDateText(const CivilTime& t, char* out, size_t size) {
  SafeText s(out, size);
  // The modulos keep the indexes in range: month 1 gives index 0 ("January"), month 12 gives 11,
  // and a negative weekday is wrapped.
  s.Add(kDayNames[(t.weekday % 7 + 7) % 7]).Add(", ").Add(kMonthNames[(t.month + 11) % 12]).Add(" ");
  // The day is not padded: "Thursday, January 1, 1970".
  s.AddUnsigned(static_cast<unsigned>(t.day)).Add(", ").AddUnsigned(static_cast<unsigned>(t.year));
  return s.length();
}

size_t ShortTimeText(const CivilTime& t, char* out, size_t size) {
  SafeText s(out, size);
  // Hours and minutes are padded to two digits on a 24-hour clock: "09:05".
  s.AddUnsigned(static_cast<unsigned>(t.hour), 2).Add(":").AddUnsigned(static_cast<unsigned>(t.minute), 2);
  return s.length();
}

}  // namespace frame_internal

namespace {

frame_internal::CivilTime LocalCivilNow() {
  time_t now = ::time(nullptr);
  struct tm tm {};
  ::localtime_r(&now, &tm);
  return frame_internal::CivilTime{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_wday,
                                   tm.tm_hour,        tm.tm_min,     tm.tm_sec,  0};
}

}  // namespace

std::string FormatRFC822Date() {
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  time_t now = ::time(nullptr);
  struct tm tm {};
  ::localtime_r(&now, &tm);
  // The zone as minutes west of UTC (daylight saving included): "-" when that
  // is positive, "+" otherwise, then hours and minutes.
  long bias = -tm.tm_gmtoff / 60;
  long magnitude = bias < 0 ? -bias : bias;
  char zone[32];
  // Makes HHMM as one number padded to four digits: UTC+1 gives bias -60 and "+0100", and UTC-5:30
  // gives bias 330 and "-0530".
  std::snprintf(zone, sizeof zone, "%s%04ld", bias > 0 ? "-" : "+", (magnitude / 60) * 100 + magnitude % 60);
  char out[64];
  // The result looks like "Thu, 1 Jan 1970 00:00:00 +0000". The day is not padded, and %02d does
  // not change a four-digit year.
  std::snprintf(out, sizeof out, "%s, %d %s %02d %02d:%02d:%02d %s", kDays[tm.tm_wday], tm.tm_mday, kMonths[tm.tm_mon],
                tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec, zone);
  return out;
}

std::string FormatLongDate() {
  char out[100];
  // SafeText stops at 99 characters, well beyond the longest day and month names with a year.
  frame_internal::LongDateText(LocalCivilNow(), out, sizeof out);
  return out;
}

std::string FormatShortTime() {
  char out[20];
  // "HH:MM" and its NUL need 6 of these 20 bytes.
  frame_internal::ShortTimeText(LocalCivilNow(), out, sizeof out);
  return out;
}
