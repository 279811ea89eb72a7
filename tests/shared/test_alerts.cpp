// Tests of alert mails (parsed by Python's email package), event-log reports
// once a day, link and route error files, statistics sums and the centre's
// status area.
#include <sys/time.h>

#include <filesystem>
#include <sstream>

#include <gtest/gtest.h>

#include "platform/event_log.h"
#include "queue_test_util.h"
#include "shared/frame/status_area.h"
#include "shared/queue/alerts.h"
#include "shared/queue/counter_file.h"
#include "tests/test_support/local_time.h"

namespace fs = std::filesystem;

namespace {

// Lists every entry in the PAVOOUT folder under the data path; the error_code form turns a missing
// folder into an empty list instead of an exception, and `data` must already end in a separator
// because it is joined directly.
std::vector<std::string> SpooledMails(const std::string& data) {
  std::vector<std::string> out;
  std::error_code ec;
  for (auto& e : fs::directory_iterator(data + "PAVOOUT", ec)) out.push_back(e.path().string());
  return out;
}

// Reads the event log from the program data folder; a failed read marks the test failed but still
// returns whatever records it holds.
std::vector<EventRecord> Events() {
  std::vector<EventRecord> records;
  EXPECT_TRUE(EventLogRead(GetProgramDataDirectory(), 1, records));
  return records;
}

}  // namespace

// One error alert must both spool a mail and write one event; the mail is checked byte for byte
// first, then by an independent parser.
TEST(Alerts, MailParsesWithPythonEmail) {
  QueueDataFolder folder;
  SetEventLogSyslog(false);
  folder.Ini("TARSK", "AlertEMailRecip", "ops@example.com");
  folder.Ini("TARSK", "AlertEMailSender", "gw@example.com");
  WriteEventLog(kAlertError, "Link down\nsecond line");
  auto mails = SpooledMails(folder.path());
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_EQ(mails[0].substr(mails[0].size() - 4), ".RFC");
  std::string raw = ReadFileText(mails[0]);
  // rfind with position 0 only matches at the very start, so this checks that the mail opens with
  // these headers; the Date value changes each run, so only its name is matched.
  EXPECT_EQ(raw.rfind("To: ops@example.com\r\nX-PAVO-RCPT-TO: ops@example.com\r\nDate: ", 0), 0u) << raw;
  // The two spaces after "Subject:" and the CRLF line ends, including the one that ends the body,
  // are part of the expected bytes.
  EXPECT_NE(raw.find("\r\nFrom: gw@example.com\r\nSubject:  QivSMS Alert - ERROR\r\n\r\nLink down\r\nsecond line\r\n"),
            std::string::npos);

  // Prints one field per line; the Date must parse into a datetime with a time zone, and a defect
  // count of 0 means the parser found nothing malformed.
  const std::string script =
      "import sys, email\n"
      "from email import policy\n"
      "m = email.message_from_binary_file(open(sys.argv[1], 'rb'), policy=policy.default)\n"
      "print(m['Subject']); print(m['To']); print(m['X-PAVO-RCPT-TO']); print(m['From'])\n"
      "print(m['Date'].datetime is not None and m['Date'].datetime.tzinfo is not None)\n"
      "print(repr(m.get_content().splitlines()[:2]))\n"
      "print(len(m.defects))\n";
  WriteFileText(folder.path() + "parse.py", script);
  // 2>&1 puts any Python traceback into `out`, so a parse failure shows up in the failed
  // comparison.
  std::string out = RunCommand("python3 '" + folder.path() + "parse.py' '" + mails[0] + "' 2>&1");
  EXPECT_EQ(out,
            "QivSMS Alert - ERROR\nops@example.com\nops@example.com\ngw@example.com\nTrue\n"
            "['Link down', 'second line']\n0\n");

  auto events = Events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].type, kEventError);
  EXPECT_EQ(events[0].text, "Link down\nsecond line");
}

