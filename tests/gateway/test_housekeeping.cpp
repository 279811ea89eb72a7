// Tests of the gateway's housekeeping: the hourly deletion of old daily logs
// by the date in their names, the retention clean-up by each file's real age
// (a fake clock set against the files' own creation times), and the
// queue-size alert with its "resolved" mail, parsed by Python's email package.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "gateway/core/gateway_settings.h"
#include "gateway/core/housekeeping.h"
#include "outside/dorvane/dorvane.h"
#include "platform/file_claim.h"
#include "platform/run_program.h"
#include "shared/queue/file_retention.h"
#include "shared/queue/queue_directory.h"
#include "tests/shared/queue_test_util.h"
#include "tests/test_support/local_time.h"

namespace fs = std::filesystem;

namespace {

constexpr time_t kDay = 86400;

TEST(Housekeeping, OldLogsGoByTheDateInTheirNames) {
  QueueDataFolder folder;
  const std::string logs = GetLogDirectory();
  const std::string alice = GetUsersDirectory("alice");
  struct Case {
    std::string path;
    bool deleted;
  };
  const Case cases[] = {
      {logs + "SMSOUT-20091209.LOG", true},    // 91 days before 10 March 2010
      {logs + "SMSOUT-20091210.LOG", false},   // exactly 90 days
      {logs + "smsin-20080101.log", true},
      {logs + "SMSWEB-20081231.LOG", true},    // more than a year: still by the real age
      {logs + "SMSOUT-20100310.LOG", false},   // today
      {logs + "SMSOUT-20110101.LOG", false},   // a future date
      {logs + "SMSOUT-20090010.LOG", true},    // month 0 counts as January
      {logs + "SMSOUT-2009X210.LOG", false},
      {logs + "SMSOUT-20091309.LOG", false},   // no such month
      {logs + "SMSDEBUG.LOG", false},
      {logs + "SMSOUT-20091209.TXT", false},
      {logs + "OTHER-20091209.LOG", false},
      {alice + "SMS-20091201.LOG", true},
      {alice + "SMS-20100301.LOG", false},
  };
  for (const Case& c : cases) WriteFileText(c.path, "x");
  fs::create_directories(logs + "SMSOUT-20000101.LOG");  // a directory is never deleted

  DeleteOldLogFiles(LocalTime(2010, 3, 10, 12, 0));
  for (const Case& c : cases) EXPECT_EQ(!fs::exists(c.path), c.deleted) << c.path;
  EXPECT_TRUE(fs::exists(logs + "SMSOUT-20000101.LOG"));

  // LogRetainDays counts; 65536 has 0 in its low 16 bits and means the default.
  folder.Ini("TARSK", "LogRetainDays", "5");
  WriteFileText(logs + "SMSOUT-20100304.LOG", "x");
  WriteFileText(logs + "SMSOUT-20100305.LOG", "x");
  DeleteOldLogFiles(LocalTime(2010, 3, 10, 0, 0));
  EXPECT_FALSE(fs::exists(logs + "SMSOUT-20100304.LOG"));
  EXPECT_TRUE(fs::exists(logs + "SMSOUT-20100305.LOG"));
  folder.Ini("TARSK", "LogRetainDays", "65536");
  WriteFileText(logs + "SMSOUT-20100101.LOG", "x");
  DeleteOldLogFiles(LocalTime(2010, 3, 10, 0, 0));
  EXPECT_TRUE(fs::exists(logs + "SMSOUT-20100101.LOG"));

  // Leap days count as days.
  WriteFileText(logs + "SMSIN-20120228.LOG", "x");
  WriteFileText(logs + "SMSIN-20120229.LOG", "x");
  DeleteOldLogs(logs, 1, LocalTime(2012, 3, 1, 8, 0));
  EXPECT_FALSE(fs::exists(logs + "SMSIN-20120228.LOG"));
  EXPECT_TRUE(fs::exists(logs + "SMSIN-20120229.LOG"));
}

// Two generations of files, the older created in an earlier second than the
// younger; the clock handed to the clean-up is set against their real
// creation times, so every cut-off falls exactly between the two.
class RetentionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    queue_ = GetQDirectory("", 0, nullptr);
    const std::string priv = GetPrivateDataDirectory(), data = GetProgramDataDirectory();
    tracking_ = folder_.path() + "MSGID/";
    folder_.Ini("TARSK", "MessageIDTrackingDir", (folder_.path() + "MSGID\\").c_str());
    for (const char* dir : {"old", "young"}) {
      std::string gen = dir;
      files_[gen] = {
          GetActiveSmppUsersDirectory() + gen + ".FLG",
          data + "SMPPDATA/conn1/" + gen + ".dat",
          tracking_ + "ids/" + gen + ".id",
          priv + "MMSINQ/" + gen + ".D21",
          priv + "MMSINQ/" + gen + ".txt",
          queue_ + gen + ".ERR",
          queue_ + "alice/" + gen + ".ERR",
          queue_ + gen + ".LCK",
          queue_ + "DELAYQ/20091210/1430/" + gen + ".LCK",
          queue_ + gen + ".req",
      };
      for (const std::string& f : files_[gen]) WriteFileText(f, "x");
      if (gen == "old") {
        WriteFileText(data + "SMPPDATA/conn2/only-old.dat", "x");
        time_t newest = Newest(files_["old"]);
        for (int i = 0; i < 300 && ::time(nullptr) <= newest; ++i)
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    }
    oldest_ = Newest(files_["old"]);
    young_ = Oldest(files_["young"]);
    ASSERT_LT(oldest_, young_);
  }
  static time_t Newest(const std::vector<std::string>& files) {
    time_t t = 0;
    for (auto& f : files) t = std::max(t, FileCreationTime(f));
    return t;
  }
  static time_t Oldest(const std::vector<std::string>& files) {
    time_t t = 0;
    for (auto& f : files) t = t == 0 ? FileCreationTime(f) : std::min(t, FileCreationTime(f));
    return t;
  }
  // Which of the generation's files are still there, by index.
  std::vector<bool> Present(const std::string& gen) {
    std::vector<bool> present;
    for (auto& f : files_[gen]) present.push_back(fs::exists(f));
    return present;
  }

