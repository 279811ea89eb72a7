// The shared event-log file: append, read from a record number, clear,
// escaping so one event is one line, and two processes appending at once.
#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "platform/event_log.h"
#include "platform_test_util.h"

namespace {

// Each test gets a fresh temporary folder holding its log. SetUp calls SetEventLogSyslog(false)
// before every test, so each append here runs with that setting off.
class EventLogTest : public ::testing::Test {
 protected:
  void SetUp() override { SetEventLogSyslog(false); }
  TempFolder dir;
};

TEST_F(EventLogTest, AppendReadFromNumberAndClear) {
  // An append returns the number it gave the new record. In an empty folder these are 1, 2 and 3,
  // in the order the appends ran.
  EXPECT_EQ(EventLogAppend(dir.path(), kEventInformation, "Qiv SMS/MMS Gateway service started."), 1u);
  EXPECT_EQ(EventLogAppend(dir.path(), kEventError, "SMPP server not started, unable to allocate port 2775"), 2u);
  EXPECT_EQ(EventLogAppend(dir.path(), kEventWarning, "third"), 3u);

  std::vector<EventRecord> all;
  ASSERT_TRUE(EventLogRead(dir.path(), 0, all));
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[1].number, 2u);
  EXPECT_EQ(all[1].type, kEventError);
  EXPECT_EQ(all[1].source, "QivSMS");
  EXPECT_EQ(all[1].text, "SMPP server not started, unable to allocate port 2775");
  EXPECT_EQ(all[1].time.size(), 19u);  // yyyy-mm-dd hh:mm:ss
  EXPECT_EQ(all[2].type, kEventWarning);

  std::vector<EventRecord> later;
  // The start number is inclusive: reading from 3 returns record 3 alone, while reading from 0
  // returned all three.
  ASSERT_TRUE(EventLogRead(dir.path(), 3, later));
  ASSERT_EQ(later.size(), 1u);
  EXPECT_EQ(later[0].text, "third");

  ASSERT_TRUE(EventLogClear(dir.path()));
  ASSERT_TRUE(EventLogRead(dir.path(), 0, all));
  EXPECT_TRUE(all.empty());
  // Clearing restarts the numbering, so the first record after it is number 1 again.
  EXPECT_EQ(EventLogAppend(dir.path(), kEventInformation, "after clear"), 1u);
}

TEST_F(EventLogTest, MissingLogReadsEmpty) {
  // The output starts with one record, so the check proves that Read empties its output rather
  // than only adding to it.
  std::vector<EventRecord> all{EventRecord{}};
  EXPECT_TRUE(EventLogRead(dir.path(), 0, all));
  EXPECT_TRUE(all.empty());
}

TEST_F(EventLogTest, EveryEventIsOneLineWhateverItsText) {
  // These texts hold CR/LF, a tab, a backslash followed by n, a trailing newline, an empty text
  // and a lone backslash. Each must be escaped on write and read back unchanged.
  const std::string texts[] = {
      "line one\r\nline two", "tab\there", "back\\slash \\n not a newline", "trailing\n", "", "\\"};
  for (const std::string& t : texts) EventLogAppend(dir.path(), kEventInformation, t);
  std::ifstream in(EventLogPath(dir.path()));
  std::string line;
  int lines = 0;
  while (std::getline(in, line)) ++lines;
  // getline counts six physical lines for six appends, so no newline from a text reached the file
  // unescaped.
  EXPECT_EQ(lines, 6);
  std::vector<EventRecord> all;
  ASSERT_TRUE(EventLogRead(dir.path(), 0, all));
  ASSERT_EQ(all.size(), 6u);
  for (size_t i = 0; i < 6; ++i) EXPECT_EQ(all[i].text, texts[i]);
}

TEST_F(EventLogTest, HalfLineOfACrashedWriterIsSkippedAndNumberingGoesOn) {
  EventLogAppend(dir.path(), kEventInformation, "first");
  {
    std::ofstream out(EventLogPath(dir.path()), std::ios::app);
    // The record has no line end, as if a writer stopped mid-line. The next append still gets
    // number 2, and the read returns two records, so the half line is neither read nor counted.
    out << "2\t2026-01-01 00:00:00\tError\tQivSMS\tcut sh";
  }
  EXPECT_EQ(EventLogAppend(dir.path(), kEventInformation, "next"), 2u);
  std::vector<EventRecord> all;
  ASSERT_TRUE(EventLogRead(dir.path(), 0, all));
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[1].text, "next");
}

// The child and the parent each append 200 records at the same time. Afterwards the log must hold
// 400 records numbered 1 to 400 in file order and 400 distinct texts.
TEST_F(EventLogTest, TwoProcessesAppendingLoseNothing) {
  constexpr int kEach = 200;
  pid_t pid = ::fork();
  if (pid == 0) {
    for (int i = 0; i < kEach; ++i) EventLogAppend(dir.path(), kEventInformation, "child " + std::to_string(i));
    ::_exit(0);
  }
  for (int i = 0; i < kEach; ++i) EventLogAppend(dir.path(), kEventWarning, "parent " + std::to_string(i));
  int status = WaitChild(pid);
  // WaitChild gives -1 if the child overstays, which also fails this check.
  ASSERT_TRUE(WIFEXITED(status));
  std::vector<EventRecord> all;
  ASSERT_TRUE(EventLogRead(dir.path(), 0, all));
  ASSERT_EQ(all.size(), 2u * kEach);
  std::set<std::string> texts;
  for (size_t i = 0; i < all.size(); ++i) {
    EXPECT_EQ(all[i].number, i + 1) << "record numbers are unique and without gaps";
    texts.insert(all[i].text);
  }
  EXPECT_EQ(texts.size(), 2u * kEach);
}

}  // namespace
