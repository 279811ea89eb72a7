// Tests of the services' once-a-second loop run in this process, with jobs of
// the test's own: the hourly and per-minute jobs on the first pass, and each
// way the loop ends (a restart asked for, the status area's stop byte, the
// stop flag). The built programs' loops are checked in their process tests.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "shared/frame/main_loop.h"
#include "shared/frame/process_frame.h"
#include "shared/settings/tarsk_settings.h"
#include "tests/shared/queue_test_util.h"

namespace {

class MainLoopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    StopRequested = 0;
    jobs_.hourly = [this](time_t) { ++hourly_; };
    jobs_.minutely = [this](time_t) { ++minutely_; };
    jobs_.restartRequested = [this] { return restart_.load(); };
    jobs_.everyPass = [this] { ++everyPass_; };
    jobs_.stopByte = [this] { return stopByte_.load(); };
    jobs_.setStopByte = [this] { stopByte_ = 1; };
  }
  void TearDown() override {
    StopRequested = 1;
    if (loop_.joinable()) loop_.join();
    StopRequested = 0;
  }
  void Start() {
    loop_ = std::thread([this] {
      RunMainLoop(jobs_, &passes_);
      ended_ = true;
    });
  }
  // Waits until the loop made `more` further passes. False when it ended or
  // did not get there in 30 s.
  bool WaitForPasses(unsigned more) {
    const unsigned target = passes_.load() + more;
    for (int i = 0; i < 3000 && !ended_.load(); ++i) {
      if (passes_.load() >= target) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return passes_.load() >= target;
  }
  bool WaitForEnd() {
    for (int i = 0; i < 3000 && !ended_.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return ended_.load();
  }

  MainLoopJobs jobs_;
  std::atomic<int> hourly_{0}, minutely_{0}, everyPass_{0};
  std::atomic<bool> restart_{false};
  std::atomic<uint8_t> stopByte_{0};
  std::atomic<unsigned> passes_{0};
  std::atomic<bool> ended_{false};
  std::thread loop_;
};

TEST_F(MainLoopTest, TheHourlyAndMinuteJobsRunOnTheFirstPassAndEveryPassFlushes) {
  Start();
  ASSERT_TRUE(WaitForPasses(2));
  // Two passes a second apart lie in one hour; a minute may just have turned.
  EXPECT_EQ(hourly_.load() >= 1 && hourly_.load() <= 2, true);
  EXPECT_GE(minutely_.load(), 1);
  EXPECT_LE(minutely_.load(), 2);
  EXPECT_GE(everyPass_.load(), 2);
}

TEST_F(MainLoopTest, ARestartSetsTheStopFlagAndByteAndFlushesOnceMore) {
  Start();
  ASSERT_TRUE(WaitForPasses(1));
  const int flushed = everyPass_.load();
  testing::internal::CaptureStderr();
  restart_ = true;
  ASSERT_TRUE(WaitForEnd());
  EXPECT_EQ(StopRequested.load(), 1);
  EXPECT_EQ(stopByte_.load(), 1);
  EXPECT_GT(everyPass_.load(), flushed) << "the last pass's counts are written too";
  EXPECT_NE(testing::internal::GetCapturedStderr().find("main: Restarting for configuration update\n"),
            std::string::npos);
}

// The services' restart rule: a trigger newer than the one read at start
// ends the loop, one not newer leaves it running pass after pass.
TEST_F(MainLoopTest, OnlyANewerRestartTriggerEndsTheLoop) {
  QueueDataFolder data;
  data.Ini("TARSK", "ConfigurationUpdateTriggerRestart", "20260101000000");
  const std::string atStart = tarsk::ConfigurationUpdateTriggerRestart();
  jobs_.restartRequested = [atStart] {
    return tarsk::RestartTriggerNewer(tarsk::ConfigurationUpdateTriggerRestart(), atStart);
  };
  Start();
  for (const char* notNewer : {"20251231235959", "20260101000000"}) {
    SCOPED_TRACE(notNewer);
    data.Ini("TARSK", "ConfigurationUpdateTriggerRestart", notNewer);
    EXPECT_TRUE(WaitForPasses(2)) << "the loop ended";
    EXPECT_EQ(StopRequested.load(), 0);
  }
  data.Ini("TARSK", "ConfigurationUpdateTriggerRestart", "20260101000001");
  ASSERT_TRUE(WaitForEnd());
  EXPECT_EQ(StopRequested.load(), 1);
  EXPECT_EQ(stopByte_.load(), 1);
}

TEST_F(MainLoopTest, TheStopByteOrTheStopFlagEndsTheLoopWithinAPass) {
  Start();
  ASSERT_TRUE(WaitForPasses(1));
  stopByte_ = 1;  // another program asks
  EXPECT_TRUE(WaitForEnd());
  EXPECT_EQ(StopRequested.load(), 0) << "main sets the flag itself once the loop has ended";
  loop_.join();

  stopByte_ = 0;
  ended_ = false;
  Start();
  ASSERT_TRUE(WaitForPasses(1));
  StopRequested = 1;
  EXPECT_TRUE(WaitForEnd());
}

}  // namespace