  QueueDataFolder folder_;
  std::string queue_, tracking_;
  std::map<std::string, std::vector<std::string>> files_;
  time_t oldest_ = 0, young_ = 0;
};

// Indexes into the generations' file lists.
enum { kFlag, kSmppData, kTracking, kMmsNotification, kMmsOther, kErr, kErrNested, kLck, kLckDelayed, kQueued };

TEST_F(RetentionTest, EachSettingDeletesExactlyWhatIsOlder) {
  folder_.Ini("TARSK", "SMPPDataRetainDays", "20");
  folder_.Ini("TARSK", "ErrorQRetainDays", "5");

  // The cut-off of the error copies falls between the generations.
  RetainDataFiles(young_ + 5 * kDay);
  std::vector<bool> old = Present("old"), young = Present("young");
  EXPECT_FALSE(old[kFlag]);  // every active-user flag made before now
  EXPECT_FALSE(young[kFlag]);
  EXPECT_TRUE(old[kSmppData] && old[kTracking] && old[kMmsNotification]);  // 20 days not reached
  EXPECT_FALSE(old[kErr] || old[kErrNested]);
  EXPECT_TRUE(young[kErr] && young[kErrNested]);
  EXPECT_FALSE(old[kLck] || old[kLckDelayed] || young[kLck] || young[kLckDelayed]);  // a day is long past
  EXPECT_TRUE(old[kQueued] && young[kQueued] && old[kMmsOther]);
  EXPECT_TRUE(fs::exists(queue_ + "alice"));  // with a pattern, directories stay

  // The cut-off of SMPP data and message-id records falls between them.
  RetainDataFiles(young_ + 20 * kDay);
  old = Present("old");
  young = Present("young");
  EXPECT_FALSE(old[kSmppData] || old[kTracking] || old[kMmsNotification]);
  EXPECT_TRUE(young[kSmppData] && young[kTracking] && young[kMmsNotification]);
  EXPECT_TRUE(old[kMmsOther]);
  EXPECT_FALSE(fs::exists(GetProgramDataDirectory() + "SMPPDATA/conn2"));  // emptied: removed
  EXPECT_TRUE(fs::exists(GetProgramDataDirectory() + "SMPPDATA/conn1"));
  EXPECT_TRUE(young[kQueued] && old[kQueued]);
}

