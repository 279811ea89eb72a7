// Tests of the gateway's once-a-second loop run in this process: a restart
// trigger that is not newer than the one read at start leaves it running
// pass after pass, a newer one ends it with a stop asked, and StopRequested
// ends it too. The built program's restart is checked in test_main.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "gateway/core/main_loop.h"
#include "outside/dorvane/dorvane.h"
#include "shared/frame/process_frame.h"
#include "tests/shared/queue_test_util.h"

namespace {

class MainLoopTest : public ::testing::Test {
 protected:
  void SetUp() override { StopRequested = 0; }
  void TearDown() override {
    StopRequested = 1;
    if (loop_.joinable()) loop_.join();
    StopRequested = 0;
  }
  void Trigger(const char* value) { data_.Ini("TARSK", "ConfigurationUpdateTriggerRestart", value); }
  void Start(const std::string& triggerAtStart) {
    loop_ = std::thread([this, triggerAtStart] {
      RunMainLoop(triggerAtStart, &passes_);
      ended_ = true;
    });
  }
  // Waits until the loop made `more` further passes; with two, a whole pass
  // began after the call. False when it ended or did not get there in 30 s.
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

  QueueDataFolder data_;
  std::atomic<unsigned> passes_{0};
  std::atomic<bool> ended_{false};
  std::thread loop_;
};

TEST_F(MainLoopTest, OnlyANewerRestartTriggerEndsTheLoop) {
  Trigger("20260101000000");
  Start("20260101000000");
  for (const char* notNewer : {"20251231235959", "20260101000000"}) {
    SCOPED_TRACE(notNewer);
    Trigger(notNewer);
    EXPECT_TRUE(WaitForPasses(2)) << "the loop ended";
    EXPECT_EQ(StopRequested.load(), 0);
  }
  testing::internal::CaptureStderr();
  Trigger("20260101000001");
  ASSERT_TRUE(WaitForEnd());
  EXPECT_EQ(StopRequested.load(), 1);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("main: Restarting for configuration update\n"),
            std::string::npos);
}

TEST_F(MainLoopTest, StopRequestedEndsTheLoopWithinAPass) {
  Start("");
  ASSERT_TRUE(WaitForPasses(1));
  StopRequested = 1;
  EXPECT_TRUE(WaitForEnd());
}

}  // namespace
