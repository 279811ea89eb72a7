// Tests of the message logs: byte-exact lines, the daily file switch, the
// settings that silence them, and the per-account log shared with the centre.
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "shared/frame/process_frame.h"

#include "queue_test_util.h"
#include "shared/queue/flush_batch.h"
#include "shared/queue/message_log.h"
#include "shared/queue/queue_directory.h"

namespace fs = std::filesystem;

namespace {

// Builds a SYSTEMTIME from plain ints, each cut to 16 bits; milliseconds and the day of week stay
// zero from the value-initialised struct, and no field is range-checked, so values such as month
// 99 pass through as given.
SYSTEMTIME At(int y, int mo, int d, int h, int mi, int s) {
  SYSTEMTIME t{};
  t.wYear = static_cast<uint16_t>(y);
  t.wMonth = static_cast<uint16_t>(mo);
  t.wDay = static_cast<uint16_t>(d);
  t.wHour = static_cast<uint16_t>(h);
  t.wMinute = static_cast<uint16_t>(mi);
  t.wSecond = static_cast<uint16_t>(s);
  return t;
}

// The fixed moment 2024-03-07 09:05:00: it stamps the formatted lines and, through ClockGuard, the
// written ones, whose daily files therefore carry 20240307.
const SYSTEMTIME kWhen = At(2024, 3, 7, 9, 5, 0);

// Points the library clock at a SYSTEMTIME owned by the test, so assigning that variable moves
// time between writes; the clock reads it as local time, in milliseconds since the epoch plus
// wMilliseconds.
struct ClockGuard {
  explicit ClockGuard(SYSTEMTIME* t)
      : clock([t] { return static_cast<int64_t>(EpochFromLocalSystemTime(*t)) * 1000 + t->wMilliseconds; }) {}
  ClockForTests clock;
  // The destructor body runs before the clock member is destroyed, so the outbound, inbound and
  // web logs are closed while the test clock still stands.
  ~ClockGuard() {
    CloseSMSOutLog();
    CloseSMSInLog();
    CloseSMSWebLog();
  }
};

}  // namespace

