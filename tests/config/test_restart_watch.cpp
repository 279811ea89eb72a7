// The restart-trigger watch beside a UI thread: a greater stamp written by
// another process starts the program again (here a stand-in that says it
// did); the same stamp again, or the program's own restart, does not; the
// queue is counted at once and then each period. Threads share only the
// state's atomics and the trigger under its lock (ThreadSanitizer runs it).
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "config/frame/program_state.h"
#include "config/shell/restart_watch.h"
#include "outside/dorvane/dorvane.h"
#include "shared/frame/system_time.h"
#include "shared/settings/tarsk_settings.h"
#include "tests/test_support/temp_folder.h"

namespace {

class RestartWatchTest : public testing::Test {
 protected:
  void SetUp() override {
    ::setenv("TARSK_DATA", data_.path().c_str(), 1);
    DorvaneResetForTests();
    ResetProgramStateForTests();
    SMSIniSetFilename((data_.path() + "TARSK.INI").c_str());
    ASSERT_TRUE(WriteSetting(tarsk::Place(), tarsk::row::ConfigurationUpdateTriggerRestart, "20260101000000"));
    watch_.relaunch = [this] {
      ++relaunches_;
      return true;
    };
    watch_.countQueue = [this] { return ++counts_; };
    watch_.looked = [this] {
      std::lock_guard<std::mutex> hold(lock_);
      ++looks_;
      changed_.notify_all();
    };
  }
  void TearDown() override {
    Stop();
    ResetProgramStateForTests();
    DorvaneResetForTests();
  }
  void Start() {
    Program().stopWatchThread = 0;
    Program().watchThreadEnded = 0;
    thread_ = std::thread(ThreadWatchRestartTrigger, watch_);
  }
  void Stop() {
    if (!thread_.joinable()) return;
    Program().stopWatchThread = 1;
    thread_.join();
    EXPECT_EQ(Program().watchThreadEnded.load(), 1);
  }
  // Waits until the watch has looked n more times.
  bool Looks(int n) {
    std::unique_lock<std::mutex> hold(lock_);
    const int until = looks_ + n;
    return changed_.wait_for(hold, std::chrono::seconds(10), [&] { return looks_ >= until; });
  }
  // The stamp written by another process, as the services and other copies write it.
  void WriteFromAnotherProcess(const char* stamp) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::_exit(IniWriteProfileString((data_.path() + "TARSK.INI").c_str(), "TARSK", "ConfigurationUpdateTriggerRestart",
                                    stamp)
                  ? 0
                  : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }

  test_support::TempFolder data_{"config-watch"};
  RestartWatch watch_;
  std::thread thread_;
  std::atomic<int> relaunches_{0};
  std::atomic<uint32_t> counts_{0};
  std::mutex lock_;  // guards looks_
  std::condition_variable changed_;
  int looks_ = 0;
};

TEST_F(RestartWatchTest, OnlyAGreaterStampOfAnotherProgramStartsItAgain) {
  Start();
  ASSERT_TRUE(Looks(1));
  EXPECT_EQ(Program().RestartTriggerValue(), "20260101000000");
  EXPECT_EQ(counts_.load(), 1u);  // counted at once

  WriteFromAnotherProcess("20260101000000");  // the same stamp
  ASSERT_TRUE(Looks(3));
  EXPECT_EQ(relaunches_.load(), 0);
  WriteFromAnotherProcess("20251231235959");  // an older one
  ASSERT_TRUE(Looks(3));
  EXPECT_EQ(relaunches_.load(), 0);

  // The program's own restart: remembered before it is written, as the
  // restart writes it, while the UI thread and the watch both run.
  const std::string own = tarsk::FormatRestartTrigger(GetLocalSystemTime());
  ASSERT_GT(own, std::string("20260101000000"));
  Program().SetRestartTriggerValue(own);
  ASSERT_TRUE(WriteSetting(tarsk::Place(), tarsk::row::ConfigurationUpdateTriggerRestart, own));
  ASSERT_TRUE(Looks(3));
  EXPECT_EQ(relaunches_.load(), 0);

  WriteFromAnotherProcess("20991231235959");
  ASSERT_TRUE(Looks(2));  // the look that saw it, within a second
  EXPECT_EQ(relaunches_.load(), 1);
  EXPECT_EQ(Program().RestartTriggerValue(), "20991231235959");
  ASSERT_TRUE(Looks(2));
  EXPECT_EQ(relaunches_.load(), 1);  // once
  // Compared without regard to case.
  WriteFromAnotherProcess("20991231235959A");
  ASSERT_TRUE(Looks(2));
  EXPECT_EQ(relaunches_.load(), 2);
  WriteFromAnotherProcess("20991231235959a");
  ASSERT_TRUE(Looks(3));
  EXPECT_EQ(relaunches_.load(), 2);
  Stop();
}

}  // namespace
