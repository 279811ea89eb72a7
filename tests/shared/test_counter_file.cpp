// Tests of the statistics counter files: day slots, the file layout read back
// by an independent reader (Python's struct), short files, gauges, the change
// of year and the per-link files.
#include <stdlib.h>

#include <filesystem>
#include <sstream>
#include <vector>

#include <gtest/gtest.h>

#include "shared/frame/system_time.h"
#include "queue_test_util.h"
#include "shared/queue/counter_file.h"
#include "tests/test_support/local_time.h"

namespace fs = std::filesystem;

namespace {

// The counters of the files as Python's struct.unpack('<366I') reads them.
std::vector<std::vector<uint32_t>> PythonRead(const std::vector<std::string>& paths) {
  // The reader script is found under the folder named by TARSK_SOURCE; without that variable the
  // current directory is taken as the source root.
  const char* source = getenv("TARSK_SOURCE");
  std::string script = std::string(source ? source : ".") + "/tests/shared/counter_reader.py";
  std::string command = "python3 '" + script + "'";
  for (const std::string& p : paths) command += " '" + p + "'";
  // The reader prints one line per path, in argument order, each holding that file's counters
  // separated by whitespace; a line becomes one vector.
  std::istringstream out(RunCommand(command));
  std::vector<std::vector<uint32_t>> files;
  for (std::string line; std::getline(out, line);) {
    std::istringstream values(line);
    std::vector<uint32_t> v;
    for (uint32_t x; values >> x;) v.push_back(x);
    files.push_back(v);
  }
  return files;
}

}  // namespace

// A slot is the zero-based day of the year. In 2024 February has 29 days, so 31 + 28 = 59 for
// February 29 and 60 for March 1, while in 2023 March 1 is 59. December 31 reaches 365 only in a
// leap year, which is why a file holds 366 counters.
TEST(CounterFile, DaySlots) {
  struct Case {
    int y, m, d;
    unsigned slot;
  };
  const Case cases[] = {{2024, 1, 1, 0},   {2024, 2, 29, 59}, {2024, 3, 1, 60},  {2023, 3, 1, 59},
                        {2023, 12, 31, 364}, {2024, 12, 31, 365}, {2023, 2, 28, 58}};
  for (const Case& c : cases) EXPECT_EQ(CounterSlot(c.y, c.m, c.d), c.slot) << c.y << "-" << c.m << "-" << c.d;
}

TEST(CounterFile, FilesReadBackByAnIndependentReader) {
  QueueDataFolder folder;
  CounterSet set(GatewayCounterKinds(), "");
  time_t now = LocalTime(2024, 3, 1);
  // The clock reads `now` at each call and turns seconds into milliseconds, so assigning `now`
  // later in a test moves the set's time.
  ClockForTests clock([&] { return static_cast<int64_t>(now) * 1000; });
  set.Init(folder.path());
  set.Add(kCounterSMSSubmit, 3);
  // 3 + 70000 = 70003 lands in slot 60, March 1 of leap 2024; a value above 16 bits checks that
  // each counter is read back as a full 32-bit word.
  set.Add(kCounterSMSSubmit, 70000);
  set.Add(kCounterSMSQSize, 3);
  // 3 - 5 would be negative, so the gauge stops at 0 and its file holds only zeros.
  set.Subtract(kCounterSMSQSize, 5);  // never below 0
  set.Add(kCounterSMSInQSize, 7);
  // 7 - 2 = 5 is stored in slot 0 of a file whose name carries no year, unlike the day counter's
  // file.
  set.Subtract(kCounterSMSInQSize, 2);
  set.Flush();

  const std::string submit = folder.path() + "STATS/SMSSUBMIT-2024.CTR";
  const std::string q = folder.path() + "STATS/SMSQSIZE.CTR";
  const std::string inq = folder.path() + "STATS/SMSINQSIZE.CTR";
  EXPECT_EQ(ReadFileText(submit), CounterFileFixture({{60, 70003}}));
  EXPECT_EQ(ReadFileText(q), CounterFileFixture({}));
  EXPECT_EQ(ReadFileText(inq), CounterFileFixture({{0, 5}}));
  auto files = PythonRead({submit, inq});
  ASSERT_EQ(files.size(), 2u);
  ASSERT_EQ(files[0].size(), 366u);
  EXPECT_EQ(files[0][60], 70003u);
  EXPECT_EQ(files[1][0], 5u);

  // A new start deletes the gauges and keeps the day counters.
  set.Close();
  set.Init(folder.path());
  EXPECT_FALSE(fs::exists(inq));
  EXPECT_TRUE(fs::exists(submit));
  set.Add(kCounterSMSSubmit, 1);
  set.Close();
  // The day file survived the restart and 1 is added to the stored 70003, so the counts are taken
  // from the file rather than started again from zero.
  EXPECT_EQ(ReadFileText(submit), CounterFileFixture({{60, 70004}}));
}

