// Helpers shared by the gateway core's queue and housekeeping tests: a local
// clock reading built from its parts, for fake clocks handed to one pass.
#pragma once

#include <ctime>

// The local time of the given date and time, seconds since 1970.
inline time_t LocalTime(int y, int mo, int d, int h, int mi, int s = 0) {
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
