// The message store's scheduled scans on a moved clock (no waiting): the
// retention of day folders, logs and text-message records by their rules
// and defaults, orphaned VASP queue profiles (the gateway's lower-case pairs
// and young profiles kept), link expiry with all delivered and with one
// pending, the notification retry's schedule and segments (also when a
// segment of the same name is still queued), the conversion to text messages
// only for a route of Protocol SMS, and the expiry reports as Python's
// email reads them, in PAVOIN for a phone sender and PAVOOUT for a mail one.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

#include "centre/core/delivery_report_mail.h"
#include "centre/core/store_maintenance.h"
#include "outside/dorvane/dorvane.h"
#include "shared/frame/system_time.h"
#include "shared/queue/queue_directory.h"
#include "shared/queue/queue_file.h"
#include "tests/shared/queue_test_util.h"
#include "tests/test_support/local_time.h"
#include "tests/test_support/python_peer_util.h"

namespace {

namespace fs = std::filesystem;

// Returns a folder's direct entries as sorted names, or an empty list when the folder is absent,
// so a queue nobody wrote to compares equal to an empty vector instead of making the directory
// iterator throw.
std::vector<std::string> Names(const std::string& directory) {
  std::vector<std::string> out;
  if (!fs::exists(directory)) return out;
  for (auto& e : fs::directory_iterator(directory)) out.push_back(e.path().filename().string());
  // Directory order is unspecified; byte order makes the expected vectors fixed, with digits
  // before capitals and capitals before lower case, so "0000000A.INI" sorts ahead of
  // "0000000A.ini" and "0000000C.INI" ahead of "0000ABCD".
  std::sort(out.begin(), out.end());
  return out;
}

// Formats the local date of an epoch time as eight digits, the store's day-folder name;
// LocalTime(2025, 3, 15) gives "20250315".
std::string DayName(time_t t) {
  const SYSTEMTIME s = LocalSystemTimeFromEpoch(t);
  char text[16];
  std::snprintf(text, sizeof text, "%04u%02u%02u", unsigned(s.wYear), unsigned(s.wMonth), unsigned(s.wDay));
  return text;
}

// The scans take their time from now_ through the ClockForTests hook, in milliseconds, so a test
// moves the clock forward instead of sleeping.
class StoreMaintenanceTest : public ::testing::Test {
 protected:
  // The clock the scans read, in seconds since 1970.
  void SetNow(time_t t) { now_ = static_cast<int64_t>(t) * 1000; }
  // Moves the clock relative to its current value rather than to a fixed date, for checks like
  // "older than N seconds".
  void Later(time_t seconds) { now_ += static_cast<int64_t>(seconds) * 1000; }
  // Tests join names straight onto this path, as in Store() + "20240101/12/".
  std::string Store() { return GetPavoDataDirectory(); }
  // An absent key reads as "", which is what the tests compare against for a mark not yet written.
  std::string Key(const std::string& file, const char* section, const char* key) {
    return IniGetString(file.c_str(), section, key, "");
  }