TEST(CounterFile, ShortFileIsReplacedByZeros) {
  QueueDataFolder folder;
  CounterSet set(GatewayCounterKinds(), "");
  time_t now = LocalTime(2023, 3, 1);
  ClockForTests clock([&] { return static_cast<int64_t>(now) * 1000; });
  set.Init(folder.path());
  // Ten bytes are far shorter than 366 counters, so the contents are discarded; only the new count
  // remains, in slot 59, March 1 of 2023.
  WriteFileText(folder.path() + "STATS/SMSSENT-2023.CTR", "0123456789");
  set.Add(kCounterSMSSent, 2);
  set.Flush();
  EXPECT_EQ(ReadFileText(folder.path() + "STATS/SMSSENT-2023.CTR"), CounterFileFixture({{59, 2}}));
}

TEST(CounterFile, ChangeOfYear) {
  QueueDataFolder folder;
  CounterSet set(GatewayCounterKinds(), "");
  time_t now = LocalTime(2023, 12, 31, 23, 59, 59);
  ClockForTests clock([&] { return static_cast<int64_t>(now) * 1000; });
  set.Init(folder.path());
  set.Add(kCounterSMSFailed, 1);
  set.Add(kCounterSMSQSize, 5);
  // The clock crosses into 2024 between the two adds: the failures then go to a new 2024 file,
  // while the 2023 file keeps its count of 1 in slot 364, December 31.
  now = LocalTime(2024, 1, 1, 0, 0, 0);
  set.Add(kCounterSMSFailed, 2);
  set.Subtract(kCounterSMSQSize, 1);
  set.Flush();
  auto files = PythonRead({folder.path() + "STATS/SMSFAILED-2023.CTR", folder.path() + "STATS/SMSFAILED-2024.CTR",
                           folder.path() + "STATS/SMSQSIZE.CTR"});
  ASSERT_EQ(files.size(), 3u);
  ASSERT_EQ(files[0].size(), 366u);
  EXPECT_EQ(files[0][364], 1u);
  EXPECT_EQ(files[1][0], 2u);
  EXPECT_EQ(files[1][364], 0u);
  EXPECT_EQ(files[2][0], 4u);  // the gauge carries on in the same file
  set.Close();
}

TEST(CounterFile, LinkFiles) {
  QueueDataFolder folder;
  CounterSet set(GatewayCounterKinds(), "");
  time_t now = LocalTime(2024, 1, 3);
  ClockForTests clock([&] { return static_cast<int64_t>(now) * 1000; });
  set.Init(folder.path());
  const std::string path = folder.path() + "SMPP - 10.0.0.1-2775-a-b-2024.CTR";
  // The colon, slash and backslash of the link name each become "-" and the year is appended; link
  // files sit in the folder itself, not in STATS. January 3 is slot 2.
  EXPECT_EQ(set.LinkPath("SMPP - 10.0.0.1:2775/a\\b", 2024), path);
  set.AddLink("SMPP - 10.0.0.1:2775/a\\b", 4);
  set.Flush();
  EXPECT_EQ(ReadFileText(path), CounterFileFixture({{2, 4}}));

  // Idle for more than 300 seconds: closed; the next count reads the file again.
  now += 301;
  set.Flush();
  // The file is rewritten while the set has it closed; the next count must read this content
  // again, giving 9 in slot 1 and 4 + 1 = 5 in slot 2.
  WriteFileText(path, CounterFileFixture({{1, 9}, {2, 4}}));
  set.AddLink("SMPP - 10.0.0.1:2775/a\\b", 1);
  set.Close();
  EXPECT_EQ(ReadFileText(path), CounterFileFixture({{1, 9}, {2, 5}}));

  // The second constructor argument is put before each link file's name, so "r:1" becomes
  // "PAVOROUTE--r-1" with the year from the clock that is still running.
  CounterSet centre({{"MMSOUT-VASP", false}}, "PAVOROUTE--");
  centre.Init(folder.path());
  centre.AddLink("r:1", 1);
  centre.Close();
  EXPECT_TRUE(fs::exists(folder.path() + "PAVOROUTE--r-1-2024.CTR"));
}
