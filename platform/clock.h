// The steady clock every deadline and pause reads (deadline.h, sleep.h and the
// socket waits of net.h), and the clock tests move in its place: under a
// MovedClockForTests time stands still until the test moves it, and a wait
// ends when moved time passes its deadline, however little real time went by.
#pragma once

#include <chrono>
#include <cstdint>

using SteadyTime = std::chrono::steady_clock::time_point;

// The steady clock's time, or the moved clock's while a test moves it.
SteadyTime SteadyNow();

// True while a test moves the clock.
bool SteadyClockMoved();

// While time is moved, a wait no one can wake (a poll, another module's
// condition variable) blocks at most this long in real time before it looks
// at the clock again, so that a move is seen at once.
inline constexpr std::chrono::milliseconds kMovedClockSlice{2};

// The longest real time one pass of a wait may block: what it wants, but no
// more than kMovedClockSlice while time is moved.
inline std::chrono::milliseconds RealWaitLimit(std::chrono::milliseconds wanted) {
  return SteadyClockMoved() && wanted > kMovedClockSlice ? kMovedClockSlice : wanted;
}

// Tests: while one lives, SteadyNow() starts at the time of its creation and
// moves only by Advance; once it ends, the steady clock goes on from where
// the moved one stood, never back. One at a time.
class MovedClockForTests {
 public:
  MovedClockForTests();
  ~MovedClockForTests();
  MovedClockForTests(const MovedClockForTests&) = delete;
  MovedClockForTests& operator=(const MovedClockForTests&) = delete;

  // Moves time forward and wakes every pause (SleepUntil) to look at it.
  void Advance(std::chrono::steady_clock::duration span);
  // Waits (up to 10 s of real time) until some thread has read the clock
  // looks more times from now: after a move, the waits under test have seen
  // it. False when none did.
  bool AwaitLooks(uint64_t looks = 2) const;
};