  QueueDataFolder data_;
  // Starts at the real time so a test that never calls SetNow scans in the present; it is declared
  // before clock_ because members are built in declaration order and the clock's callback reads
  // it.
  std::atomic<int64_t> now_{static_cast<int64_t>(::time(nullptr)) * 1000};
  ClockForTests clock_{[this] { return now_.load(); }};
};

// ---- Hourly ----

TEST_F(StoreMaintenanceTest, StoreRetentionByRealDates) {
  // Each case names folders that must be deleted and folders that must survive one scan at the
  // given clock and retention.
  struct Case {
    const char* retain;  // DataRetainDays
    time_t now;
    std::vector<std::string> gone, kept;
  } cases[] = {
      // The default is 30 days.
      {"", LocalTime(2025, 3, 15), {"20250212"}, {"20250213", "20250315"}},
      {"7", LocalTime(2025, 3, 15), {"20250307"}, {"20250308"}},
      // Across the year: 31 December is 5 days before 5 January, 3 January 2.
      {"3", LocalTime(2025, 1, 5), {"20241231", "20201231"}, {"20250103", "20250105"}},
      // Names that are no dates of eight digits stay, whatever their age.
      {"1", LocalTime(2025, 1, 5), {}, {"2024123", "2024a231", "201412310", "20241399", "2024.231"}},
  };
  // Trace for the 7-day case: on 15 March, 20250307 is 8 days old and goes while 20250308 is
  // exactly 7 and stays, so only folders older than the retention are removed; under the default,
  // 12 February is 31 days back and goes.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.retain) + " " + DayName(c.now));
    // An empty value is written rather than left out, so the first case checks that a blank entry
    // falls back to the default.
    data_.PavoIni("PAVO", "DataRetainDays", c.retain);
    SetNow(c.now);
    // Each day folder gets an hour folder and a message file, so a kept day is proven by its file
    // surviving, not just its folder.
    for (const auto& name : c.gone) WriteFileText(Store() + name + "/12/00000001.INI", "[Message]\n");
    for (const auto& name : c.kept) WriteFileText(Store() + name + "/12/00000001.INI", "[Message]\n");
    ScanStoreRetention();
    for (const auto& name : c.gone) EXPECT_FALSE(fs::exists(Store() + name)) << name;
    for (const auto& name : c.kept) EXPECT_TRUE(fs::exists(Store() + name + "/12/00000001.INI")) << name;
    // Clearing the whole store lets the next case start with only its own folders.
    fs::remove_all(Store());
  }
}

TEST_F(StoreMaintenanceTest, LogAndTextRecordRetention) {
  // Only names of the form PAVO-YYYYMMDD.LOG, in any letter case, are subject to retention; other
  // prefixes, extensions and short dates serve as controls.
  const std::string logs = GetPavoLogDirectory();
  for (const char* name : {"PAVO-20241001.LOG", "pavo-20241002.log", "PAVO-20241231.LOG", "PAVO-2024.LOG",
                           "OTHER-20241001.LOG", "PAVO-20241001.TXT"})
    WriteFileText(logs + name, "x");
  SetNow(LocalTime(2025, 1, 5));
  // From 5 January 2025, 1 October 2024 is 96 days back and 2 October 95, both past 90, so both go
  // regardless of case; 31 December is 5 days back and stays.
  ScanLogRetention();  // 90 days
  EXPECT_EQ(Names(logs), (std::vector<std::string>{"OTHER-20241001.LOG", "PAVO-2024.LOG", "PAVO-20241001.TXT",
                                                   "PAVO-20241231.LOG"}));
  data_.PavoIni("PAVO", "LogRetainDays", "3");
  // With 3 days the 5-day-old 31 December log now goes too.
  ScanLogRetention();
  EXPECT_EQ(Names(logs), (std::vector<std::string>{"OTHER-20241001.LOG", "PAVO-2024.LOG", "PAVO-20241001.TXT"}));

  // Records by their creation: 15 days by default, DataRetainDays when set.
  const std::string records = GetMmsSmsDataDirectory();
  // Only a record two folders deep counts; a file at the root and one under a folder with a dot in
  // its name are controls that must survive.
  WriteFileText(records + "12/34/ABCDEF.INI", "x");
  WriteFileText(records + "LOOSE.INI", "x");
  WriteFileText(records + "with.dot/OLD.INI", "x");
  // Age is counted from the files' creation at the real time, so 14 days later is still inside the
  // 15-day default.
  SetNow(::time(nullptr) + 14 * 86400);
  ScanMmsSmsRetention();
  EXPECT_TRUE(fs::exists(records + "12/34/ABCDEF.INI"));
  SetNow(::time(nullptr) + 16 * 86400);
  ScanMmsSmsRetention();
  // Both levels of the emptied record folders are removed along with the file.
  EXPECT_FALSE(fs::exists(records + "12"));  // emptied folders go too
  EXPECT_TRUE(fs::exists(records + "LOOSE.INI"));
  EXPECT_TRUE(fs::exists(records + "with.dot/OLD.INI"));

  WriteFileText(records + "56/78/ABCDEF.INI", "x");
  data_.PavoIni("PAVO", "DataRetainDays", "7");
  // The time is taken again from the real clock because the file was just written; 6 days is
  // inside the 7 set here and 8 days outside.
  SetNow(::time(nullptr) + 6 * 86400);
  ScanMmsSmsRetention();
  EXPECT_TRUE(fs::exists(records + "56/78/ABCDEF.INI"));
  SetNow(::time(nullptr) + 8 * 86400);
  ScanMmsSmsRetention();
  EXPECT_FALSE(fs::exists(records + "56"));
}

