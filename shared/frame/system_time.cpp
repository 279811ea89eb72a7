// The clock with its test override, and conversions of SYSTEMTIME records
// to and from the C library's times.
#include "shared/frame/system_time.h"

#include <sys/time.h>

#include <atomic>
#include <chrono>
#include <mutex>

#include "platform/clock.h"

namespace {
std::mutex g_testClockLock;  // guards g_testClock
std::function<int64_t()> g_testClock;
std::atomic<bool> g_testClockSet{false};  // without a test clock no reader takes the lock

// Without a test clock this returns after one atomic load; otherwise the clock function runs with
// g_testClockLock held, so it must not read this clock itself or it would block on that lock.
bool TestNow(int64_t& ms) {
  if (!g_testClockSet.load(std::memory_order_acquire)) return false;
  std::lock_guard<std::mutex> hold(g_testClockLock);
  if (!g_testClock) return false;
  ms = g_testClock();
  return true;
}
}  // namespace

ClockForTests::ClockForTests(std::function<int64_t()> now) {
  std::lock_guard<std::mutex> hold(g_testClockLock);
  g_testClock = std::move(now);
  // An empty function leaves the flag false, so the system clock stays in use.
  g_testClockSet = static_cast<bool>(g_testClock);
}

ClockForTests::~ClockForTests() {
  std::lock_guard<std::mutex> hold(g_testClockLock);
  // Clears whatever test clock is set, not only this instance's.
  g_testClock = nullptr;
  g_testClockSet = false;
}

int64_t WallClockMilliseconds() {
  int64_t ms = 0;
  if (TestNow(ms)) return ms;
  struct timeval tv {};
  gettimeofday(&tv, nullptr);
  // For example tv_sec 5 and tv_usec 123456 give 5123.
  return static_cast<int64_t>(tv.tv_sec) * 1000 + tv.tv_usec / 1000;
}

time_t WallClockSeconds() {
  int64_t ms = 0;
  if (TestNow(ms)) return static_cast<time_t>(ms / 1000);
  return ::time(nullptr);
}

uint64_t SteadyMilliseconds() {
  int64_t ms = 0;
  // Under a test clock, intervals and wall time share one value, so moving it moves both.
  if (TestNow(ms)) return static_cast<uint64_t>(ms);
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(SteadyNow().time_since_epoch()).count());
}

SYSTEMTIME SystemTimeFromTm(const struct tm& tmv) {
  SYSTEMTIME t{};
  // tm counts years from 1900 and months from 0, so tm_mon 11 becomes wMonth 12; wMilliseconds
  // stays 0.
  t.wYear = static_cast<uint16_t>(tmv.tm_year + 1900);
  t.wMonth = static_cast<uint16_t>(tmv.tm_mon + 1);
  t.wDayOfWeek = static_cast<uint16_t>(tmv.tm_wday);
  t.wDay = static_cast<uint16_t>(tmv.tm_mday);
  t.wHour = static_cast<uint16_t>(tmv.tm_hour);
  t.wMinute = static_cast<uint16_t>(tmv.tm_min);
  t.wSecond = static_cast<uint16_t>(tmv.tm_sec);
  return t;
}

SYSTEMTIME LocalSystemTimeFromEpoch(time_t seconds) {
  struct tm tmv {};
  localtime_r(&seconds, &tmv);
  return SystemTimeFromTm(tmv);
}

SYSTEMTIME GetLocalSystemTime() {
  // The clock is read once so that seconds and milliseconds come from the same instant: ms 5123
  // gives second 5 and wMilliseconds 123.
  const int64_t ms = WallClockMilliseconds();
  SYSTEMTIME t = LocalSystemTimeFromEpoch(static_cast<time_t>(ms / 1000));
  t.wMilliseconds = static_cast<uint16_t>(ms % 1000);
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
  // -1 lets mktime decide whether daylight saving time applies; wDayOfWeek and wMilliseconds are
  // not read.
  tmv.tm_isdst = -1;
  return mktime(&tmv);
}
