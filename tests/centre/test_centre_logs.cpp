// The centre's files, byte for byte, on the test clock: MMSLog lines (with
// and without a size, a recipient holding CR LF, the switch at midnight), the
// statistics and route counter files as Python's struct reads them, route
// error files, the user SMS log line against the gateway's own, and the
// alert mail of a route's start-up error as Python's email package reads it.
// The gateway's readers read what the centre wrote.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "centre/core/centre_counters.h"
#include "platform/event_log.h"
#include "shared/frame/system_time.h"
#include "shared/queue/alerts.h"
#include "shared/queue/message_log.h"
#include "shared/queue/queue_directory.h"
#include "tests/shared/queue_test_util.h"
#include "tests/test_support/local_time.h"

namespace fs = std::filesystem;

namespace {

int64_t LocalMs(int y, int mo, int d, int h, int mi, int s, int ms = 0) {
  return static_cast<int64_t>(LocalTime(y, mo, d, h, mi, s)) * 1000 + ms;
}

std::string PavoLog(const std::string& day) { return GetPavoLogDirectory() + "PAVO-" + day + ".LOG"; }

TEST(CentreMMSLog, LinesByteForByteAndANewFileAfterMidnight) {
  QueueDataFolder folder;
  int64_t now = LocalMs(2028, 2, 29, 23, 59, 58);
  ClockForTests clock([&now] { return now; });
  ASSERT_EQ(OpenMMSLog(false), 1);
  WriteMMSLog("MMSIN", "IMSI=2345", "VASP:acme", "+4479000/TYPE=PLMN", "0A1B", "4F2A.wml", 30704);
  WriteMMSLog("MMSRETRIEVE", "10.1.2.3", "", "+4479000", "ref", "OK");  // no size: no ",0"
  // A recipient from the network with a line break stays on its line, commas and all.
  WriteMMSLog("SMTPIN", "10.1.2.3", "a@b.c", "x\r\nMMSIN,forged,1", "REJECTED", "REJECTED");
  now = LocalMs(2028, 3, 1, 0, 0, 1);
  WriteMMSLog("MMSOUT", "VASP:r", "s", "t", "OK", "Q1.MMS", 5);
  CloseMMSLog();

  EXPECT_EQ(ReadFileText(PavoLog("20280229")),
            "2028-02-29 23:59:58,MMSIN,IMSI=2345,VASP:acme,+4479000/TYPE=PLMN,0A1B,4F2A.wml,30704\r\n"
            "2028-02-29 23:59:58,MMSRETRIEVE,10.1.2.3,,+4479000,ref,OK\r\n"
            "2028-02-29 23:59:58,SMTPIN,10.1.2.3,a@b.c,x  MMSIN,forged,1,REJECTED,REJECTED\r\n");
  EXPECT_EQ(ReadFileText(PavoLog("20280301")), "2028-03-01 00:00:01,MMSOUT,VASP:r,s,t,OK,Q1.MMS,5\r\n");
}

// Lines kept by a batch (nested or not) reach the log only when the
// outermost ends, in their order, each in its own day's file, and echoed.
TEST(CentreMMSLog, BatchedLinesLeaveTogetherInOrderAtTheBatchEnd) {
  QueueDataFolder folder;
  int64_t now = LocalMs(2028, 2, 29, 23, 59, 59);
  ClockForTests clock([&now] { return now; });
  ASSERT_EQ(OpenMMSLog(true), 1);
  WriteMMSLog("MMSRETRIEVE", "before", "", "", "", "");
  testing::internal::CaptureStdout();
  {
    MMSLogLineBatch batch;
    WriteMMSLog("MMSIN", "1", "", "", "", "");
    {
      MMSLogLineBatch inner;
      WriteMMSLog("MMSIN", "2", "", "", "", "");
    }
    now = LocalMs(2028, 3, 1, 0, 0, 0);
    WriteMMSLog("MMSIN", "3", "", "", "", "");
    EXPECT_EQ(ReadFileText(PavoLog("20280229")), "2028-02-29 23:59:59,MMSRETRIEVE,before,,,,\r\n");
    EXPECT_FALSE(fs::exists(PavoLog("20280301")));
  }
  const std::string echoed = testing::internal::GetCapturedStdout();
  WriteMMSLog("MMSOUT", "after", "", "", "", "");
  CloseMMSLog();
  EXPECT_EQ(ReadFileText(PavoLog("20280229")),
            "2028-02-29 23:59:59,MMSRETRIEVE,before,,,,\r\n"
            "2028-02-29 23:59:59,MMSIN,1,,,,\r\n"
            "2028-02-29 23:59:59,MMSIN,2,,,,\r\n");
  EXPECT_EQ(ReadFileText(PavoLog("20280301")),
            "2028-03-01 00:00:00,MMSIN,3,,,,\r\n"
            "2028-03-01 00:00:00,MMSOUT,after,,,,\r\n");
  EXPECT_EQ(echoed,
            "2028-02-29 23:59:59,MMSIN,1,,,,\r\n"
            "2028-02-29 23:59:59,MMSIN,2,,,,\r\n"
            "2028-03-01 00:00:00,MMSIN,3,,,,\r\n");
}

TEST(CentreMMSLog, EchoGoesToStandardOutputOnlyWhenAsked) {
  QueueDataFolder folder;
  for (bool echo : {false, true}) {
    SCOPED_TRACE(echo);
    ASSERT_EQ(OpenMMSLog(echo), 1);
    testing::internal::CaptureStdout();
    WriteMMSLog("MMSIN", "a", "b", "c", "d", "e", 0);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.find(",MMSIN,a,b,c,d,e\r\n") != std::string::npos, echo) << out;
    CloseMMSLog();
  }
}

