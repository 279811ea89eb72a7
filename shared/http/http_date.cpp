// HTTP date texts (see http_date.h). Used by the web interface, the HTTP
// client and the multimedia centre.
#include "shared/http/http_date.h"

#include <cstdio>
#include <ctime>
#include <algorithm>
#include <limits>

#include "shared/text/date_parse.h"
#include "shared/text/text_util.h"

namespace {

// Indexed by the day of the week counted from Sunday as 0, the numbering gmtime_r gives in
// tm_wday; FormatHTTPDate uses index 0 for anything above 6.
constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Breaks seconds since 1970 into UTC calendar fields; it does not report a failed gmtime_r, so
// AppendHTTPDateFromEpoch checks that first.
SYSTEMTIME UtcOf(time_t t) {
  tm u{};
  gmtime_r(&t, &u);
  return SystemTimeFromTm(u);
}

// A field range check before a local time is converted: the day is not checked against its month
// (31 February passes), and a second of 60 is let through.
bool Plausible(const SYSTEMTIME& t) {
  return t.wYear >= 1601 && t.wMonth >= 1 && t.wMonth <= 12 && t.wDay >= 1 && t.wDay <= 31 && t.wHour < 24 &&
         t.wMinute < 60 && t.wSecond < 61;
}

}  // namespace

std::string FormatHTTPDate(const SYSTEMTIME& utc) {
  const char* day = utc.wDayOfWeek > 6 ? kDays[0] : kDays[utc.wDayOfWeek];
  const char* month = (utc.wMonth == 0 || utc.wMonth > 12) ? kMonths[0] : kMonths[utc.wMonth - 1];
  char text[64];
  std::snprintf(text, sizeof text, "%s, %02d %s %d %02d:%02d:%02d GMT", day, utc.wDay, month, utc.wYear, utc.wHour,
                utc.wMinute, utc.wSecond);
  // The year is printed without padding, so only years of four digits give the usual 29-character
  // text.
  return text;
}

int FormatHTTPDate(const SYSTEMTIME& utc, char* out, size_t size) {
  const std::string text = FormatHTTPDate(utc);
  CopyBounded(out, text, size);
  // The count is what fitted: with size 10 it is 9, the 29-character text cut to 9; with size 0 it
  // is 0.
  return size == 0 ? 0 : static_cast<int>(std::min(text.size(), size - 1));
}

bool AppendHTTPDateFromEpoch(uint64_t seconds, std::string& out) {
  constexpr int kLastCalendarYear = 30827;
  // Seconds beyond time_t's range are refused before the cast, so the cast cannot wrap.
  if (seconds > static_cast<uint64_t>(std::numeric_limits<time_t>::max())) return false;
  const auto t = static_cast<time_t>(seconds);
  tm u{};
  // tm_year counts from 1900, so any year after 30827 (tm_year above 28927) is refused and nothing
  // is appended.
  if (gmtime_r(&t, &u) == nullptr || u.tm_year > kLastCalendarYear - 1900) return false;
  out += FormatHTTPDate(UtcOf(t));
  return true;
}

std::string FormatHTTPDateFromLocal(const SYSTEMTIME& local) {
  // -1 from the conversion, like an implausible record, makes the current time the one formatted.
  const time_t t = Plausible(local) ? EpochFromLocalSystemTime(local) : static_cast<time_t>(-1);
  return FormatHTTPDate(UtcOf(t == static_cast<time_t>(-1) ? std::time(nullptr) : t));
}

int FormatHTTPDateFromLocal(const SYSTEMTIME& local, char* out, size_t size) {
  const std::string text = FormatHTTPDateFromLocal(local);
  CopyBounded(out, text, size);
  return size == 0 ? 0 : static_cast<int>(std::min(text.size(), size - 1));
}

const mms::TextDates& MMSTextDates() {
  // One static pair, the writer and the reader, shared by every caller through the returned
  // reference.
  static constexpr mms::TextDates kDates{&AppendHTTPDateFromEpoch, &HTTPDateSeconds};
  return kDates;
}
