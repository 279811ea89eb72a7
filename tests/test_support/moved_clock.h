// Runs a wait under a moved clock (platform/clock.h) instead of timing it:
// time is moved to just short of the wait's limit, the wait must still be
// waiting once it has looked at the clock again, then moved past it. Used by
// the tests of every wait bounded by a deadline.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <utility>

#include "platform/clock.h"

namespace moved_clock {

template <class Result>
struct Ended {
  bool early = false;  // it ended before time reached its limit
  Result result{};
};

// Runs wait() on a thread of its own and moves the clock by limit in two
// steps; what it gave, and whether it ended before the second step.
template <class Wait>
auto RunToLimit(MovedClockForTests& clock, std::chrono::steady_clock::duration limit, Wait wait) {
  using Result = decltype(wait());
  Ended<Result> ended;
  std::atomic<bool> done{false};
  std::thread waiter([&] {
    ended.result = wait();
    done = true;
  });
  EXPECT_TRUE(clock.AwaitLooks()) << "the wait never looked at the clock";
  clock.Advance(limit - std::chrono::milliseconds(1));
  EXPECT_TRUE(clock.AwaitLooks());
  ended.early = done.load();
  clock.Advance(std::chrono::milliseconds(2));
  // Other threads look at the clock too, so the wait may have set its
  // deadline only after the first move: time then moves on a tenth of the
  // limit at a time (a look of real time each), up to twice the limit. A
  // wait that still has not ended fails the test rather than hang it.
  const std::chrono::steady_clock::duration tenth = std::max<std::chrono::steady_clock::duration>(
      limit / 10, std::chrono::milliseconds(1));
  for (int step = 0; !done.load(); ++step) {
    const auto look =
        std::chrono::steady_clock::now() + (step < 20 ? std::chrono::milliseconds(50) : std::chrono::seconds(30));
    while (!done.load() && std::chrono::steady_clock::now() < look)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (done.load()) break;
    if (step == 20) ADD_FAILURE() << "the wait did not end once time passed its limit";
    clock.Advance(step < 20 ? tenth : limit);
  }
  waiter.join();
  return ended;
}

}  // namespace moved_clock
