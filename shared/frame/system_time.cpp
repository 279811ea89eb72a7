// Conversions of SYSTEMTIME records to and from the C library's times.
// Used by the queue file module, the retry schedule and the logs.
#include "shared/frame/system_time.h"

#include <sys/time.h>

SYSTEMTIME LocalSystemTimeFromEpoch(time_t seconds) {
  struct tm tmv {};
  localtime_r(&seconds, &tmv);
  SYSTEMTIME t{};
  t.wYear = static_cast<uint16_t>(tmv.tm_year + 1900);
  t.wMonth = static_cast<uint16_t>(tmv.tm_mon + 1);
  t.wDayOfWeek = static_cast<uint16_t>(tmv.tm_wday);
  t.wDay = static_cast<uint16_t>(tmv.tm_mday);
  t.wHour = static_cast<uint16_t>(tmv.tm_hour);
  t.wMinute = static_cast<uint16_t>(tmv.tm_min);
  t.wSecond = static_cast<uint16_t>(tmv.tm_sec);
  return t;
}

SYSTEMTIME GetLocalSystemTime() {
  struct timeval tv {};
  gettimeofday(&tv, nullptr);
  SYSTEMTIME t = LocalSystemTimeFromEpoch(tv.tv_sec);
  t.wMilliseconds = static_cast<uint16_t>(tv.tv_usec / 1000);
  return t;
}

time_t EpochFromLocalSystemTime(const SYSTEMTIME& t) {
  struct tm tmv {};
  tmv.tm_year = static_cast<int>(t.wYear) - 1900;
  tmv.tm_mon = static_cast<int>(t.wMonth) - 1;
  tmv.tm_mday = t.wDay;
  tmv.tm_hour = t.wHour;
  tmv.tm_min = t.wMinute;
  tmv.tm_sec = t.wSecond;
  tmv.tm_isdst = -1;
  return mktime(&tmv);
}
