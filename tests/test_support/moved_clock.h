// Runs a wait under a moved clock (platform/clock.h) instead of timing it:
// time is moved to just short of the wait's limit, the wait must still be
// waiting once it has looked at the clock again, then moved past it. Used by
// the tests of every wait bounded by a deadline.
#pragma once

#include <gtest/gtest.h>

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
  waiter.join();
  return ended;
}

}  // namespace moved_clock
