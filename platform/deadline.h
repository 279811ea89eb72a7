// A point in time by which a wait must end, on the monotonic clock (read
// through the seam of clock.h, which tests move). Used by the networking
// module and every caller that bounds a socket or device wait; one deadline
// can be handed down through several waits without drifting.
#pragma once

#include <chrono>
#include <climits>

#include "platform/clock.h"

class Deadline {
 public:
  using Clock = std::chrono::steady_clock;

  // A default deadline never passes.
  Deadline() = default;
  static Deadline Never() { return Deadline(); }
  // Already passed: a wait checks once and does not block.
  static Deadline Now() { return Deadline(SteadyNow()); }
  // A negative span is treated as 0.
  template <class Rep, class Period>
  static Deadline After(std::chrono::duration<Rep, Period> span) {
    if (span.count() <= 0) return Now();
    return Deadline(SteadyNow() + std::chrono::ceil<Clock::duration>(span));
  }
  static Deadline At(Clock::time_point when) { return Deadline(when); }

  bool IsNever() const { return never_; }
  bool Expired() const { return !never_ && SteadyNow() >= when_; }
  // milliseconds::max() for a deadline that never passes, 0 once it has.
  std::chrono::milliseconds Left() const {
    if (never_) return std::chrono::milliseconds::max();
    const auto left = when_ - SteadyNow();
    if (left <= Clock::duration::zero()) return std::chrono::milliseconds(0);
    // Rounded up, so a wait of Left() never wakes just before the deadline.
    return std::chrono::ceil<std::chrono::milliseconds>(left);
  }
  // A poll() time-out: at most capMs (a negative cap: no cap), -1 only for a
  // deadline that never passes and no cap.
  int PollMs(int capMs = -1) const {
    if (never_) return capMs;
    const long long left = Left().count();
    const long long limit = capMs >= 0 ? capMs : INT_MAX;
    return static_cast<int>(left < limit ? left : limit);
  }
  // The earlier of the two.
  Deadline Sooner(const Deadline& other) const {
    if (never_) return other;
    if (other.never_) return *this;
    return other.when_ < when_ ? other : *this;
  }
  Clock::time_point When() const { return never_ ? Clock::time_point::max() : when_; }

 private:
  explicit Deadline(Clock::time_point when) : when_(when), never_(false) {}

  Clock::time_point when_{};
  bool never_ = true;
};