TEST(Retention, ErrorCopyDefaultsAndZero) {
  QueueDataFolder folder;
  const std::string q = GetQDirectory("", 0, nullptr);
  struct Case {
    const char* setting;
    time_t days;
  };
  const Case cases[] = {{"", 3}, {"abc", 3}, {"-2", 3}, {"7", 7}, {"0", 0}};
  for (const Case& c : cases) {
    folder.Ini("TARSK", "ErrorQRetainDays", c.setting);
    const std::string copy = q + "acct/failed.ERR";
    WriteFileText(copy, "x");
    const time_t created = FileCreationTime(copy);
    RetainDataFiles(created + c.days * kDay);  // exactly the retention: kept
    EXPECT_TRUE(fs::exists(copy)) << c.setting;
    RetainDataFiles(created + c.days * kDay + 1);
    EXPECT_FALSE(fs::exists(copy)) << c.setting;
  }
}

TEST_F(RetentionTest, HeldFilesAndFilesOutsideTheTreeSurvive) {
  FileClaim held;
  ASSERT_TRUE(held.Claim(files_["old"][kLck]));
  folder_.Ini("TARSK", "MessageIDTrackingDir", "/");  // nothing but slashes: no directory
  RetainDataFiles(young_ + 365 * kDay);
  EXPECT_TRUE(fs::exists(files_["old"][kLck]));
  EXPECT_TRUE(fs::exists(files_["young"][kTracking]));
  EXPECT_TRUE(fs::exists(files_["old"][kQueued]));
  held.Release();
  RetainDataFiles(young_ + 365 * kDay);
  EXPECT_FALSE(fs::exists(files_["old"][kLck]));
}

// ---- Message-id store and MMS notifications ------------------------------------------------------

// Runs `statements` with Python's sqlite3 on one of Dorvane's stores; `now`
// is the time in seconds. Prints what the last statement selected.
std::string StoreSql(const char* file, const std::string& statements) {
  const std::string script =
      "import sqlite3, sys, time\n"
      "db = sqlite3.connect(sys.argv[1])\n"
      "now = int(time.time())\n"
      "rows = None\n" +
      statements +
      "\ndb.commit()\n"
      "if rows is not None: print(rows)\n";
  RunOptions options;
  options.timeoutSeconds = 60;
  options.captureStderr = true;
  RunResult r = RunProgram({"python3", "-c", script, GetPrivateDataDirectory() + file}, options);
  EXPECT_TRUE(r.finished && r.exitCode == 0) << r.output;
  return r.output;
}

bool KnownId(const char* id) {
  char local[256], user[256], sender[256], recipient[256];
  return SMSCMessageIdGet("SMPP - A", id, local, user, sender, recipient) != 0;
}

