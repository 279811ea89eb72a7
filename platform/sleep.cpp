// The pause that a stop cuts short (see sleep.h): a condition variable that
// WakeSleepers() signals, waited on in slices because a signal handler that
// sets a flag cannot signal it.
#include "platform/sleep.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

std::mutex g_lock;
std::condition_variable g_wake;

}  // namespace

bool SleepUntil(const Deadline& deadline, net::StopFlag stop, const std::function<bool()>& alsoStop,
                std::chrono::milliseconds slice) {
  const auto stopped = [&] { return (stop && stop->load() != 0) || (alsoStop && alsoStop()); };
  if (!stop && !alsoStop) {
    if (!deadline.IsNever()) std::this_thread::sleep_until(deadline.When());
    return false;
  }
  std::unique_lock lock(g_lock);
  while (!stopped()) {
    if (deadline.Expired()) return false;
    const auto left = deadline.IsNever() ? slice : std::min(slice, deadline.Left());
    g_wake.wait_for(lock, left);
  }
  return true;
}

void WakeSleepers() { g_wake.notify_all(); }
