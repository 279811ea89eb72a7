// A local clock reading built from its parts, for the fake clocks the queue,
// housekeeping, counter, alert and account-limit tests hand to the code.
#pragma once

#include <ctime>

// The local time of the given date and time (noon unless told), seconds since 1970.
inline time_t LocalTime(int y, int mo, int d, int h = 12, int mi = 0, int s = 0) {
  struct tm t {};
  t.tm_year = y - 1900;
  t.tm_mon = mo - 1;
  t.tm_mday = d;
  t.tm_hour = h;
  t.tm_min = mi;
  t.tm_sec = s;
  t.tm_isdst = -1;
  return ::mktime(&t);
}