TEST_F(StoreMaintenanceTest, OrphanedVASPProfiles) {
  // A profile is a .INI or .ini file; one with a .mms or .MMS file of the same stem has its
  // message and is kept, while 0000000B.INI has none.
  const std::string q = GetVASPQRootDirectory();
  for (const char* name : {"0000000A.ini", "0000000A.mms", "0000000B.INI", "0000000C.INI", "0000000C.mms",
                           "0000000D.INI", "0000000D.MMS"})
    WriteFileText(q + name, "x");
  WriteFileText(q + "0000ABCD/0000000E.INI", "x");  // buckets are the workers' own
  RemoveOrphanVASPQEntries();
  // Seven loose files plus the bucket folder, none removed yet because all are newer than the
  // orphan age.
  EXPECT_EQ(Names(q).size(), 8u);  // a profile written just now may still get its message
  // Ten seconds past the age limit, so only the lone profile is old enough and unpaired.
  Later(kOrphanVASPProfileSeconds + 10);
  RemoveOrphanVASPQEntries();
  EXPECT_EQ(Names(q), (std::vector<std::string>{"0000000A.ini", "0000000A.mms", "0000000C.INI", "0000000C.mms",
                                                "0000000D.INI", "0000000D.MMS", "0000ABCD"}));
  EXPECT_TRUE(fs::exists(q + "0000ABCD/0000000E.INI"));
}

// ---- Each minute ----

TEST_F(StoreMaintenanceTest, DelivereMessagesExpireWithTheirFiles) {
  // Links of fully delivered messages expire this many minutes after the files were written.
  data_.PavoIni("PAVO", "ExpireDynamicLinks", "10");
  const time_t real = ::time(nullptr);
  const std::string old = Store() + "20240101/12/";
  // Named by the date the clock will show at the second scan, so the folder still counts as today
  // if real time is near midnight.
  const std::string today = Store() + DayName(real + 11 * 60) + "/13/";
  const std::string delivered = "[Message]\r\nSender=x\r\n[Recipient Status]\r\n+491=Delivered\r\n+492=delivered\r\n";
  // Message A's companion files, including a lock, a subfolder and mixed-case extensions, must all
  // go with its status file; 0000000Ab.mms only shares the prefix.
  for (const char* name : {"0000000A.INI", "0000000A.INI.lock", "0000000A.mms", "0000000A.HDR", "0000000A.wml",
                           "0000000A/1.htm", "0000000Ab.mms"})
    WriteFileText(old + name, name == std::string("0000000A.INI") ? delivered : "x");
  WriteFileText(today + "0000000B.INI", delivered);
  WriteFileText(today + "0000000B.MMS", "x");
  // One pending recipient keeps message C and its files even past the expiry.
  WriteFileText(today + "0000000C.INI", delivered + "+493=Pending\r\n");
  WriteFileText(today + "0000000C.MMS", "x");

  // Nine minutes is short of the ten-minute expiry, so nothing is removed.
  SetNow(real + 9 * 60);
  ExpireDynamicLinks();
  EXPECT_TRUE(fs::exists(old + "0000000A.INI"));
  SetNow(real + 11 * 60);
  ExpireDynamicLinks();
  EXPECT_EQ(Names(old), std::vector<std::string>{"0000000Ab.mms"});  // another message's file
  EXPECT_EQ(Names(today), (std::vector<std::string>{"0000000C.INI", "0000000C.MMS"}));
  fs::remove(old + "0000000Ab.mms");
  fs::remove(today + "0000000C.INI");
  fs::remove(today + "0000000C.MMS");
  // A third pass after clearing the leftovers removes the now-empty old day folder but keeps
  // today's.
  ExpireDynamicLinks();
  EXPECT_FALSE(fs::exists(Store() + "20240101"));  // emptied days go
  EXPECT_TRUE(fs::exists(today));                  // today's hours stay for the messages to come
}

