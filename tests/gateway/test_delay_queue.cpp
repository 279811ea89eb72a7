// Tests of the delayed queue: files under DELAYQ/<date>/<minute>/ reach the
// live queue (account sub-directories included) when their minute has come
// and not before, never replacing a queued file, and the emptied
// directories go.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "gateway/core/delay_queue.h"
#include "shared/queue/counter_file.h"
#include "shared/queue/queue_directory.h"
#include "tests/shared/queue_test_util.h"
#include "tests/test_support/local_time.h"

namespace fs = std::filesystem;

namespace {

// Queue and delay paths come from GetQDirectory. Each test writes delayed files under delay_ and
// checks what lands in queue_.
class DelayQueueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    queue_ = GetQDirectory("", 0, nullptr);
    delay_ = queue_ + "DELAYQ/";
  }
  // The default text is a minimal SMS file. The same text is read back after the move to show the
  // content is unchanged.
  void Put(const std::string& relative, const std::string& text = "[SMS]\r\nPhoneNumber=+1\r\n") {
    WriteFileText(delay_ + relative, text);
  }
  QueueDataFolder folder_;
  std::string queue_, delay_;
};

TEST_F(DelayQueueTest, MessagesAppearWhenDueAndNotBefore) {
  Put("20091210/1430/GW00000001.req");
  Put("20091210/1430/alice/GW00000002.req");
  Put("20091210/1431/GW00000003.req");
  Put("20091211/0000/GW00000004.req");
  Put("20091210/1430/GW00000005.req.1f-2.~wr");  // still being written
  // Not minute directories: never touched.
  Put("2009121/1200/GW00000006.req");
  Put("2009121x/1200/GW00000007.req");
  Put("20091210/12/GW00000008.req");
  Put("20091210/12x0/GW00000009.req");

  // inQueue lists every file expected outside DELAYQ after the pass. moved is what that pass alone
  // returns.
  struct Step {
    time_t now;
    std::vector<const char*> inQueue;  // after this pass
    int moved;
  };
  const Step steps[] = {
      {LocalTime(2009, 12, 10, 14, 29, 59), {}, 0},
      {LocalTime(2009, 12, 10, 14, 30, 0), {"GW00000001.req", "alice/GW00000002.req"}, 2},
      {LocalTime(2009, 12, 10, 14, 30, 59), {"GW00000001.req", "alice/GW00000002.req"}, 0},
      {LocalTime(2009, 12, 10, 23, 59, 59), {"GW00000001.req", "alice/GW00000002.req", "GW00000003.req"}, 1},
      {LocalTime(2009, 12, 11, 0, 0, 0),
       {"GW00000001.req", "alice/GW00000002.req", "GW00000003.req", "GW00000004.req"},
       1},
  };
  // Each moved file must raise the SMS queue-size gauge by one, so the gauge is compared across
  // all steps.
  const uint32_t gaugeBefore = GetStatisticsGauge(kCounterSMSQSize);
  int movedTotal = 0;
  for (const Step& step : steps) {
    // At 14:30:59 nothing more moves because minute 1430 was already emptied. At 23:59:59 the
    // earlier minute 1431 is due, while 20091211 waits for midnight.
    EXPECT_EQ(ProcessDelayQueueOnce(step.now), step.moved);
    movedTotal += step.moved;
    for (const char* name : step.inQueue) EXPECT_TRUE(fs::exists(queue_ + name)) << name;
    size_t count = 0;
    // Counts regular files outside DELAYQ so that a file moved to an unexpected place also fails
    // the step.
    for (auto& e : fs::recursive_directory_iterator(queue_))
      if (e.is_regular_file() && e.path().string().find("/DELAYQ/") == std::string::npos) ++count;
    EXPECT_EQ(count, step.inQueue.size());
  }
  EXPECT_EQ(GetStatisticsGauge(kCounterSMSQSize) - gaugeBefore, static_cast<uint32_t>(movedTotal));
  EXPECT_EQ(ReadFileText(queue_ + "alice/GW00000002.req"), "[SMS]\r\nPhoneNumber=+1\r\n");

  // Emptied directories are gone; the one with a file being written stays.
  EXPECT_FALSE(fs::exists(delay_ + "20091210/1430/alice"));
  // The file still being written is never moved, so its minute directory survives too.
  EXPECT_TRUE(fs::exists(delay_ + "20091210/1430/GW00000005.req.1f-2.~wr"));
  EXPECT_FALSE(fs::exists(delay_ + "20091210/1431"));
  EXPECT_FALSE(fs::exists(delay_ + "20091211"));
  for (const char* kept : {"2009121/1200/GW00000006.req", "2009121x/1200/GW00000007.req", "20091210/12/GW00000008.req",
                           "20091210/12x0/GW00000009.req"})
    EXPECT_TRUE(fs::exists(delay_ + kept)) << kept;
}

// A queued file with the same name blocks the move. The delayed copy then waits until the queued
// one is gone.
TEST_F(DelayQueueTest, QueuedFileIsNeverReplaced) {
  WriteFileText(queue_ + "GW0000000A.req", "already queued");
  Put("20091210/1430/GW0000000A.req", "delayed");
  const time_t due = LocalTime(2009, 12, 10, 14, 30);
  EXPECT_EQ(ProcessDelayQueueOnce(due), 0);
  EXPECT_EQ(ReadFileText(queue_ + "GW0000000A.req"), "already queued");
  EXPECT_TRUE(fs::exists(delay_ + "20091210/1430/GW0000000A.req"));

  fs::remove(queue_ + "GW0000000A.req");  // sent
  EXPECT_EQ(ProcessDelayQueueOnce(due), 1);
  EXPECT_EQ(ReadFileText(queue_ + "GW0000000A.req"), "delayed");
  // Once its last file has moved, the whole date directory is removed.
  EXPECT_FALSE(fs::exists(delay_ + "20091210"));
}

// MoveQueueFileNoReplace creates the missing x/y. When the target exists it fails with EEXIST and
// leaves both files as they were.
TEST_F(DelayQueueTest, MoveWithoutReplaceMakesTheTargetDirectory) {
  WriteFileText(folder_.path() + "a.req", "a");
  WriteFileText(folder_.path() + "b.req", "b");
  EXPECT_TRUE(MoveQueueFileNoReplace(folder_.path() + "a.req", folder_.path() + "x/y/a.req"));
  EXPECT_EQ(ReadFileText(folder_.path() + "x/y/a.req"), "a");
  EXPECT_FALSE(MoveQueueFileNoReplace(folder_.path() + "b.req", folder_.path() + "x/y/a.req"));
  EXPECT_EQ(errno, EEXIST);
  EXPECT_EQ(ReadFileText(folder_.path() + "x/y/a.req"), "a");
  EXPECT_EQ(ReadFileText(folder_.path() + "b.req"), "b");
}

}  // namespace