// Python's struct reads the day cells of a counter file; prints its size and
// the cells asked for.
std::string PythonCells(const std::string& folder, const std::string& file, const std::string& cells) {
  WriteFileText(folder + "cells.py",
                "import struct, sys\n"
                "data = open(sys.argv[1], 'rb').read()\n"
                "cells = struct.unpack('<366I', data)\n"
                "print(len(data), [cells[int(i)] for i in sys.argv[2].split(',')])\n");
  return RunCommand("python3 '" + folder + "cells.py' '" + file + "' " + cells + " 2>&1");
}

TEST(CentreCounters, StatisticsFilesPerKindAndYearAsPythonReadsThem) {
  QueueDataFolder folder;
  int64_t now = LocalMs(2028, 12, 31, 12, 0, 0);
  ClockForTests clock([&now] { return now; });
  InitCounters();
  AddStatisticsCounter(PavoCounterKind::kMMSInUser, 3);
  AddStatisticsCounter(PavoCounterKind::kMMSRetrieved, 1);
  FlushRouteCounters();
  now = LocalMs(2029, 1, 1, 0, 0, 5);
  AddStatisticsCounter(PavoCounterKind::kMMSInUser, 2);
  CloseCounters();

  const std::string stats = GetPrivateDataDirectory() + "STATS/";
  // 31 December of a year divisible by 4 is cell 365; 1 January the first of the next file.
  EXPECT_EQ(PythonCells(folder.path(), stats + "MMSIN-USER-2028.CTR", "0,364,365"), "1464 [0, 0, 3]\n");
  EXPECT_EQ(PythonCells(folder.path(), stats + "MMSIN-USER-2029.CTR", "0,1"), "1464 [2, 0]\n");
  EXPECT_EQ(PythonCells(folder.path(), stats + "MMSRETRIEVED-2028.CTR", "365"), "1464 [1]\n");
  for (const char* kind : {"MMSIN-VASP", "MMSOUT-PAVO", "MMSOUT-VASP", "MMSOUT-SMTP"})
    EXPECT_FALSE(fs::exists(stats + kind + "-2028.CTR")) << kind << ": made only by a count";

  // The gateway's status pages read the centre's kinds.
  uint32_t today = 0, last7 = 0, last30 = 0;
  ReadStatisticsCounterAt(LocalTime(2029, 1, 1), "MMSIN-USER", today, last7, last30);
  EXPECT_EQ(today, 2u);
  EXPECT_EQ(last7, 5u);
  EXPECT_EQ(last30, 5u);
}