TEST(Retention, OldMessageIdsAndNotificationsArePurged) {
  QueueDataFolder folder;
  for (const char* id : {"fresh", "six-days", "nine-days"}) ASSERT_NE(SMSCMessageIdAdd("SMPP - A", id, "L", "u", "s", "r"), 0);
  ASSERT_NE(MMSNotificationAdd("MODEM - M", "http://fresh"), 0);
  ASSERT_NE(MMSNotificationAdd("MODEM - M", "http://old"), 0);
  // Back-dated: 1200 mappings of eight days (more than two purge batches),
  // two more of six and nine days, and one notification of eight days.
  StoreSql("SMSCMSGID.DB",
           "db.executemany('INSERT INTO smsc_message_ids VALUES(?, ?, ?, ?, ?, ?, ?, ?)',"
           " [('SMPP - A', 'old%d' % i, 'L', 'u', 's', 'r', '20240101000000', now - 8 * 86400) for i in range(1200)])\n"
           "db.execute(\"UPDATE smsc_message_ids SET stored_at = ? WHERE smsc_id = 'six-days'\", (now - 6 * 86400,))\n"
           "db.execute(\"UPDATE smsc_message_ids SET stored_at = ? WHERE smsc_id = 'nine-days'\", (now - 9 * 86400,))");
  StoreSql("MMSNOTIFY.DB",
           "db.execute(\"UPDATE mms_notifications SET stored_at = ? WHERE content_location = 'http://old'\","
           " (now - 8 * 86400,))");

  // A RetryMaxAge of ten days keeps mappings ten days.
  folder.Ini("TARSK", "RetryMaxAge", "14400");
  RetainDataFiles(time(nullptr));
  EXPECT_TRUE(KnownId("old0") && KnownId("nine-days"));

  // By default a week.
  folder.Ini("TARSK", "RetryMaxAge", nullptr);
  RetainDataFiles(time(nullptr));
  EXPECT_EQ(StoreSql("SMSCMSGID.DB", "rows = db.execute('SELECT smsc_id FROM smsc_message_ids ORDER BY 1').fetchall()"),
            "[('fresh',), ('six-days',)]\n");
  EXPECT_NE(MMSNotificationExist("MODEM - M", "http://fresh"), 0);
  EXPECT_EQ(MMSNotificationExist("MODEM - M", "http://old"), 0);

  // MessageIdRetainDays decides when set.
  folder.Ini("TARSK", "MessageIdRetainDays", "5");
  RetainDataFiles(time(nullptr));
  EXPECT_TRUE(KnownId("fresh"));
  EXPECT_FALSE(KnownId("six-days"));
}

// ---- Queue-size alert ----------------------------------------------------------------------------

std::vector<std::string> Mails(const std::string& data) {
  std::vector<std::string> mails;
  std::error_code ec;
  for (auto& e : fs::directory_iterator(data + "PAVOOUT", ec))
    if (e.path().extension() == ".RFC") mails.push_back(e.path().string());
  std::sort(mails.begin(), mails.end());
  return mails;
}

// What Python's email package reads from a mail: subject, recipients, sender, first body line.
std::string ParseWithPython(const std::string& mail) {
  const std::string script =
      "import sys, email\n"
      "from email import policy\n"
      "m = email.message_from_binary_file(open(sys.argv[1], 'rb'), policy=policy.default)\n"
      "assert not m.defects, m.defects\n"
      "assert m['Date'].datetime is not None\n"
      "print(m['Subject']); print(m['To']); print(m['X-PAVO-RCPT-TO']); print(m['From'])\n"
      "print(m.get_content().splitlines()[0])\n";
  RunOptions options;
  options.timeoutSeconds = 60;
  options.captureStderr = true;
  RunResult r = RunProgram({"python3", "-c", script, mail}, options);
  EXPECT_TRUE(r.finished && r.exitCode == 0) << r.output;
  return r.output;
}