TEST(MessageLog, LinesAreExact) {
  struct Case {
    const char* name;
    std::string line;
    std::string expected;
  };
  // 1100 characters overrun the cap: the attribute field is cut to 1023 characters, of which
  // Text=" takes 6, leaving 1017 x's and no room for the closing quote.
  const std::string longText(1100, 'x');
  // Attributes follow the fixed comma fields, joined by semicolons, with PID and DCS in hex
  // without padding (DCS=8); a true last argument to FormatSMSOutLogLine drops the binary fields
  // and text, and the {false, false} options of FormatUserLogLine drop Sender.
  const std::vector<Case> cases = {
      {"outbound, every attribute",
       FormatSMSOutLogLine(kWhen, "GW0000ABCD.req", "Web user", "+4477", "OK -- SMPP - a", {true, 0x40, 0xF5, "0500", "0102"},
                           "bob", "abc", "Me", false),
       "2024-03-07 09:05:00,GW0000ABCD.req,Web user,+4477,OK -- SMPP - a,"
       "SubmitUser=bob;Sender=Me;SMSCMsgId=abc;Binary=1;PID=40;DCS=F5;UDH=0500;Data=0102"},
      {"system line without attributes",
       FormatSMSOutLogLine(kWhen, "System", "", "UCP - x", "UCP Receive Failure -- General Socket Error", {}, "", "", "",
                           false),
       "2024-03-07 09:05:00,System,,UCP - x,UCP Receive Failure -- General Socket Error"},
      {"text is quoted, line breaks escaped",
       FormatSMSOutLogLine(kWhen, "f.req", "s", "r", "OK -- L", {false, 0, 0, "", "hello\r\nworld"}, "", "", "", false),
       "2024-03-07 09:05:00,f.req,s,r,OK -- L,Text=\"hello\\r\\nworld\""},
      {"GSM 7-bit hex shown as text",
       FormatSMSOutLogLine(kWhen, "f.req", "s", "r", "OK", {true, 0, 0, "", "E8329BFD06"}, "", "", "", false),
       "2024-03-07 09:05:00,f.req,s,r,OK,Text=\"hello\""},
      {"UCS-2 hex shown as text",
       FormatSMSOutLogLine(kWhen, "f.req", "s", "r", "OK", {true, 0, 8, "", "00480069"}, "", "", "", false),
       "2024-03-07 09:05:00,f.req,s,r,OK,DCS=8;Text=\"Hi\""},
      {"details left out",
       FormatSMSOutLogLine(kWhen, "f.req", "s", "r", "OK", {true, 1, 4, "05", "01"}, "bob", "id", "Me", true),
       "2024-03-07 09:05:00,f.req,s,r,OK,SubmitUser=bob;Sender=Me;SMSCMsgId=id"},
      {"cut text loses its closing quote",
       FormatSMSOutLogLine(kWhen, "f", "s", "r", "OK", {false, 0, 0, "", longText}, "", "", "", false),
       "2024-03-07 09:05:00,f,s,r,OK,Text=\"" + std::string(1023 - 6, 'x')},
      {"inbound",
       FormatSMSInLogLine(kWhen, "+4412", "SMPP - a", "+4477", {false, 0, 0, "", "hi"}, "X", "Y", false),
       "2024-03-07 09:05:00,+4412,SMPP - a,Text=\"hi\";Recip=+4477;SMSCReceiptMsgId=X;SMSCReceiptMsgIdOrig=Y"},
      {"inbound without link or attributes", FormatSMSInLogLine(kWhen, "+4412", "", "", {}, "", "", false),
       "2024-03-07 09:05:00,+4412,"},
      {"web", FormatSMSWebLogLine(kWhen, "10.0.0.1", "", "+4477", "Text"), "2024-03-07 09:05:00,10.0.0.1,,+4477,Text"},
      {"per account",
       FormatUserLogLine(kWhen, {"bob", "SMSSubmit", "+4477", "10.0.0.1", "GW1.req", "Text", {false, 0, 0, "", "a\nb"}, "Me"},
                         {}),
       "2024-03-07 09:05:00,bob,SMSSubmit,+4477,10.0.0.1,GW1.req,Text,Sender=Me;Text=a\\nb"},
      {"per account binary",
       FormatUserLogLine(kWhen, {"bob", "SMSReceive", "+1", "+2", "x.in", "Binary", {true, 0x7F, 0xF6, "0605", "AB"}, ""},
                         {}),
       "2024-03-07 09:05:00,bob,SMSReceive,+1,+2,x.in,Binary,Binary=1;PID=7F;DCS=F6;UDH=0605;Data=AB"},
      {"the centre's per-account line",
       FormatUserLogLine(kWhen, {"bob", "MMSSubmit", "+1", "+2", "m1", "Text", {false, 0, 0, "", "t"}, "Me"}, {false, false}),
       "2024-03-07 09:05:00,bob,MMSSubmit,+1,+2,m1,Text,Text=t"},
  };
  // Each mismatch is reported under its case's name.
  for (const Case& c : cases) EXPECT_EQ(c.line, c.expected) << c.name;

  // A per-account line stays within 2047 characters and never splits a character.
  std::string utf(3000, '\0');
  // The string keeps the capacity reserved by its 3000-byte construction; 1000 three-byte
  // characters then fill it to exactly 3000 bytes, well over the line's limit.
  utf.clear();
  for (int i = 0; i < 1000; ++i) utf += "\xE2\x82\xAC";
  std::string line = FormatUserLogLine(kWhen, {"bob", "e", "r", "c", "f", "k", {false, 0, 0, "", utf}, ""}, {});
  // Longer than 2040 shows that the cut lands close to the limit, and the last three bytes being
  // one whole character shows that no character was split.
  EXPECT_LE(line.size(), 2047u);
  EXPECT_GT(line.size(), 2040u);
  EXPECT_EQ(line.substr(line.size() - 3), "\xE2\x82\xAC");
}

