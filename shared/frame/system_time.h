// The process's clock and the calendar time record kept in queue records and
// retry state (local time, 16-bit fields), with the conversions the queue,
// retry and log code need. Every module that reads the time of day or
// wall-clock seconds reads them here, so one test override moves them all.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>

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

// ---- The clock ------------------------------------------------------------------------------
// Milliseconds and seconds since 1970.
int64_t WallClockMilliseconds();
time_t WallClockSeconds();
// A millisecond count for intervals: the steady clock, which never steps
// back (through platform/clock.h, so a moved clock moves it too); under a
// test clock, that clock's milliseconds.
uint64_t SteadyMilliseconds();
// The current local time, milliseconds included.
SYSTEMTIME GetLocalSystemTime();

// Tests: while one lives, the clock reads now() (milliseconds since 1970)
// instead of the system's. One at a time.
class ClockForTests {
 public:
  explicit ClockForTests(std::function<int64_t()> now);
  ~ClockForTests();
  ClockForTests(const ClockForTests&) = delete;
  ClockForTests& operator=(const ClockForTests&) = delete;
};

// ---- Conversions ----------------------------------------------------------------------------
// The fields of a broken-down time (milliseconds 0).
SYSTEMTIME SystemTimeFromTm(const struct tm& tmv);
// A local calendar time from seconds since 1970 (milliseconds 0).
SYSTEMTIME LocalSystemTimeFromEpoch(time_t seconds);
// Seconds since 1970 of a local calendar time; fields out of range roll over
// as mktime rolls them (month 13 is January of the next year).
time_t EpochFromLocalSystemTime(const SYSTEMTIME& t);