TEST(QueueSizeAlert, WarningAboveTheLimitAndResolvedWhenItDrops) {
  QueueDataFolder folder;
  folder.Ini("TARSK", "AlertEMailRecip", "ops@example.com");
  folder.Ini("TARSK", "AlertEMailSender", "gw@example.com");
  folder.Ini("TARSK", "AlertEMailQueueSize", "100");
  const std::string q = GetQDirectory("", 0, nullptr);
  for (int i = 0; i < 60; ++i) WriteFileText(q + "GW" + std::to_string(i) + ".req", "x");
  for (int i = 0; i < 41; ++i) WriteFileText(q + "alice/GW" + std::to_string(i) + ".REQ", "x");
  // Not counted: the centre's notification queues, other kinds, deeper levels.
  for (int i = 0; i < 50; ++i) WriteFileText(q + "MMSQ__bob/N" + std::to_string(i) + ".req", "x");
  WriteFileText(q + "mmsq__carol/N.req", "x");
  WriteFileText(q + "GW0.ERR", "x");
  WriteFileText(q + "DELAYQ/20991231/2359/GW1.req", "x");
  fs::create_directories(q + "dir.req");

  QueueSizeAlert state;
  const time_t t = LocalTime(2010, 3, 10, 12, 0);
  EXPECT_EQ(ScanAlertsOnce(state, t), 101u);
  auto mails = Mails(folder.path());
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_EQ(ParseWithPython(mails[0]),
            "QivSMS Alert - Warning\nops@example.com\nops@example.com\ngw@example.com\n"
            "Message Queue Size Alert:  101 messages are in the outbound SMS queue\n");

  EXPECT_EQ(ScanAlertsOnce(state, t + 60), 101u);
  EXPECT_EQ(ScanAlertsOnce(state, t + 3600), 101u);
  EXPECT_EQ(Mails(folder.path()).size(), 1u);  // at most one an hour
  ScanAlertsOnce(state, t + 3601);
  EXPECT_EQ(Mails(folder.path()).size(), 2u);

  fs::remove(q + "GW0.req");
  EXPECT_EQ(ScanAlertsOnce(state, t + 3700), 100u);
  mails = Mails(folder.path());
  ASSERT_EQ(mails.size(), 3u);
  std::string resolved;
  for (auto& m : mails)
    if (ReadFileText(m).find("Resolved") != std::string::npos) resolved = m;
  ASSERT_FALSE(resolved.empty());
  EXPECT_EQ(ParseWithPython(resolved),
            "QivSMS Alert - Information\nops@example.com\nops@example.com\ngw@example.com\n"
            "Resolved:  Message Queue Size no longer exceeds threshold (100 messages in outbound SMS queue)\n");
  ScanAlertsOnce(state, t + 3760);
  EXPECT_EQ(Mails(folder.path()).size(), 3u);  // one resolved mail only

  // Above again, then the threshold switched off: a standing alert is resolved.
  WriteFileText(q + "GW0.req", "x");
  ScanAlertsOnce(state, t + 3820);
  EXPECT_EQ(Mails(folder.path()).size(), 4u);
  folder.Ini("TARSK", "AlertEMailQueueSize", "");
  ScanAlertsOnce(state, t + 3880);
  EXPECT_EQ(Mails(folder.path()).size(), 5u);
  EXPECT_EQ(state.lastAlertTime, 0);
  ScanAlertsOnce(state, t + 3940);
  EXPECT_EQ(Mails(folder.path()).size(), 5u);
}

TEST(QueueSizeAlert, WarningsSwitchedOffAndIPNotifyFlag) {
  QueueDataFolder folder;
  folder.Ini("TARSK", "AlertEMailRecip", "ops@example.com");
  folder.Ini("TARSK", "AlertEMailQueueSize", "1");
  folder.Ini("TARSK", "AlertEMailSendWarning", "No");
  const std::string q = GetQDirectory("", 0, nullptr);
  WriteFileText(q + "a.req", "x");
  WriteFileText(q + "b.req", "x");
  QueueSizeAlert state;
  EXPECT_EQ(ScanAlertsOnce(state, 1000000), 2u);
  EXPECT_TRUE(Mails(folder.path()).empty());
  EXPECT_NE(state.lastAlertTime, 0);  // standing, though no mail went out

  g_GatewaySettings.ipNotification.store(false);
  ScanAlertsOnce(state, 1000060);
  EXPECT_FALSE(g_GatewaySettings.ipNotification.load());
  folder.PavoIni("IPNotify", "10.0.0.1", "+15550001");
  ScanAlertsOnce(state, 1000120);
  EXPECT_TRUE(g_GatewaySettings.ipNotification.load());
}

}  // namespace