// Every line starts with the date and time as printf's "%u-%02u-%02u
// %02u:%02u:%02u" writes them, whatever the fields hold.
TEST(MessageLog, DateAndTimeAsPrintfWritesThem) {
  // Zero fields, a five-digit year and values far outside calendar ranges (hour 255, second 65535)
  // show that each field is printed as a plain number and that the width of 2 is a minimum, not a
  // cap.
  const std::vector<SYSTEMTIME> times = {
      At(0, 0, 0, 0, 0, 0),      At(2024, 3, 7, 9, 5, 0),          At(999, 10, 1, 10, 9, 10),
      At(9999, 12, 31, 23, 59, 59), At(10000, 99, 100, 255, 1000, 65535), At(65535, 65535, 7, 0, 60, 9)};
  for (const SYSTEMTIME& t : times) {
    char expected[64];
    // The expected text is built with the same format, so any mismatch lies in the date and time
    // part.
    std::snprintf(expected, sizeof expected, "%u-%02u-%02u %02u:%02u:%02u,E,a,,,,", t.wYear, t.wMonth, t.wDay,
                  t.wHour, t.wMinute, t.wSecond);
    EXPECT_EQ(FormatMMSLogLine(t, "E", "a", "", "", "", "", 0), expected);
  }
}

TEST(MessageLog, DailyFilesSwitchAtMidnight) {
  QueueDataFolder folder;
  // One second before midnight: the first writes go to the 20240307 files, and after the clock
  // moves the next writes must open 20240308 files.
  SYSTEMTIME now = At(2024, 3, 7, 23, 59, 59);
  ClockGuard clock(&now);
  WriteSMSOutLog("a.req", "s", "r", "OK -- L");
  WriteSMSWebLog("1.2.3.4", "bob", "+1", "Text");
  now = At(2024, 3, 8, 0, 0, 0);
  // Only the submitting user is given among the extra arguments, so the line gains the single
  // attribute SubmitUser=bob.
  WriteSMSOutLog("b.req", "s", "r", "OK -- L", false, 0, 0, "", "", "bob");
  WriteSMSInLog("+1", "L", "+2");
  const std::string logs = GetLogDirectory();
  // Each written line ends in CR LF.
  EXPECT_EQ(ReadFileText(logs + "SMSOUT-20240307.LOG"), "2024-03-07 23:59:59,a.req,s,r,OK -- L\r\n");
  EXPECT_EQ(ReadFileText(logs + "SMSOUT-20240308.LOG"), "2024-03-08 00:00:00,b.req,s,r,OK -- L,SubmitUser=bob\r\n");
  EXPECT_EQ(ReadFileText(logs + "SMSWEB-20240307.LOG"), "2024-03-07 23:59:59,1.2.3.4,bob,+1,Text\r\n");
  EXPECT_EQ(ReadFileText(logs + "SMSIN-20240308.LOG"), "2024-03-08 00:00:00,+1,L,Recip=+2\r\n");
  EXPECT_EQ(OpenSMSOutLog(), 1);
}

TEST(MessageLog, SettingsSilenceLogs) {
  QueueDataFolder folder;
  SYSTEMTIME now = kWhen;
  ClockGuard clock(&now);
  TarskSettings& s = TarskStartSettingsForTests();
  s.disableOutLog = s.disableInLog = s.disableWebLog = s.disableUserLog = true;
  // The console is captured below, so any echo of a line would show up there.
  s.debug = true;  // not even the console
  testing::internal::CaptureStdout();
  WriteSMSOutLog("a", "s", "r", "OK");
  WriteSMSInLog("a", "b", "c");
  WriteSMSWebLog("a", "b", "c", "d");
  WriteUserSMSLog("bob", "SMSSubmit", "+1", "c", "f", "Text", false, 0, 0, "", "t", "");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_TRUE(fs::is_empty(GetLogDirectory()));
  // A silenced per-account log does not even create the account's folder.
  EXPECT_FALSE(fs::exists(GetUsersDirectory("bob")));

  // Back to default settings, only the account name can silence a line: localsystem in any letter
  // case, and the empty name, write no per-account log and create no users folder.
  s = TarskSettings{};
  for (const char* account : {"localsystem", "LocalSystem", "LOCALSYSTEM", ""})
    WriteUserSMSLog(account, "SMSSubmit", "+1", "c", "f", "Text", false, 0, 0, "", "t", "");
  EXPECT_FALSE(fs::exists(GetUsersDirectory()));
}

