// Tests of send pacing: the interval decisions on made-up tick counts (wrap
// included) and the process-wide per-account pacing records.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "shared/accounts/send_pacing.h"
#include "shared/frame/process_frame.h"
#include "shared/frame/system_time.h"

namespace {

// The frame's test clock: each read returns the tick, then moves it by step.
struct SteppingClock {
  int64_t tick = 0;
  int64_t step = 0;
  int reads = 0;
  ClockForTests clock{[this] {
    ++reads;
    const int64_t now = tick;
    tick += step;
    return now;
  }};
};

TEST(CheckSendInterval, DecidesOnTheTickDifference) {
  struct Case {
    uint32_t interval, last, now;
    int result;
  } cases[] = {
      {0, 5000, 5000, 1},                  // no pacing: always allowed
      {1000, 5000, 5999, 0},               // one millisecond too early
      {1000, 5000, 6000, 1},               // exactly the interval
      {1000, 0xFFFFFF00u, 0x000002E7u, 0}, // across the wrap: 999 ms
      {1000, 0xFFFFFF00u, 0x000002E8u, 1}, // across the wrap: 1000 ms
  };
  for (const Case& c : cases) {
    SteppingClock f;
    f.tick = 0x100000000ll + c.now;  // the tick count keeps the low 32 bits
    uint32_t last = c.last;
    EXPECT_EQ(CheckSendInterval(c.interval, last), c.result) << c.interval << " " << c.last << " " << c.now;
    EXPECT_EQ(last, c.result ? c.now : c.last) << "the last tick is stamped only when allowed";
  }
}

TEST(CheckSendInterval, TwoCallsWithinTheIntervalOnTheRealClock) {
  uint32_t last = GetSystemTickCount() - 2000000;
  EXPECT_EQ(CheckSendInterval(1000000, last), 1);
  EXPECT_EQ(CheckSendInterval(1000000, last), 0);
}

TEST(WaitSendInterval, SleepsUntilTheIntervalHasPassed) {
  SteppingClock f;
  f.tick = 0xFFFFFFFCll;  // wraps during the wait
  f.step = 1;
  EXPECT_EQ(WaitSendInterval(10, 0xFFFFFFFAu), 0x00000004u);
  EXPECT_EQ(f.reads, 9) << "8 sleeps, one read before the first";
}

TEST(WaitSendInterval, NoWaitWithoutIntervalOrWhenStopped) {
  SteppingClock f;
  f.tick = 50;
  EXPECT_EQ(WaitSendInterval(0, 50), 50u);
  StopRequested = 1;
  EXPECT_EQ(WaitSendInterval(100, 50), 50u);
  StopRequested = 0;
  EXPECT_EQ(f.reads, 2) << "no sleep, so no second read";
}

TEST(WaitSendInterval, NeverSleepsMoreThanTwiceTheInterval) {
  SteppingClock f;  // a clock that does not move: the sleep count ends the wait
  f.tick = 7;
  EXPECT_EQ(WaitSendInterval(25, 7), 7u);
  EXPECT_EQ(f.reads, 51) << "50 sleeps";
}

TEST(AccountThrottle, OneRecordPerAccountWithoutRegardToCase) {
  AccountThrottle* a = AcquireAccountThrottle("PacingAlpha");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->name, "PacingAlpha");
  EXPECT_EQ(a->intervalMs.load(), 0u);
  EXPECT_EQ(FindAccountThrottle("pacingalpha"), a);
  EXPECT_EQ(AccountThrottleUsers(a), 1u) << "Find counts no user";
  EXPECT_EQ(AcquireAccountThrottle("PACINGALPHA"), a);
  EXPECT_EQ(AccountThrottleUsers(a), 2u);

  AccountThrottle* b = AcquireAccountThrottle("PacingBeta");
  ASSERT_NE(b, nullptr);
  EXPECT_NE(a, b);
  // Many newer records leave the old ones where they are.
  for (int i = 0; i < 200; ++i) AcquireAccountThrottle("PacingFill" + std::to_string(i));
  EXPECT_EQ(FindAccountThrottle("PacingAlpha"), a);

  ReleaseAccountThrottle(a);
  ReleaseAccountThrottle(a);
  ReleaseAccountThrottle(a);
  EXPECT_EQ(AccountThrottleUsers(a), 0u) << "never below 0";
  EXPECT_EQ(FindAccountThrottle("PacingAlpha"), a) << "records stay in the list";
  EXPECT_EQ(FindAccountThrottle("PacingUnknown"), nullptr);
}

TEST(AccountThrottle, NamesAreCutAtFiftyCharacters) {
  const std::string fifty(50, 'p');
  AccountThrottle* a = AcquireAccountThrottle(fifty + "tail-one");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->name, fifty);
  EXPECT_EQ(AcquireAccountThrottle(fifty + "tail-two"), a);
  EXPECT_EQ(FindAccountThrottle(fifty), a);
}

TEST(AccountThrottle, SubmissionNumbersAndUsersUnderConcurrency) {
  AccountThrottle* sys = AcquireAccountThrottle(kSystemThrottleName);
  ASSERT_NE(sys, nullptr);
  const uint32_t first = sys->NextSubmissionNumber();
  EXPECT_EQ(sys->NextSubmissionNumber(), first + 1) << "the value before each increase";

  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([] {
      for (int i = 0; i < 500; ++i) {
        AccountThrottle* r = AcquireAccountThrottle("PacingShared");
        r->NextSubmissionNumber();
        ReleaseAccountThrottle(r);
      }
    });
  }
  for (std::thread& t : threads) t.join();
  AccountThrottle* shared = FindAccountThrottle("PacingShared");
  ASSERT_NE(shared, nullptr);
  EXPECT_EQ(AccountThrottleUsers(shared), 0u);
  EXPECT_EQ(shared->submissionCounter.load(), 4000u);
  ReleaseAccountThrottle(sys);
}

}  // namespace
