// The pause that a stop cuts short (see sleep.h): a condition variable that
// WakeSleepers() signals, waited on in slices because a signal handler that
// sets a flag cannot signal it.
#include "platform/sleep.h"
#include "platform/wait_hook.h"

#include <atomic>
#include <thread>

namespace {

std::mutex g_lock;
std::condition_variable g_wake;
std::atomic<const std::atomic<int>*> g_processStop{nullptr};

}  // namespace

bool SleepUntil(const Deadline& deadline, net::StopFlag stop, const std::function<bool()>& alsoStop,
                std::chrono::milliseconds slice) {
  const auto stopped = [&] { return (stop && stop->load() != 0) || (alsoStop && alsoStop()); };
  const bool watched = stop != nullptr || static_cast<bool>(alsoStop);
  BeforeWait();
  if (!watched) {
    if (deadline.IsNever()) return false;
    // A plain sleep; on a moved clock it ends when the clock is moved past it.
    if (!SteadyClockMoved()) {
      std::this_thread::sleep_for(deadline.Left());
      return false;
    }
  }
  std::unique_lock lock(g_lock);
  while (!watched || !stopped()) {
    if (deadline.Expired()) return false;
    std::chrono::milliseconds left = deadline.IsNever() ? slice : deadline.Left();
    if (watched) left = std::min(slice, left);
    g_wake.wait_for(lock, RealWaitLimit(left));
  }
  return true;
}

void WakeSleepers() {
  // Taken once, so a sleeper between its look at the clock and its wait is woken.
  { std::lock_guard<std::mutex> hold(g_lock); }
  g_wake.notify_all();
}

void SetProcessStopFlag(net::StopFlag flag) { g_processStop.store(flag); }

net::StopFlag ProcessStopFlag() { return g_processStop.load(); }