TEST(MessageLog, LogThatCouldNotBeOpenedIsTriedAgain) {
  QueueDataFolder folder;
  SYSTEMTIME now = kWhen;
  ClockGuard clock(&now);
  const std::string logs = GetLogDirectory();
  const std::string blocker = logs + "SMSOUT-20240307.LOG";
  // A directory where the log file belongs makes its open fail, so the first line is lost.
  fs::create_directories(blocker);  // a directory where the file should be
  WriteSMSOutLog("lost.req", "s", "r", "OK");
  fs::remove(blocker);
  // With the directory gone this write opens the file, showing that the earlier failure was not
  // remembered; the file holds only this line.
  WriteSMSOutLog("kept.req", "s", "r", "OK");
  EXPECT_EQ(ReadFileText(blocker), "2024-03-07 09:05:00,kept.req,s,r,OK\r\n");
}

TEST(MessageLog, PerAccountLogWaitsForTheOtherService) {
  QueueDataFolder folder;
  SYSTEMTIME now = kWhen;
  ClockGuard clock(&now);
  const std::string path = GetUsersDirectory("bob") + "SMS-20240307.LOG";
  WriteUserSMSLog("bob", "SMSSubmit", "+1", "10.0.0.1", "a.req", "Text", false, 0, 0, "", "one\ntwo", "");
  EXPECT_EQ(ReadFileText(path), "2024-03-07 09:05:00,bob,SMSSubmit,+1,10.0.0.1,a.req,Text,Text=one\\ntwo\r\n");

  // The centre holds the file: the line waits and then goes in whole.
  UniqueFd held(open(path.c_str(), O_RDWR | O_APPEND));
  ASSERT_EQ(flock(held.get(), LOCK_EX), 0);
  // While the file is held, the append with a limit of 200 gives up and returns false; the final
  // content shows that none of it was written.
  EXPECT_FALSE(AppendUserLogLine("bob", now, "dropped", 200));
  // The writer opens the file afresh at each try: its second open shows that
  // its first try found the file held.
  UniqueFd watch(inotify_init1(IN_CLOEXEC));
  // Each open of the log file raises an event; two opens by the writer mean its first try found
  // the lock held and it is trying again.
  ASSERT_GE(inotify_add_watch(watch.get(), path.c_str(), IN_OPEN), 0);
  std::thread writer([] { WriteUserSMSLog("bob", "SMSReceive", "+2", "+3", "b.in", "Text", false, 0, 0, "", "x", ""); });
  for (int opens = 0; opens < 2;) {
    pollfd ready{watch.get(), POLLIN, 0};
    if (poll(&ready, 1, 30000) != 1) break;  // the writer never tried: the content check below fails
    // Aligned because the bytes read are viewed as inotify_event records.
    alignas(inotify_event) char events[4096];
    const ssize_t n = read(watch.get(), events, sizeof events);
    for (ssize_t at = 0; at < n;) {
      const auto* e = reinterpret_cast<const inotify_event*>(events + at);
      opens += (e->mask & IN_OPEN) != 0;
      // Each record is its header followed by e->len bytes of name.
      at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
    }
  }
  // Written while the lock is still held, so it must come before the waiting writer's line; reset
  // closes the descriptor and so releases the lock.
  EXPECT_EQ(write(held.get(), "centre line\r\n", 13), 13);
  held.reset();
  writer.join();
  EXPECT_EQ(ReadFileText(path),
            "2024-03-07 09:05:00,bob,SMSSubmit,+1,10.0.0.1,a.req,Text,Text=one\\ntwo\r\n"
            "centre line\r\n"
            "2024-03-07 09:05:00,bob,SMSReceive,+2,+3,b.in,Text,Text=x\r\n");
}