// SendAlertEMail returns the spooled file's path, or an empty string when the settings send no
// mail.
TEST(Alerts, SettingsDecideWhichMailsAreSent) {
  QueueDataFolder folder;
  SetEventLogSyslog(false);
  // No recipient: no mail, the event is still made.
  WriteEventLog(kAlertWarning, "queue large");
  EXPECT_TRUE(SpooledMails(folder.path()).empty());
  EXPECT_EQ(Events().size(), 1u);

  folder.Ini("TARSK", "AlertEMailRecip", "ops@example.com");
  // Only warnings are turned off; the error and information mails below still go out.
  folder.Ini("TARSK", "AlertEMailSendWarning", "No");
  // With no AlertEMailSender set, the sender becomes alerts@ followed by the PAVO HostName, as the
  // From check below shows.
  folder.PavoIni("PAVO", "HostName", "gw.example.net");
  EXPECT_TRUE(SendAlertEMail(kAlertWarning, "queue large").empty());
  std::string path = SendAlertEMail(kAlertError, "down");
  ASSERT_FALSE(path.empty());
  EXPECT_NE(ReadFileText(path).find("\r\nFrom: alerts@gw.example.net\r\n"), std::string::npos);
  std::string info = SendAlertEMail(kAlertInformation, "up");
  EXPECT_NE(ReadFileText(info).find("Subject:  QivSMS Alert - Information\r\n"), std::string::npos);
  // Two mails, the error and the information; the warning made none.
  EXPECT_EQ(SpooledMails(folder.path()).size(), 2u);
}

TEST(Alerts, OnceADay) {
  QueueDataFolder folder;
  SetEventLogSyslog(false);
  folder.Ini("TARSK", "AlertEMailRecip", "ops@example.com");
  // The first argument names a marker file in the private data folder; a second report on the same
  // day returns false and sends no mail and no event.
  EXPECT_TRUE(WriteEventLogOnceADay("SOCKET.ERR", kAlertError, "port in use"));
  EXPECT_FALSE(WriteEventLogOnceADay("SOCKET.ERR", kAlertError, "port in use"));
  EXPECT_EQ(SpooledMails(folder.path()).size(), 1u);
  EXPECT_EQ(Events().size(), 1u);
  // The marker from yesterday: reported again.
  struct timeval times[2];
  gettimeofday(&times[0], nullptr);
  // Moves both the access and modification times back 86400 seconds, one day, so the marker looks
  // as if it was written yesterday.
  times[0].tv_sec -= 86400;
  times[1] = times[0];
  utimes((GetPrivateDataDirectory() + "SOCKET.ERR").c_str(), times);
  EXPECT_TRUE(WriteEventLogOnceADay("SOCKET.ERR", kAlertError, "port in use"));
  EXPECT_EQ(SpooledMails(folder.path()).size(), 2u);
  EXPECT_EQ(Events().size(), 2u);

  // A resolution report adds an information event whose text must match exactly as produced.
  ReportLinkInitResolved("SMPP - a");
  auto events = Events();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[2].text, "SMSC Interface 'SMPP - a' successfully initiaized.  Error condition resolved.");
  EXPECT_EQ(events[2].type, kEventInformation);

  // A marker that cannot be made does not swallow the report.
  EXPECT_TRUE(WriteEventLogOnceADay("no-such-folder/Q.ERR", kAlertWarning, "queue large"));
  // The marker's folder does not exist, yet the call returns true and the event is still written.
  EXPECT_EQ(Events().size(), 4u);
}

TEST(Alerts, LinkAndRouteErrorFiles) {
  QueueDataFolder folder;
  const std::string file = GetPrivateDataDirectory() + "SMPP - 10.0.0.1-2775.ERR";
  // The ':' in the link name becomes '-' in the error file name.
  EXPECT_EQ(LinkErrorFileName("SMPP - 10.0.0.1:2775"), file);
  SetLinkErrorState("SMPP - 10.0.0.1:2775", "a long error text");
  EXPECT_EQ(ReadFileText(file), "a long error text");
  // A shorter text replaces the whole file, so nothing of the longer one is left behind.
  SetLinkErrorState("SMPP - 10.0.0.1:2775", "short");
  EXPECT_EQ(ReadFileText(file), "short");
  EXPECT_EQ(GetLinkErrorState("SMPP - 10.0.0.1:2775"), "short");
  SetLinkErrorState("SMPP - 10.0.0.1:2775", std::string(300, 'e'));
  // 300 characters are stored, but only the first 250 are read back.
  EXPECT_EQ(GetLinkErrorState("SMPP - 10.0.0.1:2775"), std::string(250, 'e'));
  // An empty text removes the file, and a missing file reads as an empty state.
  SetLinkErrorState("SMPP - 10.0.0.1:2775", "");
  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ(GetLinkErrorState("SMPP - 10.0.0.1:2775"), "");

  WriteFileText(GetPrivateDataDirectory() + "PAVOROUTE--mm7-a.ERR", "route down");
  // The route "mm7/a" is looked up under the file PAVOROUTE--mm7-a.ERR, with the slash turned into
  // '-'.
  EXPECT_EQ(GetRouteErrorState("mm7/a"), "route down");
}

