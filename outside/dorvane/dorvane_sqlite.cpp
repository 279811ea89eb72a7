// The pause between retries of a busy SQLite file (see dorvane_sqlite.h),
// out of line so that the stores above Dorvane need not see the platform.
#include "outside/dorvane/dorvane_sqlite.h"

#include <pthread.h>

#include <atomic>
#include <chrono>

#include "platform/sleep.h"

namespace dorvane {

void BusyPause() { (void)SleepUntil(Deadline::After(std::chrono::microseconds(kBusyPauseMicros))); }

namespace {
std::atomic<pid_t> g_ownProcess{0};  // 0: not known (yet, or since a fork)
}  // namespace

pid_t OwnProcessId() {
  static const bool watched = [] {
    // A child of fork asks again.
    ::pthread_atfork(nullptr, nullptr, [] { g_ownProcess.store(0, std::memory_order_relaxed); });
    return true;
  }();
  (void)watched;
  pid_t pid = g_ownProcess.load(std::memory_order_relaxed);
  if (pid == 0) {
    pid = ::getpid();
    g_ownProcess.store(pid, std::memory_order_relaxed);
  }
  return pid;
}

}  // namespace dorvane