// Three retries allowed, the first due 10 minutes after the status file was written.
class NotificationRetryTest : public StoreMaintenanceTest {
 protected:
  void SetUp() override {
    data_.PavoIni("PAVO", "NotifyRetryAttempts", "3");
    data_.PavoIni("PAVO", "NotifyRetryDelay", "10");
    status_ = Store() + "20240101/12/0000000A.INI";
  }
  // Only the pending recipient has a notification id and PDU; the delivered one must never be
  // retried.
  void WriteStatus(const std::string& pdu) {
    WriteFileText(status_, "[Message]\r\nSender=+4930111\r\n[Recipient Status]\r\n+447700900123=Pending\r\n"
                           "+447700900124=Delivered\r\n[NotifyID]\r\n+447700900123=300\r\n[NotifyPDU]\r\n"
                           "+447700900123=" + pdu + "\r\n");
    // Records when the status was written so RunAt can count minutes from it.
    created_ = ::time(nullptr);
  }
  std::string QueueDir() { return data_.path() + "Q/MMSQ__/"; }
  // Runs the scan minutes after the status file was written; the request files it made.
  std::vector<std::string> RunAt(time_t minutes) {
    // Compares the queue before and after one scan, so only the requests that scan made are
    // returned.
    const std::vector<std::string> before = Names(QueueDir());
    SetNow(created_ + minutes * 60);
    RetryNotifications();
    std::vector<std::string> made;
    for (const std::string& n : Names(QueueDir()))
      if (std::find(before.begin(), before.end(), n) == before.end()) made.push_back(n);
    return made;
  }
  std::string status_;
  time_t created_ = 0;
};

