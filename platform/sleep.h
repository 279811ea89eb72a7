// Pauses and waits on a condition, bounded by a deadline and cut short by a
// stop: the one pause of the gateway, the centre and their libraries
// (SleepUntil: the process frame's, the link threads' and the modems'
// pauses, retries' back-off) and the one bounded wait on a condition
// variable (WaitCondition). Both read the steady clock through clock.h, so
// tests move time instead of sleeping.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

#include "platform/clock.h"
#include "platform/deadline.h"
#include "platform/net.h"
#include "platform/wait_hook.h"

// Sleeps until deadline, unless the stop flag turns non-zero or alsoStop()
// says so; both are looked at every slice, and at once after WakeSleepers().
// True when stopped (looked at once more at the end); without either it is
// a plain sleep.
bool SleepUntil(const Deadline& deadline, net::StopFlag stop = nullptr, const std::function<bool()>& alsoStop = {},
                std::chrono::milliseconds slice = std::chrono::milliseconds(100));
// Ends every slice now being slept, so a stop just set is seen at once (not
// from a signal handler).
void WakeSleepers();

// The process's stop flag, for the waits of layers below the process frame
// that have none of their own (the frame sets its StopRequested here as the
// program starts); null until then.
void SetProcessStopFlag(net::StopFlag flag);
net::StopFlag ProcessStopFlag();

enum class WaitEnd { kReady, kTimedOut, kStopped };

// Waits on cv, whose lock the caller holds, until ready(), the deadline or
// the stop flag. ready() is asked first and after every wake-up; with a stop
// flag, both are looked at every net::kStopCheckInterval (so ready() may look
// at a stop of its own too). A moved clock is seen at once.
template <class Ready>
WaitEnd WaitCondition(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, const Deadline& deadline,
                      net::StopFlag stop, Ready ready) {
  for (bool first = true;; first = false) {
    if (ready()) return WaitEnd::kReady;
    if (stop != nullptr && stop->load() != 0) return WaitEnd::kStopped;
    if (deadline.Expired()) return WaitEnd::kTimedOut;
    if (first) BeforeWait();
    const std::chrono::milliseconds left = deadline.Left();
    (void)cv.wait_for(lock, RealWaitLimit(stop != nullptr || deadline.IsNever() ? std::min(net::kStopCheckInterval, left)
                                                                                : left));
  }
}
