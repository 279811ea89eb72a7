// The calendar time record kept in queue records and retry state (local time,
// 16-bit fields), with the conversions the queue, retry and log code need.
// Used by the queue file module, the retry schedule and their callers.
#pragma once

#include <cstdint>
#include <ctime>

struct SYSTEMTIME {
  uint16_t wYear;
  uint16_t wMonth;
  uint16_t wDayOfWeek;
  uint16_t wDay;
  uint16_t wHour;
  uint16_t wMinute;
  uint16_t wSecond;
  uint16_t wMilliseconds;
};

// The current local time, milliseconds included.
SYSTEMTIME GetLocalSystemTime();
// A local calendar time from seconds since 1970 (milliseconds 0).
SYSTEMTIME LocalSystemTimeFromEpoch(time_t seconds);
// Seconds since 1970 of a local calendar time; fields out of range roll over
// as mktime rolls them (month 13 is January of the next year).
time_t EpochFromLocalSystemTime(const SYSTEMTIME& t);