// Inside a read loop's batch the web and user log lines wait for the batch's
// wait and then go out together, each in its day's file; a thread that ends
// without a wait still writes them.
TEST(MessageLog, LinesOfABatchGoOutBeforeItsWait) {
  QueueDataFolder folder;
  SYSTEMTIME now = kWhen;
  ClockGuard clock(&now);
  const std::string bob = GetUsersDirectory("bob") + "SMS-20240307.LOG";
  const std::string web = GetLogDirectory() + "SMSWEB-20240307.LOG";
  {
    // Lines written inside this scope are held, not written, until the batch's wait.
    flush_batch::Deferral deferring(true);
    WriteUserSMSLog("bob", "SMSSubmit", "+1", "10.0.0.1", "a.req", "Text", false, 0, 0, "", "one", "");
    WriteSMSWebLog("10.0.0.1", "bob", "a.req", "Text");
    WriteUserSMSLog("alice", "SMSSubmit", "+2", "10.0.0.2", "b.req", "Text", false, 0, 0, "", "two", "");
    WriteUserSMSLog("bob", "SMSSubmit", "+3", "10.0.0.1", "c.req", "Text", false, 0, 0, "", "three", "");
    // The clock moves before the flush: the last two lines carry 00:00:01 and go to the 20240308
    // files, so each line keeps the time it was written, not the flush time.
    now = At(2024, 3, 8, 0, 0, 1);
    WriteUserSMSLog("bob", "SMSSubmit", "+4", "10.0.0.1", "d.req", "Text", false, 0, 0, "", "four", "");
    WriteSMSWebLog("10.0.0.1", "bob", "d.req", "Text");
  }
  // Leaving the deferral scope does not write the held lines.
  EXPECT_FALSE(fs::exists(bob));
  EXPECT_FALSE(fs::exists(web));
  // The wait writes every held line, grouped by file: bob's 20240307 file gets lines one and three
  // in order, alice's and the 20240308 files their own.
  EXPECT_TRUE(flush_batch::AwaitBatch());
  EXPECT_EQ(ReadFileText(bob),
            "2024-03-07 09:05:00,bob,SMSSubmit,+1,10.0.0.1,a.req,Text,Text=one\r\n"
            "2024-03-07 09:05:00,bob,SMSSubmit,+3,10.0.0.1,c.req,Text,Text=three\r\n");
  EXPECT_EQ(ReadFileText(GetUsersDirectory("bob") + "SMS-20240308.LOG"),
            "2024-03-08 00:00:01,bob,SMSSubmit,+4,10.0.0.1,d.req,Text,Text=four\r\n");
  EXPECT_EQ(ReadFileText(GetUsersDirectory("alice") + "SMS-20240307.LOG"),
            "2024-03-07 09:05:00,alice,SMSSubmit,+2,10.0.0.2,b.req,Text,Text=two\r\n");
  EXPECT_EQ(ReadFileText(web), "2024-03-07 09:05:00,10.0.0.1,bob,a.req,Text\r\n");
  EXPECT_EQ(ReadFileText(GetLogDirectory() + "SMSWEB-20240308.LOG"), "2024-03-08 00:00:01,10.0.0.1,bob,d.req,Text\r\n");

  now = kWhen;
  // This thread ends holding a deferred line and never waits for the batch; by join its line is in
  // carol's file.
  std::thread session([] {
    flush_batch::Deferral deferring(true);
    WriteUserSMSLog("carol", "SMSSubmit", "+5", "10.0.0.3", "e.req", "Text", false, 0, 0, "", "five", "");
  });
  session.join();
  EXPECT_EQ(ReadFileText(GetUsersDirectory("carol") + "SMS-20240307.LOG"),
            "2024-03-07 09:05:00,carol,SMSSubmit,+5,10.0.0.3,e.req,Text,Text=five\r\n");

  // A gateway thread's leftover lines are written before it stops counting
  // as live (main closes the logs once none is), each account in its own
  // folder: names differing in case are different folders.
  const int live = LiveThreadCount.load();
  std::atomic<bool> inside{false};
  std::thread framed([&inside] {
    ThreadFrame frame("MessageLogTest");
    inside = true;
    flush_batch::Deferral deferring(true);
    WriteUserSMSLog("Dave", "SMSSubmit", "+6", "10.0.0.4", "f.req", "Text", false, 0, 0, "", "six", "");
    WriteUserSMSLog("DAVE", "SMSSubmit", "+7", "10.0.0.4", "g.req", "Text", false, 0, 0, "", "seven", "");
  });
  while (!inside.load()) std::this_thread::yield();
  while (LiveThreadCount.load() != live) std::this_thread::yield();  // its frame ended
  // Read before join: the lines were already written when the count dropped back.
  EXPECT_EQ(ReadFileText(GetUsersDirectory("Dave") + "SMS-20240307.LOG"),
            "2024-03-07 09:05:00,Dave,SMSSubmit,+6,10.0.0.4,f.req,Text,Text=six\r\n");
  // Dave and DAVE get separate folders, each with its own line.
  EXPECT_EQ(ReadFileText(GetUsersDirectory("DAVE") + "SMS-20240307.LOG"),
            "2024-03-07 09:05:00,DAVE,SMSSubmit,+7,10.0.0.4,g.req,Text,Text=seven\r\n");
  framed.join();
}