TEST_F(NotificationRetryTest, ScheduleAndSegments) {
  // 266 characters still go as one request with the short header, while 267 below are split.
  const std::string pdu266 = std::string(264, 'A') + "BC";
  WriteStatus(pdu266);
  // Nine minutes is before the first retry is due.
  EXPECT_TRUE(RunAt(9).empty());
  std::vector<std::string> made = RunAt(11);
  ASSERT_EQ(made.size(), 1u);
  const std::string text = ReadFileText(QueueDir() + made[0]);
  // Each field is matched as a whole line, preceded by a line feed and ended by CRLF, so a longer
  // value cannot pass as a prefix.
  for (const std::string& line : std::vector<std::string>{"PhoneNumber=+447700900123", "Data=" + pdu266, "UDH=0605040B8423F0",
                                  "SubmitUser=localsystem-pavo", "pid=00", "dcs=F5", "Binary=1"})
    EXPECT_NE(text.find("\n" + line + "\r\n"), std::string::npos) << line << "\n" << text;
  EXPECT_EQ(Key(status_, "Retry", "RetryCount"), "1");
  // LastRetry holds the clock's time at the scan that sent, which the next delay counts from.
  EXPECT_EQ(Key(status_, "Retry", "LastRetry"), FormatTimeStamp(LocalSystemTimeFromEpoch(created_ + 11 * 60)));
  // The second waits 20 minutes after the first retry, the third 30, or 15 under a cap of 15.
  EXPECT_TRUE(RunAt(11 + 19).empty());
  EXPECT_EQ(RunAt(11 + 21).size(), 1u);
  data_.PavoIni("PAVO", "NotifyRetryDelayMax", "15");
  // The third retry would wait 30 minutes after the second at 32; the cap of 15 makes it due at
  // 47, so 46 sends nothing and 48 sends.
  EXPECT_TRUE(RunAt(32 + 14).empty());
  EXPECT_EQ(RunAt(32 + 16).size(), 1u);
  EXPECT_EQ(Key(status_, "Retry", "RetryCount"), "3");
  // RetryCount has reached the three allowed attempts.
  EXPECT_TRUE(RunAt(600).empty());  // three attempts, then never again

  // 267 characters: two segments of 256 and 11, reference 300's low octet.
  fs::remove_all(QueueDir());
  const std::string pdu267 = std::string(256, '1') + std::string(11, '2');
  WriteStatus(pdu267);
  made = RunAt(11);
  ASSERT_EQ(made.size(), 2u);
  std::vector<std::string> texts = {ReadFileText(QueueDir() + made[0]), ReadFileText(QueueDir() + made[1])};
  // Request files come back in name order, not segment order; this puts the one with the first
  // segment's header first.
  std::sort(texts.begin(), texts.end(), [](const std::string& a, const std::string& b) {
    return a.find("UDH=0B05040B8423F000032C0201") != std::string::npos &&
           b.find("UDH=0B05040B8423F000032C0201") == std::string::npos;
  });
  EXPECT_NE(texts[0].find("UDH=0B05040B8423F000032C0201\r\n"), std::string::npos) << texts[0];
  EXPECT_NE(texts[0].find("Data=" + std::string(256, '1') + "\r\n"), std::string::npos);
  // The two headers differ only in their last octet, 01 and 02.
  EXPECT_NE(texts[1].find("UDH=0B05040B8423F000032C0202\r\n"), std::string::npos) << texts[1];
  EXPECT_NE(texts[1].find("Data=" + std::string(11, '2') + "\r\n"), std::string::npos);

  // A segment of the same name still queued: nothing of this retry goes out, and it is not counted.
  fs::remove(QueueDir() + made[0]);
  const std::string count = Key(status_, "Retry", "RetryCount");
  // At 32 minutes the second retry is due, but a still-queued request of the same name blocks the
  // whole retry.
  EXPECT_TRUE(RunAt(11 + 21).empty());
  EXPECT_EQ(Key(status_, "Retry", "RetryCount"), count);
  fs::remove(QueueDir() + made[1]);
  // Once both old requests are gone, one minute later the retry goes out as two segments again.
  EXPECT_EQ(RunAt(11 + 22).size(), 2u);  // the next pass sends it whole
  EXPECT_EQ(Key(status_, "Retry", "RetryCount"), "2");
}

TEST_F(NotificationRetryTest, ALongNotificationGoesWholeAndDeliveredMessagesAreMarked) {
  // A notification of 2,048 octets: every digit goes again, as the first attempt sent it.
  std::string pdu;
  // 2,048 pairs give 4,096 characters; 16 requests of 256 characters carry them all.
  for (int i = 0; i < 2048; ++i) pdu += "5A";
  WriteStatus(pdu);
  const std::vector<std::string> made = RunAt(11);
  ASSERT_EQ(made.size(), 16u);
  std::string joined;
  for (const std::string& name : made) {
    const std::string text = ReadFileText(QueueDir() + name);
    // Takes each Data value up to its CR, so the joined length can be compared with the full PDU.
    const size_t at = text.find("Data=") + 5;
    joined += text.substr(at, text.find('\r', at) - at);
  }
  EXPECT_EQ(joined.size(), pdu.size());

  // With no recipient pending, the retry sends nothing and instead marks the message as scanned.
  WriteFileText(status_, "[Recipient Status]\r\n+447700900123=Delivered\r\n");
  EXPECT_TRUE(RunAt(60).empty());
  EXPECT_EQ(Key(status_, "UndeliveredScan", "Scanned"), "Yes");
}