// Slots are zero-based days of the year, so sums over the last days must continue into the
// previous year's file.
TEST(Alerts, StatisticsSumsReachIntoThePreviousYear) {
  QueueDataFolder folder;
  const std::string stats = GetPrivateDataDirectory() + "STATS/";
  // 3 January 2024: today is slot 2.
  WriteFileText(stats + "SMSSENT-2024.CTR", CounterFileFixture({{0, 1}, {1, 2}, {2, 4}}));
  // 2023 has 365 days: its last day is slot 364.
  WriteFileText(stats + "SMSSENT-2023.CTR", CounterFileFixture({{364, 10}, {361, 20}, {360, 40}, {340, 100}, {300, 1000}}));
  // The queue-size counter is read differently: both today and last30 come out as 17, the value in
  // slot 0, and the 99 in slot 2 is not counted.
  WriteFileText(stats + "SMSQSIZE.CTR", CounterFileFixture({{0, 17}, {2, 99}}));
  time_t when = LocalTime(2024, 1, 3);
  uint32_t today, last7, last30;
  ReadStatisticsCounterAt(when, "SMSSENT", today, last7, last30);
  EXPECT_EQ(today, 4u);
  // Seven days are slots 2, 1, 0, 364, 363, 362 and 361: 1+2+4 plus 10 and 20; slot 360 falls
  // outside.
  EXPECT_EQ(last7, 7u + 10 + 20);         // slots 2..0, then 364..361
  // Thirty days are slots 2..0 and then 364 down to 338, which also takes in 40 at slot 360 and
  // 100 at slot 340; 1000 at slot 300 stays outside.
  EXPECT_EQ(last30, 7u + 10 + 20 + 40 + 100);  // then down to 338
  ReadStatisticsCounterAt(when, "SMSQSIZE", today, last7, last30);
  EXPECT_EQ(today, 17u);
  EXPECT_EQ(last30, 17u);
  // A counter with no files reads as zero.
  ReadStatisticsCounterAt(when, "MMSIN-USER", today, last7, last30);
  EXPECT_EQ(last30, 0u);
}

// Another program's view of each service's area: none while the service is
// away, the owner's bytes once it runs.
TEST(Alerts, ServiceStatusAreas) {
  QueueDataFolder folder;
  struct Case {
    const char* name;
    bool (*open)(StatusArea&);
  };
  // Each opener is paired with the area name its service creates; opening must fail until an owner
  // has created it.
  for (const Case& c : {Case{"QIV_PAVO_ShMem", OpenPavoSharedMemory}, Case{"QIV_TARSK_ShMem", OpenTarskSharedMemory}}) {
    StatusArea view;
    EXPECT_FALSE(c.open(view)) << c.name;
    StatusArea owner;
    ASSERT_EQ(owner.Create(c.name, 512, GetProgramDataDirectory()), StatusAreaResult::Created) << c.name;
    // The viewer must see 1 at index 2, which the owner set, and 0 at index 4, which it never
    // touched.
    owner.Set(2, 1);
    ASSERT_TRUE(c.open(view)) << c.name;
    EXPECT_EQ(view.Get(2), 1) << c.name;
    EXPECT_EQ(view.Get(4), 0) << c.name;
    // The viewer closes its mapping before the owner closes the area.
    CloseSharedMemory(view);
    owner.Close();
  }
  EXPECT_EQ(GetPavoUsersDirectory(), folder.path() + "PAVOUSERS/");
}