TEST(CentreCounters, ARouteNameMapsIntoItsFileWhichIsWholeFromTheStart) {
  QueueDataFolder folder;
  int64_t now = LocalMs(2027, 3, 2, 9, 0, 0);
  ClockForTests clock([&now] { return now; });
  InitCounters();
  AddRouteCounter("VASP:acme/1", 4);
  const std::string file = GetPrivateDataDirectory() + "PAVOROUTE--VASP-acme-1-2027.CTR";
  // Before the main loop's flush a reader finds the file whole, with zeros.
  ASSERT_TRUE(fs::exists(file));
  EXPECT_EQ(fs::file_size(file), 1464u);
  FlushRouteCounters();
  EXPECT_EQ(PythonCells(folder.path(), file, "60"), "1464 [4]\n");  // 2 March: 31 + 28 + 1 days before
  AddRouteCounter("VASP:acme/1", 1);
  CloseCounters();
  uint32_t today = 0, last7 = 0, last30 = 0;
  ReadCounterSumsAt(LocalTime(2027, 3, 2), [&](int) { return file; }, today, last7, last30);
  EXPECT_EQ(today, 5u);
}

// The sum of every day cell of a counter file.
uint64_t AllCells(const std::string& file) {
  const std::string data = ReadFileText(file);
  EXPECT_EQ(data.size(), 1464u) << file;
  uint64_t sum = 0;
  for (size_t at = 0; at + 4 <= data.size(); at += 4) {
    uint32_t cell = 0;
    for (int i = 3; i >= 0; --i) cell = cell << 8 | static_cast<unsigned char>(data[at + i]);
    sum += cell;
  }
  return sum;
}

// Workers count while the main loop flushes and closes the files gone idle
// (the clock jumps 301 s a flush, days included): no count is lost to a file
// being closed or opened again under a worker.
TEST(CentreCounters, CountsOfManyThreadsSurviveTheFlushesThatCloseIdleFiles) {
  QueueDataFolder folder;
  std::atomic<int64_t> now = LocalMs(2027, 1, 1, 8, 0, 0);
  ClockForTests clock([&now] { return now.load(); });
  InitCounters();
  constexpr int kThreads = 8, kAdds = 2000, kRoutes = 4;
  std::atomic<int> done = 0;
  std::vector<std::thread> workers;
  for (int t = 0; t < kThreads; ++t)
    workers.emplace_back([t, &done] {
      for (int n = 0; n < kAdds; ++n) {
        AddRouteCounter("VASP:r" + std::to_string((t + n) % kRoutes), 1);
        AddStatisticsCounter(PavoCounterKind::kMMSOutVASP, 1);
      }
      ++done;
    });
  int flushes = 0;
  while (done.load() < kThreads && flushes < 50'000) {  // within the year
    FlushRouteCounters();
    now += 301'000;
    ++flushes;
  }
  for (std::thread& w : workers) w.join();
  CloseCounters();

  for (int r = 0; r < kRoutes; ++r)
    EXPECT_EQ(AllCells(GetPrivateDataDirectory() + "PAVOROUTE--VASP-r" + std::to_string(r) + "-2027.CTR"),
              uint64_t{kThreads * kAdds / kRoutes});
  EXPECT_EQ(AllCells(GetPrivateDataDirectory() + "STATS/MMSOUT-VASP-2027.CTR"), uint64_t{kThreads * kAdds});
}

TEST(CentreRouteErrors, TheFileHoldsTheLastTextOnlyAndGoesWhenEmpty) {
  QueueDataFolder folder;
  const std::string file = GetPrivateDataDirectory() + "PAVOROUTE--VASP-acme-1.ERR";
  SetRouteErrorState("VASP:acme/1", "MM7 - connection refused by peer");
  EXPECT_EQ(ReadFileText(file), "MM7 - connection refused by peer");
  SetRouteErrorState("VASP:acme/1", "MM7 - 500");
  EXPECT_EQ(ReadFileText(file), "MM7 - 500");
  EXPECT_EQ(GetRouteErrorState("VASP:acme/1"), "MM7 - 500");  // the gateway's status page reader
  SetRouteErrorState("VASP:acme/1", "");
  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ(GetRouteErrorState("VASP:acme/1"), "");
}