TEST_F(StoreMaintenanceTest, ConversionOnlyThroughARouteOfProtocolSMS) {
  data_.PavoIni("PAVO", "UndeliverableRouteToSMS", "textroute");
  // Conversion happens only when this route's VASP.INI names Protocol SMS.
  const std::string vaspIni = GetVASPConfigDirectory() + "VASPOUT/textroute/VASP.INI";
  const std::string status = Store() + "20240101/12/0000000A.INI";
  WriteFileText(status, "[Message]\r\nSender=+4930111\r\n[Recipient Status]\r\n+447700900123=Pending\r\n");
  WriteFileText(Store() + "20240101/12/0000000A.MMS", "\x8c\x84");
  const time_t real = ::time(nullptr);
  // MM7 comes first, so the later SMS pass proves the message was left unmarked by the MM7 route.
  for (const char* protocol : {"MM7", "SMS"}) {
    SCOPED_TRACE(protocol);
    WriteFileText(vaspIni, std::string("[VASP]\r\nProtocol=") + protocol + "\r\n");
    // Between 119 and 121 minutes after the files were written the message becomes due for
    // conversion.
    SetNow(real + 119 * 60);
    ConvertUndeliveredMessagesToSMS();
    EXPECT_EQ(Key(status, "UndeliveredScan", "Scanned"), "");
    SetNow(real + 121 * 60);
    ConvertUndeliveredMessagesToSMS();
    EXPECT_EQ(Key(status, "UndeliveredScan", "Scanned"), protocol == std::string("SMS") ? "Yes" : "");
  }
  // The new message is stored under today's date.
  EXPECT_TRUE(fs::exists(Store() + DayName(real + 121 * 60)));
}

TEST_F(StoreMaintenanceTest, AnUndeliveredMessageReachesItsRecipientAsPagesAndACodeText) {
  data_.PavoIni("PAVO", "UndeliverableRouteToSMS", "textroute");
  data_.Ini("TARSK", "WebPort", "1");  // no gateway answers: the code text waits in the queue
  WriteFileText(GetVASPConfigDirectory() + "VASPOUT/textroute/VASP.INI",
                "[VASP]\r\nProtocol=SMS\r\n[MMSSMS]\r\nServerURL=http://mms.example/\r\n");
  const std::string status = Store() + "20240101/12/0000000B.INI";
  // One recipient is already delivered, so only the pending one gets pages and a code text.
  WriteFileText(status, "[Message]\r\nSender=+4930111\r\nOriginalMessageID=orig-9\r\n"
                        "[Recipient Status]\r\n+447700900123=Pending\r\n+447700900124=Delivered\r\n");
  // An m-retrieve-conf with a subject and one text part.
  const std::string pdu = std::string("\x8c\x84\x8b") + "id-9" + std::string("\0\x8d\x92\x89\x01\x81\x96", 7) +
                          "Late" + std::string("\0\x84\xa3\x01\x04\x05\x03\x83\x81\xea", 10) + "still";
  WriteFileText(Store() + "20240101/12/0000000B.MMS", pdu);
  const time_t real = ::time(nullptr);
  SetNow(real + 121 * 60);
  ConvertUndeliveredMessagesToSMS();
  EXPECT_EQ(Key(status, "UndeliveredScan", "Scanned"), "Yes");

  // Only the recipient still pending: one page set under its code, its record, its text.
  std::vector<std::string> pages, records, requests;
  // Pages and records are found by extension anywhere under the text-message data folder.
  for (const auto& e : fs::recursive_directory_iterator(GetMmsSmsDataDirectory())) {
    if (e.path().extension() == ".WML") pages.push_back(e.path().string());
    if (e.path().extension() == ".INI") records.push_back(e.path().string());
  }
  for (const auto& e : fs::recursive_directory_iterator(data_.path() + "Q"))
    if (e.path().extension() == ".req") requests.push_back(e.path().string());
  ASSERT_EQ(pages.size(), 1u);
  ASSERT_EQ(records.size(), 1u);
  ASSERT_EQ(requests.size(), 1u);
  // The page is named from the last six digits of the pending recipient's number.
  EXPECT_EQ(fs::path(pages[0]).filename(), "900123.WML");
  EXPECT_NE(ReadFileText(pages[0]).find("still"), std::string::npos);
  EXPECT_EQ(Key(records[0], "Message", "Status"), "Pending");
  EXPECT_EQ(Key(records[0], "Message", "Subject"), "Late");
  EXPECT_EQ(Key(records[0], "Message", "OriginalMessageID"), "orig-9");
  const std::string folder = fs::path(pages[0]).parent_path().string();
  // The code is the last two characters of the page's parent folder and of the folder above it, so
  // folders XX/YY give code XXYY.
  const std::string code = folder.substr(folder.size() - 5, 2) + folder.substr(folder.size() - 2);
  EXPECT_NE(ReadFileText(requests[0]).find("Data=Multimedia message from +4930111.  To view, go to "
                                           "http://mms.example/ and enter code number " + code + ".\r\n"),
            std::string::npos)
      << ReadFileText(requests[0]);
}

