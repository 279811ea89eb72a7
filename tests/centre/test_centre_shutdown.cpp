// The centre's stop with a worker that never ends: the wait for the threads
// gives up at its bound and names the thread, and the rest of the stop still
// runs in order (counters written, WebPortDynamic deleted, the area gone,
// "Shutdown complete!"). Run in a process of its own, since the stuck
// thread outlives the stop.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "centre/core/centre_counters.h"
#include "centre/core/centre_shutdown.h"
#include "centre/core/centre_threads.h"
#include "outside/dorvane/dorvane.h"
#include "shared/frame/listen_socket.h"
#include "shared/frame/status_area.h"
#include "shared/frame/trace_log.h"
#include "tests/shared/queue_test_util.h"
#include "tests/test_support/child_process.h"
#include "tests/test_support/temp_folder.h"

namespace {

// In the child: runs the stop on a small centre with one stuck worker.
TEST(CentreStopChild, AWorkerThatNeverEnds) {
  const char* data = std::getenv("TARSK_STOP_DATA");
  if (data == nullptr) GTEST_SKIP() << "run by CentreStop.AWorkerThatNeverEndsKeepsNobodyPastTheBound";
  ASSERT_NE(std::freopen((std::string(data) + "stderr.txt").c_str(), "w", stderr), nullptr);
  ::setenv("TARSK_DATA", data, 1);
  DorvaneResetForTests();
  PavoIniSetFilename((std::string(data) + "PAVO.INI").c_str());
  SMSIniSetFilename((std::string(data) + "TARSK.INI").c_str());
  SetDebugLogName("PAVODEBUG", GetPavoDebugLogDirectory());
  g_Trace.debug.store(true);
  int error = 0;
  ASSERT_EQ(CreatePavoStatusArea(&error), StatusAreaResult::Created);
  InitCounters();
  AddRouteCounter("acme", 7);  // not flushed yet: the stop writes it
  ASSERT_NE(PavoIniWriteProfileString("PAVO", "WebPortDynamic", "12345"), 0);
  const char* step = nullptr;
  ListenerSlot slot;
  slot.Set(OpenTcpListener(0, 0, &step, &error));
  ASSERT_GE(slot.fd(), 0);

  ASSERT_TRUE(StartCentreThread("ThreadThatNeverEnds", [] {
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
  }));
  ASSERT_TRUE(StartCentreThread("ThreadRouteSMTPIn", &WaitForStop));
  ListenerSlot* const slots[] = {&slot};
  const auto before = std::chrono::steady_clock::now();
  const bool ended = StopCentre(slots, std::chrono::seconds(2));
  const auto took = std::chrono::steady_clock::now() - before;
  EXPECT_FALSE(ended);
  EXPECT_LT(took, std::chrono::seconds(20));
  EXPECT_EQ(slot.fd(), -1);
  std::fflush(nullptr);
  std::_Exit(::testing::Test::HasFailure() ? 1 : 0);  // the stuck thread must not meet destructors
}

TEST(CentreStop, AWorkerThatNeverEndsKeepsNobodyPastTheBound) {
  QueueDataFolder data;
  const int status = test_support::RunThisTestProgram("CentreStopChild.AWorkerThatNeverEnds",
                                                      {{"TARSK_STOP_DATA", data.path()}}, std::chrono::seconds(60));
  EXPECT_EQ(status, 0) << ReadFileText(data.path() + "stderr.txt");
  const std::string trace = ReadFileText(GetPavoDebugLogDirectory() + "PAVODEBUG.LOG");
  EXPECT_NE(trace.find("still running after 2000 ms, stopping anyway: ThreadThatNeverEnds"), std::string::npos)
      << trace;
  EXPECT_EQ(trace.find("ThreadRouteSMTPIn, "), std::string::npos) << "the worker that ends is not named";
  EXPECT_NE(ReadFileText(data.path() + "stderr.txt").find("Shutdown complete!\n"), std::string::npos);
  EXPECT_EQ(IniGetString((data.path() + "PAVO.INI").c_str(), "PAVO", "WebPortDynamic"), "");
  const time_t now = time(nullptr);
  struct tm local {};
  localtime_r(&now, &local);
  const std::string counts =
      ReadFileText(GetPrivateDataDirectory() + "PAVOROUTE--acme-" + std::to_string(local.tm_year + 1900) + ".CTR");
  ASSERT_EQ(counts.size(), 1464u);
  const unsigned slot = CounterSlot(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
  EXPECT_EQ(static_cast<unsigned char>(counts[slot * 4]), 7);
  EXPECT_FALSE(StatusArea::IsActive(kPavoStatusAreaName, data.path()));
  StatusArea::Remove(kPavoStatusAreaName, data.path());
}

}  // namespace