// The centre's line for an account equals the gateway's for the same event
// (the centre's has no sender attribute to leave out).
TEST(CentreUserLog, LinesEqualTheGatewaysAndStayWithinTheirLimit) {
  QueueDataFolder folder;
  ClockForTests clock([] { return LocalMs(2027, 6, 5, 7, 8, 9); });
  struct Case {
    const char* what;
    bool binary;
    uint8_t pid, dcs;
    std::string udh, data;
    const char* attributes;
  };
  const Case cases[] = {
      {"text with a line break", false, 0, 0, "", "two\r\nlines", ",Text=two\\r\\nlines"},
      {"a header and nothing else", false, 0, 0, "0003A10201", "", ",UDH=0003A10201"},
      {"binary with pid and dcs", true, 0x41, 0xF5, "", "C0FFEE", ",Binary=1;PID=41;DCS=F5;Data=C0FFEE"},
      {"nothing to add", false, 0, 0, "", "", ""},
  };
  const std::string log = GetUsersDirectory("acct") + "SMS-20270605.LOG";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(log);
    WriteUserSMSLog("acct", "MMSSMSOUT", "+4412", "10.0.0.9", "X.req", "Text", c.binary, c.pid, c.dcs, c.udh,
                    c.data, "");
    WriteUserSMSLog(UserLogEntry{"acct", "MMSSMSOUT", "+4412", "10.0.0.9", "X.req", "Text",
                                 {c.binary, c.pid, c.dcs, c.udh, c.data}, ""},
                    UserLogOptions{false, false});
    const std::string line = std::string("2027-06-05 07:08:09,acct,MMSSMSOUT,+4412,10.0.0.9,X.req,Text") +
                             c.attributes + "\r\n";
    EXPECT_EQ(ReadFileText(log), line + line);
  }
  // A long text: the attributes, and so the line, stop at 2,047 characters.
  std::filesystem::remove(log);
  WriteUserSMSLog(UserLogEntry{"acct", "E", "r", "c", "f", "k", {false, 0, 0, "", std::string(5000, 'a')}, ""},
                  UserLogOptions{false, false});
  const std::string text = ReadFileText(log);
  ASSERT_GT(text.size(), 2u);
  EXPECT_LE(text.size() - 2, 2047u);
  // Nothing for the internal account, in any case.
  WriteUserSMSLog(UserLogEntry{"LocalSystem", "E", "r", "c", "f", "k", {}, ""}, UserLogOptions{});
  EXPECT_FALSE(fs::exists(GetUsersDirectory("LocalSystem") + "SMS-20270605.LOG"));
}

std::vector<std::string> SpooledMails(const std::string& data) {
  std::vector<std::string> mails;
  if (!fs::exists(data + "PAVOOUT")) return mails;
  for (const auto& e : fs::directory_iterator(data + "PAVOOUT")) mails.push_back(e.path().string());
  return mails;
}

TEST(CentreAlerts, ARouteStartUpErrorIsAMailPythonReadsAndAnEvent) {
  QueueDataFolder folder;
  SetEventLogSyslog(false);
  folder.Ini("TARSK", "AlertEMailRecip", "ops@example.com");
  folder.PavoIni("PAVO", "DomainName", "mmsc.example.com");
  ReportRouteInitError("VASP:acme", "MM7 - no answer");
  const auto mails = SpooledMails(folder.path());
  ASSERT_EQ(mails.size(), 1u);
  const std::string raw = ReadFileText(mails[0]);
  EXPECT_NE(raw.find("\r\nSubject:  QivSMS Alert - ERROR\r\n\r\n"), std::string::npos) << "two blanks: " << raw;
  WriteFileText(folder.path() + "parse.py",
                "import sys, email\n"
                "from email.utils import parsedate_to_datetime\n"
                "m = email.message_from_binary_file(open(sys.argv[1], 'rb'))\n"
                "print(m['To'], m['X-PAVO-RCPT-TO'], m['From'], sep='|')\n"
                "print(parsedate_to_datetime(m['Date']).tzinfo is not None)\n"
                "print(repr(m['Subject']))\n"
                "print(m.get_payload().splitlines()[0])\n");
  EXPECT_EQ(RunCommand("python3 '" + folder.path() + "parse.py' '" + mails[0] + "' 2>&1"),
            "ops@example.com|ops@example.com|alerts@mmsc.example.com\nTrue\n"
            "'QivSMS Alert - ERROR'\n"
            "Error initializing PAVO Route 'VASP:acme'.  MM7 - no answer\n");
  std::vector<EventRecord> events;
  ASSERT_TRUE(EventLogRead(GetProgramDataDirectory(), 1, events));
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].type, kEventError);

  // The level switched off: no mail, the event all the same.
  folder.Ini("TARSK", "AlertEMailSendError", "No");
  ReportRouteInitError("VASP:acme", "again");
  EXPECT_EQ(SpooledMails(folder.path()).size(), 1u);
  ASSERT_TRUE(EventLogRead(GetProgramDataDirectory(), 1, events));
  EXPECT_EQ(events.size(), 2u);
}

}  // namespace