// Python's email reads a spooled report: its headers in order, then "body <text>".
std::vector<std::string> ReadReport(const std::string& path) {
  // The path is passed as hex so any character in it survives the command line; the script prints
  // each header in file order, the body, and whether the file ends with a line break.
  return RunPython(
      "import email, email.policy, sys\n"
      "raw = open(bytes.fromhex(sys.argv[1]).decode(), \"rb\").read()\n"
      "m = email.message_from_bytes(raw, policy=email.policy.default)\n"
      "for k, v in m.raw_items(): print(k + \": \" + v)\n"
      "print(\"body \" + m.get_payload())\n"
      "print(\"ends with a line end\" if raw.endswith(b\"\\n\") else \"no line end after the body\")\n",
      {ToHex(path)});
}

TEST_F(StoreMaintenanceTest, ExpiryReportsByMail) {
  // Reports are due 60 minutes after the status files were written.
  data_.PavoIni("PAVO", "NonDeliveryNotificationTimeout", "60");
  data_.PavoIni("PAVO", "DomainName", "mmsc.example");
  const std::string day = Store() + "20240101/12/";
  WriteFileText(day + "0000000A.INI",
                "[Message]\r\nSender=+447700900111\r\nSubject=Hi there\r\nOriginalMessageID=orig-1\r\n"
                "SenderApplicID=app.s\r\nRecipApplicID=app.r\r\n[Recipient Status]\r\n+447700900123=Pending\r\n"
                "+447700900124=Delivered\r\n");
  WriteFileText(day + "0000000B.INI",
                "[Message]\r\nSender=someone@example.com\r\nSubject=S\r\n[Recipient Status]\r\n+4930=Pending\r\n");
  // Message C has no pending recipient, so it is marked but produces no report.
  WriteFileText(day + "0000000C.INI", "[Message]\r\nSender=+4931\r\n[Recipient Status]\r\n+4932=Delivered\r\n");
  const time_t real = ::time(nullptr);
  SetNow(real + 59 * 60);
  ScanNonDeliveryNotifications();
  EXPECT_TRUE(Names(data_.path() + "PAVOIN").empty());
  SetNow(real + 61 * 60);
  ScanNonDeliveryNotifications();
  // The second scan makes no second report because each status file already carries the Scanned
  // mark.
  ScanNonDeliveryNotifications();  // once only
  for (const char* f : {"0000000A.INI", "0000000B.INI", "0000000C.INI"})
    EXPECT_EQ(Key(day + f, "NonDeliveryNotification", "Scanned"), "Yes") << f;

  // A phone-number sender gets its report in PAVOIN; the mail sender's report goes to PAVOOUT.
  const std::vector<std::string> in = Names(data_.path() + "PAVOIN");
  ASSERT_EQ(in.size(), 1u);
  EXPECT_EQ(ReadReport(data_.path() + "PAVOIN/" + in[0]),
            (std::vector<std::string>{
                "X-Mms-3GPP-MMS-Version: 5.3.0", "X-Mms-Message-Type: MM4_delivery_report.REQ",
                "X-PAVO-RCPT-TO: +447700900111", "To: +447700900111@mmsc.example",
                "X-Mms-Message-ID: \"orig-1\"", "X-Mms-Status: Expired", "X-Mms-MM-Status-Code: Expired",
                "X-Mms-Status-Text: Message Expired without Delivery", "X-PAVO-Auth-User: localsystem",
                "Sender: system-user@mmsc.example", "From: +447700900123", "X-Mms-Applic-ID: app.s",
                "X-Mms-Reply-Applic-ID: app.r", "Subject: Not Delivered: Hi there",
                "body The MMS message that you sent to \"+447700900123\" with subject \"Hi there\" was not delivered.",
                "no line end after the body"}));
  const std::vector<std::string> out = Names(data_.path() + "PAVOOUT");
  ASSERT_EQ(out.size(), 1u);
  const std::vector<std::string> mail = ReadReport(data_.path() + "PAVOOUT/" + out[0]);
  // Index 2 is To and index 3 the message id, which holds only if the first two headers stay in
  // place.
  ASSERT_GE(mail.size(), 4u);
  EXPECT_EQ(mail[2], "To: someone@example.com");  // no X-PAVO-RCPT-TO for a mail sender
  EXPECT_EQ(mail[3].substr(0, 18), "X-Mms-Message-ID: ");  // a made-up id when none was stored
}

TEST(MM4DeliveryReport, RetrievedInAnyCaseIsDelivered) {
  MM4DeliveryReport r;
  r.sender = "+4930/TYPE=VASP:route";
  // The line break in the recipient appears in the body as two spaces, and no line of the report
  // starts with Bcc.
  r.recipient = "+4931\r\nBcc: x@example.com";
  r.subject = "S";
  // An upper-case RETRIEVED still yields a Delivered subject and no status text.
  r.status = "RETRIEVED";
  const std::string text = FormatMM4DeliveryReport(r);
  EXPECT_NE(text.find("\r\nTo: +4930/TYPE=VASP:route\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\r\nSubject: Delivered: S\r\n\r\nThe MMS message that you sent to \"+4931  Bcc: "),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("\nBcc:"), std::string::npos);
  EXPECT_EQ(text.find("X-Mms-Status-Text"), std::string::npos);
  // An empty report has no one to send to, so nothing is written and the result is empty.
  EXPECT_EQ(WriteMM4DeliveryReport(MM4DeliveryReport{}), "");  // nobody to tell
}

TEST_F(StoreMaintenanceTest, RecipientNotPending) {
  // Pending is matched in any letter case; Delivered and Rejected count as not pending.
  WriteFileText(Store() + "20240101/12/0000000A.INI",
                "[Recipient Status]\r\n+491=Pending\r\n+492=PENDING\r\n+493=Delivered\r\n+494=Rejected\r\n");
  // notPending is 1 when the recipient is not pending: delivered, rejected, absent from the file,
  // or in a message id with no status file in the store.
  struct Case {
    const char* recipient;
    const char* id;
    int notPending;
  } cases[] = {{"+491/TYPE=PLMN", "20240101/12/0000000A", 0}, {"+492", "20240101/12/0000000A", 0},
               {"+493", "20240101/12/0000000A", 1},          {"+494", "20240101/12/0000000A", 1},
               {"+495", "20240101/12/0000000A", 1},          {"+491", "20240101/12/0000000B", 1},
               {"+491", "../../PAVO", 1}};
  // A /TYPE= suffix on the recipient is cut before the lookup, so +491/TYPE=PLMN still finds +491.
  for (const Case& c : cases) EXPECT_EQ(RecipientNotPending(c.recipient, c.id), c.notPending) << c.recipient << c.id;
}

}  // namespace
