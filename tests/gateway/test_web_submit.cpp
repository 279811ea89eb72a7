// Tests of the web interface's text and binary submissions, driven with a
// parsed request: how a message is split and what each queue file holds,
// refusals that queue nothing, values that must stay one line, account
// limits reserved and given back, bulk jobs that the bulk threads turn into
// the files a direct write makes, local routing, receipts, and replies that
// wait for the group flush.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "codec/gsm_alphabet.h"
#include "gateway/core/bulk_queue.h"
#include "gateway/web/submit_parameters.h"
#include "gateway/web/web_request.h"
#include "outside/dorvane/dorvane.h"
#include "platform/unique_fd.h"
#include "shared/accounts/credit.h"
#include "shared/accounts/quota.h"
#include "shared/accounts/send_pacing.h"
#include "shared/http/http_server_request.h"
#include "shared/queue/queue_directory.h"
#include "shared/queue/message_log.h"
#include "shared/queue/queue_file.h"
#include "tests/shared/accounting_peer.h"
#include "tests/gateway/wap_push_request_util.h"
#include "tests/shared/queue_test_util.h"
#include "tests/test_support/flush_seam.h"

namespace fs = std::filesystem;

namespace {

struct Answer {
  bool queued = false;      // the frame would send the submission reply
  std::string status;       // else the page sent
  std::string page;
  std::vector<std::string> submitInfo;
};

struct QueuedFile {
  std::string path;
  std::string text;
  SMSMessageRecord record{};
};

class WebSubmitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TarskSettings& s = TarskStartSettingsForTests();
    s.maxQDirEntries = 10000;
    s.enableBulkQ = true;
    s.separateUserQueues = true;
  }

  // The request "GET /?<query>" through the text and binary kind.
  Answer Submit(const std::string& query, const std::string& account = "acct", bool browser = false,
                const std::string& forced = "") {
    const wap_push_test::Answer r = wap_push_test::Submit(&QueueSMSSubmission, query, account, browser, forced);
    return Answer{r.replied, r.status, r.page, r.submitInfo};
  }

  // Every queue file (outbound ".req" and inbound ".in") in name order.
  std::vector<QueuedFile> Files(const std::string& root) {
    std::vector<QueuedFile> files;
    std::error_code ec;
    if (!fs::exists(root)) return files;
    for (auto& e : fs::recursive_directory_iterator(root, ec)) {
      std::string ext = e.path().extension().string();
      if (!e.is_regular_file() || (ext != ".req" && ext != ".in")) continue;
      QueuedFile f;
      f.path = e.path().string();
      f.text = ReadFileText(f.path);
      EXPECT_TRUE(ParseSMSMessage(f.text, f.record)) << f.path;
      files.push_back(std::move(f));
    }
    std::sort(files.begin(), files.end(), [](const QueuedFile& a, const QueuedFile& b) { return a.path < b.path; });
    return files;
  }
  std::vector<QueuedFile> Outbound() { return Files(TarskQRoot()); }
  static std::string TarskQRoot() { return GetQDirectory("", 0, nullptr); }

  // The keys of a file's lines, in order.
  static std::vector<std::string> Keys(const std::string& text) {
    std::vector<std::string> keys;
    size_t at = 0;
    while (at < text.size()) {
      size_t end = text.find("\r\n", at);
      std::string line = text.substr(at, end - at);
      keys.push_back(line.substr(0, line.find('=')));
      at = end == std::string::npos ? text.size() : end + 2;
    }
    return keys;
  }

  QueueDataFolder data_;
};

std::string Repeat(const std::string& s, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

// ---- Plans ------------------------------------------------------------------------------------

struct PlanCase {
  const char* name;
  std::string query;
  bool altLongText;
  bool asIs;
  std::vector<std::string> data;  // each file's Data
  std::string udhStart;           // of each file's UDH ("" none)
  int dcs;
};

TEST_F(WebSubmitTest, MessagesSplitByTheirPlan) {
  const std::string euro = "%E2%82%AC";  // two GSM characters
  const std::string greek = "%CE%B1";    // small alpha: only UCS-2 carries it
  const std::string a153 = Repeat("a", 153);
  const std::vector<PlanCase> cases = {
      {"160 GSM characters are one message", "Text=" + Repeat("a", 160), false, false, {Repeat("a", 160)}, "", 0},
      {"161 are 153 + 8 behind a concatenation header", "Text=" + Repeat("a", 161), false, false,
       {PackGSM7Hex(a153, 6), PackGSM7Hex(Repeat("a", 8), 6)}, "050003", 0},
      {"161 under AltLongText are a CR and 152, a CR and 9", "Text=" + Repeat("a", 161), true, false,
       {PackGSM7Hex("\r" + Repeat("a", 152), 6), PackGSM7Hex("\r" + Repeat("a", 9), 6)}, "050003", 0},
      {"80 euro signs fill 160", "Text=" + Repeat(euro, 80), false, false, {Repeat("\xE2\x82\xAC", 80)}, "", 0},
      {"71 UCS-2 characters are 67 + 4", "Text=" + Repeat(greek, 71), false, false,
       {Repeat("03B1", 67), Repeat("03B1", 4)}, "050003", 8},
      {"70 of them under SendLongMessagesAsIs", "Text=" + Repeat(greek, 71), false, true, {Repeat("03B1", 70)}, "", 8},
      {"Data of 280 digits is one message", "Data=" + Repeat("AB", 140), false, false, {Repeat("AB", 140)}, "", 0},
      {"282 digits are 268 + 14", "Data=" + Repeat("AB", 141) + "&dcs=4", false, false,
       {Repeat("AB", 134), Repeat("AB", 7)}, "050003", 4},
      {"dcs=10 is 0x10", "Text=hi&dcs=10", false, false, {"hi"}, "", 0x10},
  };
  for (const PlanCase& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(TarskQRoot());
    TarskStartSettingsForTests().altLongText = c.altLongText;
    TarskStartSettingsForTests().sendLongMessagesAsIs = c.asIs;
    Answer a = Submit("PhoneNumber=4477001&" + c.query);
    ASSERT_TRUE(a.queued) << a.page;
    std::vector<QueuedFile> files = Outbound();
    ASSERT_EQ(files.size(), c.data.size());
    ASSERT_EQ(a.submitInfo.size(), c.data.size());
    for (size_t i = 0; i < files.size(); ++i) {
      const SMSMessageRecord& r = files[i].record;
      EXPECT_EQ(std::string(r.PhoneNumber), "4477001");
      EXPECT_EQ(std::string(r.Data), c.data[i]);
      EXPECT_EQ(r.DCS, c.dcs);
      EXPECT_EQ(std::string(r.UDH).substr(0, 6), c.udhStart);
      if (c.data.size() > 1) {
        EXPECT_EQ(std::string(r.UDH).substr(8), "0" + std::to_string(c.data.size()) + "0" + std::to_string(i + 1));
      }
    }
  }
}

TEST_F(WebSubmitTest, HeadersKeepTheirElementsBehindTheNewConcatenation) {
  // A concatenation element (0x00) and a port element (0x05) given; 282 digits.
  Answer a = Submit("PhoneNumber=1&UDH=0B0003AA0201050412340000&Data=" + Repeat("CD", 141) + "&dcs=4");
  ASSERT_TRUE(a.queued) << a.page;
  std::vector<QueuedFile> files = Outbound();
  ASSERT_EQ(files.size(), 2u);  // 128 octets a part beside the 6-octet port element
  EXPECT_EQ(std::string(files[0].record.UDH).substr(0, 4), "0B00");
  EXPECT_NE(std::string(files[0].record.UDH).substr(6, 2), "AA");
  EXPECT_EQ(std::string(files[0].record.UDH).substr(8), "0201050412340000");
  EXPECT_EQ(strlen(files[0].record.Data), 256u);
}

TEST_F(WebSubmitTest, SenderPortMakesAPortHeaderAndPacksTheText) {
  Answer a = Submit("PhoneNumber=1&Sender=%2B123:80&Text=hello");
  ASSERT_TRUE(a.queued) << a.page;
  std::vector<QueuedFile> files = Outbound();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(std::string(files[0].record.Sender), "+123");
  EXPECT_EQ(std::string(files[0].record.UDH), "06050400000050");
  EXPECT_EQ(files[0].record.Binary, 1);
  EXPECT_EQ(std::string(files[0].record.Data), PackGSM7Hex("hello", 7 % 7));
}

TEST_F(WebSubmitTest, ForcedSendersReplaceOthers) {
  const struct {
    const char* sender;
    const char* sent;
  } cases[] = {{"333", "111"}, {"222", "222"}, {"", "111"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sender);
    fs::remove_all(TarskQRoot());
    ASSERT_TRUE(Submit(std::string("PhoneNumber=1&Text=x&Sender=") + c.sender, "acct", false, "111,222").queued);
    EXPECT_EQ(std::string(Outbound().at(0).record.Sender), c.sent);
  }
}

TEST_F(WebSubmitTest, LinesComeInEachPlansOrder) {
  ASSERT_TRUE(Submit("PhoneNumber=1&Text=hi&Sender=5&Receipt=yes&Validity=10&ExtraA=e").queued);
  EXPECT_EQ(Keys(Outbound().at(0).text),
            (std::vector<std::string>{"[SMS]", "SubmitUser", "SubmittedBy", "Sender", "ReceiptRequested", "Validity",
                                      "Data", "PhoneNumber"}));
  fs::remove_all(TarskQRoot());
  ASSERT_TRUE(Submit("PhoneNumber=1&Text=" + Repeat("%CE%B1", 2) + "&Sender=5&Receipt=yes&Validity=10").queued);
  EXPECT_EQ(Keys(Outbound().at(0).text),
            (std::vector<std::string>{"[SMS]", "SubmitUser", "SubmittedBy", "Sender", "Validity", "ReceiptRequested",
                                      "Data", "dcs", "Binary", "PhoneNumber"}));
  fs::remove_all(TarskQRoot());
  ASSERT_TRUE(Submit("PhoneNumber=1&Data=" + Repeat("AB", 141) + "&Sender=5&Receipt=yes&Validity=10").queued);
  EXPECT_EQ(Keys(Outbound().at(0).text),
            (std::vector<std::string>{"[SMS]", "SubmitUser", "SubmittedBy", "PhoneNumber", "Sender", "ReceiptRequested",
                                      "Validity", "Data", "UDH", "pid", "dcs", "Binary"}));
}

TEST_F(WebSubmitTest, DelayUntilQueuesForThatMinute) {
  ASSERT_TRUE(Submit("PhoneNumber=1&Text=x&DelayUntil=2035-12-31%2023:59:30").queued);
  std::vector<QueuedFile> files = Outbound();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_NE(files[0].path.find("20351231/2359/"), std::string::npos) << files[0].path;
  ASSERT_TRUE(Submit("PhoneNumber=1&Text=x&DelayUntil=203602291200").queued);
  ASSERT_TRUE(Submit("PhoneNumber=1&Text=x&DelayUntil=").queued);  // empty: at once
  EXPECT_EQ(Outbound().size(), 3u);
}

// ---- Refusals -----------------------------------------------------------------------------------

TEST_F(WebSubmitTest, RefusalsQueueNothing) {
  const struct {
    std::string query;
    const char* message;
  } cases[] = {
      {"PhoneNumber=1&Text=x&SMSCRoute=nowhere", "Unknown smscRoute=nowhere"},
      {"PhoneNumber=1&Data=AB&UDH=05000G", "Invalid format for UDH (hexadecimal digit characters only)."},
      {"PhoneNumber=1&Data=XYZ", "Invalid format for Text/Data parameter when binary flag is set"},
      {"PhoneNumber=&Text=x", "Invalid format for telephone number."},
      {"PhoneNumber=..%2Fother%2Flist&Text=x", "Invalid format for telephone number."},
      // Items that name no list and hold letters or path characters are no numbers: never cleaned into one.
      {"PhoneNumber=447700900301%0D%0AInjected%3D1&Text=x", "Invalid format for telephone number."},
      {"PhoneNumber=x%2Fy2&Text=x", "Invalid format for telephone number."},
      {"PhoneNumber=447700900301,nolist&Text=x", "Invalid format for telephone number."},
      // A header of 134 octets leaves no room in a part: never a division by zero.
      {"PhoneNumber=1&Data=" + Repeat("AB", 10) + "&UDH=86F184" + Repeat("00", 132),
       "Invalid format for UDH (the header leaves no room for message data)."},
      {"PhoneNumber=1&ReceiptMessageId=unknown&Text=x", "ReceiptMessageId not found in our local database"},
      {"PhoneNumber=1&Text=" + Repeat("a", 8192), "at most 8191 characters"},
      // Hex the queue file would carry cut, wrapped or inconsistent.
      {"PhoneNumber=1&Data=41&UDH=050003", "Invalid format for UDH (its first octet must count"},
      {"PhoneNumber=1&Data=41&UDH=123", "Invalid format for UDH (its first octet must count"},
      {"PhoneNumber=1&Data=414", "(whole octets: an even number of hexadecimal digits)"},
      {"PhoneNumber=1&Text=x&DestPort=-5", "Invalid format for DestPort parameter (0 to 65535)."},
      {"PhoneNumber=1&Text=x&SourcePort=99999", "Invalid format for SourcePort parameter (0 to 65535)."},
      {"PhoneNumber=1&Text=x&dcs=FFF", "Invalid format for dcs parameter"},
      {"PhoneNumber=1&Text=x&pid=G1", "Invalid format for pid parameter"},
      // A schedule that names no minute would leave at once.
      {"PhoneNumber=1&Text=x&DelayUntil=tomorrow", "Invalid format for DelayUntil parameter"},
      {"PhoneNumber=1&Text=x&DelayUntil=2035-13-01%2010:00", "Invalid format for DelayUntil parameter"},
      {"PhoneNumber=1&Text=x&DelayUntil=2035-02-29%2010:00", "Invalid format for DelayUntil parameter"},
      {"PhoneNumber=1&Text=x&DelayUntil=2035-12-31%2024:00", "Invalid format for DelayUntil parameter"},
      {"PhoneNumber=1&Text=x&DelayUntil=31/12/35", "Invalid format for DelayUntil parameter"},
  };
  fs::create_directories(data_.path() + "/other");
  WriteFileText(data_.path() + "/other/list.TXT", "5551\r\n");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    Answer a = Submit(c.query);
    EXPECT_FALSE(a.queued);
    EXPECT_EQ(a.status, "HTTP/1.0 400 Bad Request");
    EXPECT_NE(a.page.find("Invalid Parameter"), std::string::npos);
    EXPECT_NE(a.page.find(c.message), std::string::npos) << a.page;
  }
  EXPECT_TRUE(Outbound().empty());
  EXPECT_EQ(Submit("PhoneNumber=&Text=x", "acct", true).status, "HTTP/1.0 200 OK");
}

TEST_F(WebSubmitTest, UCS2BehindAHeaderThatDoesNotFitIsRefused) {
  // 2,100 characters make 8,400 digits: more than a body holds.
  Answer a = Submit("PhoneNumber=1&Data=" + Repeat("%CE%B1", 2100) + "&UDH=00");
  EXPECT_FALSE(a.queued);
  EXPECT_NE(a.page.find("Invalid format for Text/Data parameter when binary flag is set"), std::string::npos);
  fs::remove_all(TarskQRoot());
  a = Submit("PhoneNumber=1&Data=" + Repeat("%CE%B1", 3) + "&UDH=00&dcs=F0");
  ASSERT_TRUE(a.queued) << a.page;
  EXPECT_EQ(std::string(Outbound().at(0).record.Data), "03B103B103B1");
  EXPECT_EQ(Outbound().at(0).record.DCS, 0xF8);
}

// ---- Values that must stay one line -----------------------------------------------------------

TEST_F(WebSubmitTest, ValuesWithLineBreaksStayOneLine) {
  TarskStartSettingsForTests().extraHttpArgList = {"ExtraA"};
  const std::string inject = "v%0D%0APhoneNumber=999%0D%0ASMSCRoute=evil";
  const char* params[] = {"Sender", "Validity", "ServiceType", "BillingInfo", "LocalUser", "SMPPOption_x", "ExtraA"};
  for (const char* name : params) {
    SCOPED_TRACE(name);
    fs::remove_all(TarskQRoot());
    fs::remove_all(GetSmsInDirectory());
    Answer a = Submit("PhoneNumber=1&Text=x&" + std::string(name) + "=" + inject);
    ASSERT_TRUE(a.queued) << a.page;
    std::vector<QueuedFile> files = std::string(name) == "LocalUser" ? Files(GetSmsInDirectory()) : Outbound();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(std::string(files[0].record.PhoneNumber), "1");
    EXPECT_EQ(std::string(files[0].record.SMSCRoute), "");
    for (const std::string& key : Keys(files[0].text)) EXPECT_NE(key, "SMSCRoute");
    EXPECT_NE(files[0].text.find("\\r\\nPhoneNumber=999"), std::string::npos) << files[0].text;
  }
}

// ---- Account limits ------------------------------------------------------------------------------

TEST_F(WebSubmitTest, QuotaAsksForEveryFileOfTheRequest) {
  TarskSettings& s = TarskStartSettingsForTests();
  s.defaultMsgLimitPerDay = 5;
  s.defaultMsgLimitPerMonth = 100;
  const std::string threeParts = "PhoneNumber=1,2&Text=" + Repeat("a", 400);
  Answer a = Submit(threeParts);
  EXPECT_FALSE(a.queued);
  EXPECT_EQ(a.status, "HTTP/1.0 403 Forbidden");
  EXPECT_NE(a.page.find("Message Quota Exceeded"), std::string::npos);
  EXPECT_NE(a.page.find("no more than 5 messages per day"), std::string::npos) << a.page;
  EXPECT_TRUE(Outbound().empty());
  // Nothing of the refused request was counted: five single messages still pass.
  EXPECT_TRUE(Submit("PhoneNumber=1,2,3,4,5&Text=a").queued);
  EXPECT_EQ(Outbound().size(), 5u);
  s.defaultMsgLimitPerDay = 6;
  fs::remove_all(TarskQRoot());
  EXPECT_TRUE(Submit("PhoneNumber=1&Text=a", "other").queued);
  EXPECT_TRUE(Submit(threeParts, "third").queued);
  EXPECT_EQ(Outbound().size(), 7u);
}

void SetCredit(const std::string& account, int32_t balance) {
  CreateUserCredit(account);
  WriteFileText(CreditFileName(account), std::string(reinterpret_cast<const char*>(&balance), 4));
}

int32_t Credit(const std::string& account) {
  std::string bytes = ReadFileText(CreditFileName(account));
  int32_t v = 0;
  if (bytes.size() == 4) memcpy(&v, bytes.data(), 4);
  return v;
}

TEST_F(WebSubmitTest, CreditIsTakenOnlyForWhatIsQueued) {
  SetCredit("acct", 3);
  Answer a = Submit("PhoneNumber=1,2,3,4&Text=a");
  EXPECT_EQ(a.status, "HTTP/1.0 403 Forbidden");
  EXPECT_NE(a.page.find("credit limit exceeded"), std::string::npos) << a.page;
  EXPECT_EQ(Credit("acct"), 3);
  EXPECT_TRUE(Submit("PhoneNumber=1,2&Text=a").queued);
  EXPECT_EQ(Credit("acct"), 1);

  // No queue file can be made: the request fails and nothing is charged.
  WriteFileText(data_.path() + "/blocked", "");
  data_.Ini("TARSK", "QDir", (data_.path() + "/blocked/").c_str());
  a = Submit("PhoneNumber=1&Text=a");
  EXPECT_EQ(a.status, "HTTP/1.0 500 Internal Error");
  EXPECT_TRUE(a.submitInfo.empty());
  EXPECT_EQ(Credit("acct"), 1);
}

TEST_F(WebSubmitTest, TwoProcessesChargingOneAccountSpendItsCreditExactly) {
  SetCredit("shared", 20);
  std::vector<pid_t> children;
  for (int c = 0; c < 2; ++c) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      int queued = 0;
      for (int i = 0; i < 15; ++i) queued += Submit("PhoneNumber=1&Text=a", "shared").queued ? 1 : 0;
      ::_exit(queued);
    }
    children.push_back(pid);
  }
  int queued = 0;
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    queued += WEXITSTATUS(status);
  }
  EXPECT_EQ(queued, 20);
  EXPECT_EQ(Outbound().size(), 20u);
  EXPECT_EQ(Credit("shared"), 0);
}

// The accounting server answers as the URL's path says.
class WebSubmitAccountingTest : public WebSubmitTest {
 protected:
  void SetUp() override {
    WebSubmitTest::SetUp();
    accounting_.Start(data_.path() + "/requests.log");
  }
  void Use(const std::string& path) { accounting_.Use(path); }
  AccountingPeer accounting_;
};

TEST_F(WebSubmitAccountingTest, PreAuthorisationRefusesAndTheCallbackRouteSticks) {
  TarskSettings& s = TarskStartSettingsForTests();
  s.defaultMsgLimitPerDay = 2;
  s.defaultMsgLimitPerMonth = 100;
  SetCredit("acct", 2);
  Use("/denymsg");
  Answer a = Submit("PhoneNumber=1,2&Text=a");
  EXPECT_EQ(a.status, "HTTP/1.0 403 Forbidden");
  EXPECT_NE(a.page.find("Not enough money"), std::string::npos) << a.page;
  EXPECT_TRUE(Outbound().empty());
  EXPECT_EQ(Credit("acct"), 2);

  // What the refusal reserved was given back: the whole quota and credit remain.
  data_.Ini("TARSK", "Modem1", "SMPP - A");
  Use("/route/SMPP - A");
  a = Submit("PhoneNumber=1,2&Text=a");
  ASSERT_TRUE(a.queued) << a.page;
  std::vector<QueuedFile> files = Outbound();
  ASSERT_EQ(files.size(), 2u);
  for (const QueuedFile& f : files) EXPECT_EQ(std::string(f.record.SMSCRoute), "SMPP - A");
  EXPECT_EQ(Credit("acct"), 0);
}

// ---- Durability -----------------------------------------------------------------------------------

TEST_F(WebSubmitTest, TheReplyWaitsForTheSync) {
  SetCredit("acct", 10);
  {
    test_support::FlushSeam seam(1);
    std::atomic<bool> returned{false};
    Answer a;
    std::thread request([&] {
      a = Submit("PhoneNumber=1,2&Text=a");
      returned = true;
    });
    ASSERT_TRUE(seam.WaitEntered(1));
    EXPECT_FALSE(returned.load());
    seam.Release();
    request.join();
    EXPECT_TRUE(a.queued);
    EXPECT_EQ(a.submitInfo.size(), 2u);
  }
  EXPECT_EQ(Credit("acct"), 8);
  fs::remove_all(TarskQRoot());
  {
    test_support::FlushSeam failing(0, EIO);
    Answer a = Submit("PhoneNumber=1,2&Text=a");
    EXPECT_EQ(a.status, "HTTP/1.0 500 Internal Error");
    EXPECT_NE(a.page.find("Internal Error"), std::string::npos);
    EXPECT_TRUE(a.submitInfo.empty());
  }
  EXPECT_TRUE(Outbound().empty());
  EXPECT_EQ(Credit("acct"), 8);
}

TEST_F(WebSubmitTest, ConcurrentRequestsShareOneSync) {
  // The first sync is held: requests that publish meanwhile wait for the next one together.
  test_support::FlushSeam seam(1);
  std::atomic<int> returned{0};
  std::thread first([&] { returned += Submit("PhoneNumber=1&Text=a").queued ? 1 : 0; });
  ASSERT_TRUE(seam.WaitEntered(1));
  const uint64_t base = GetFlushCounts().tickets;
  std::vector<std::thread> more;
  for (int i = 0; i < 4; ++i) more.emplace_back([&] { returned += Submit("PhoneNumber=2,3&Text=b").queued ? 1 : 0; });
  ASSERT_TRUE(test_support::WaitFlushTickets(base, 8));
  EXPECT_EQ(returned.load(), 0);
  const uint64_t syncs = GetFlushCounts().syncs;
  seam.Release();
  first.join();
  for (std::thread& t : more) t.join();
  EXPECT_EQ(returned.load(), 5);
  EXPECT_LE(GetFlushCounts().syncs - syncs, 2u);  // the held one and one for all the others
}

// ---- Bulk jobs -------------------------------------------------------------------------------------

TEST_F(WebSubmitTest, LongListsBecomeABulkJobThatMakesTheSameFiles) {
  TarskStartSettingsForTests().maxQDirEntries = 5;
  const std::string text = "&Text=" + Repeat("b", 200) + "&Sender=77&Validity=9";
  ASSERT_TRUE(Submit("PhoneNumber=1,2,3,4,5" + text).queued);
  EXPECT_EQ(Outbound().size(), 10u);  // two parts each, no job
  std::map<std::string, std::string> direct;  // recipient and part -> the file's lines, sorted
  auto sortedLines = [](const std::string& t) {
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < t.size()) {
      size_t end = t.find("\r\n", at);
      std::string line = t.substr(at, end - at);
      if (line.rfind("Data=", 0) != 0 && line.rfind("UDH=", 0) != 0) lines.push_back(line);  // the references differ
      at = end + 2;
    }
    std::sort(lines.begin(), lines.end());
    std::string joined;
    for (auto& l : lines) joined += l + "\n";
    return joined;
  };
  for (const QueuedFile& f : Outbound()) direct[std::string(f.record.PhoneNumber) + "/" + std::string(f.record.UDH).substr(10)] = sortedLines(f.text);
  fs::remove_all(TarskQRoot());

  Answer a = Submit("PhoneNumber=1,2,3,4,5,6" + text);
  ASSERT_TRUE(a.queued) << a.page;
  EXPECT_EQ(a.submitInfo.size(), 12u);
  EXPECT_TRUE(Outbound().empty());
  TarskStartSettingsForTests().maxQDirEntries = 100000;  // the bulk thread paces on a queue nobody takes
  std::vector<std::string> jobs;
  for (auto& e : fs::directory_iterator(GetBulkQDirectory())) jobs.push_back(e.path().string() + "/");
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(CountOf(ReadFileText(jobs[0] + "R0000001.BLK"), "\r\n"), 5u);
  EXPECT_EQ(CountOf(ReadFileText(jobs[0] + "R0000002.BLK"), "\r\n"), 1u);
  EXPECT_FALSE(fs::exists(jobs[0] + "BUILD.LCK"));
  EXPECT_TRUE(fs::exists(jobs[0] + "M2.REQ"));

  EXPECT_EQ(ProcessBulkQueueOnce(::time(nullptr)), 1);
  std::vector<QueuedFile> files = Outbound();
  ASSERT_EQ(files.size(), 12u);
  for (const QueuedFile& f : files) {
    std::string key = std::string(f.record.PhoneNumber) + "/" + std::string(f.record.UDH).substr(10);
    if (std::string(f.record.PhoneNumber) == "6") continue;
    EXPECT_EQ(sortedLines(f.text), direct[key]) << key;
  }
  // Every file a reply named was written.
  std::set<std::string> named;
  for (const std::string& info : a.submitInfo) named.insert(info.substr(10, info.find(',') - 10));
  for (const QueuedFile& f : files) EXPECT_EQ(named.count(fs::path(f.path).filename().string()), 1u) << f.path;

  // A job for later carries its minute.
  fs::remove_all(GetBulkQDirectory());
  TarskStartSettingsForTests().maxQDirEntries = 5;
  ASSERT_TRUE(Submit("PhoneNumber=1,2,3,4,5,6&Text=x&DelayUntil=203512312359").queued);
  jobs.clear();
  for (auto& e : fs::directory_iterator(GetBulkQDirectory())) jobs.push_back(e.path().string() + "/");
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_TRUE(fs::exists(jobs[0] + "QDelay-203512312359.FLG"));
  EXPECT_EQ(ProcessBulkJob(jobs[0], ::time(nullptr)), BulkJobOutcome::NotDue);

  // 8-bit parts never become a job.
  TarskStartSettingsForTests().maxQDirEntries = 5;
  fs::remove_all(TarskQRoot());
  ASSERT_TRUE(Submit("PhoneNumber=1,2,3,4,5,6&Data=" + Repeat("AB", 141)).queued);
  EXPECT_EQ(Outbound().size(), 12u);
}

// ---- Logs ------------------------------------------------------------------------------------------

// The lines of every log file whose name starts with prefix in folder, in name order.
std::vector<std::string> LogLines(const std::string& folder, const std::string& prefix) {
  std::vector<std::string> names;
  std::error_code ec;
  for (auto& e : fs::directory_iterator(folder, ec)) {
    if (e.path().filename().string().rfind(prefix, 0) == 0) names.push_back(e.path().string());
  }
  std::sort(names.begin(), names.end());
  std::vector<std::string> lines;
  for (const std::string& name : names) {
    const std::string text = ReadFileText(name);
    for (size_t at = 0, end; (end = text.find("\r\n", at)) != std::string::npos; at = end + 2)
      lines.push_back(text.substr(at, end - at));
  }
  return lines;
}

// Field n (from 0) of a comma-separated log line.
std::string Field(const std::string& line, size_t n) {
  size_t at = 0;
  for (size_t i = 0; i < n; ++i) {
    at = line.find(',', at);
    if (at == std::string::npos) return {};
    ++at;
  }
  return line.substr(at, line.find(',', at) - at);
}

// The web and account logs name every file of a request once, in the
// reply's order, and hold them before the reply waits for the sync: for a
// short list, a list longer than the lines gathered at once, and a bulk job.
TEST_F(WebSubmitTest, EveryFileIsLoggedOnceBeforeTheReplyWaits) {
  struct Case {
    const char* name;
    size_t recipients;
    uint32_t perDirectory;  // below the recipients: a bulk job
  };
  const Case cases[] = {{"three", 3, 10000}, {"longer than a run", 600, 10000}, {"bulk job", 300, 100}};
  CloseSMSWebLog();  // opened again in this test's data folder
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TarskStartSettingsForTests().maxQDirEntries = c.perDirectory;
    // The logs stay open between requests: only this request's lines are looked at.
    const size_t webBefore = LogLines(GetLogDirectory(), "SMSWEB-").size();
    const size_t userBefore = LogLines(GetUsersDirectory("acct"), "SMS-").size();
    std::string list;
    for (size_t i = 1; i <= c.recipients; ++i) list += (i == 1 ? "" : ",") + std::to_string(4400 + i);
    test_support::FlushSeam seam(1);
    Answer a;
    std::thread request([&] { a = Submit("PhoneNumber=" + list + "&Text=hello"); });
    ASSERT_TRUE(seam.WaitEntered(1));
    std::vector<std::string> web = LogLines(GetLogDirectory(), "SMSWEB-");
    std::vector<std::string> user = LogLines(GetUsersDirectory("acct"), "SMS-");
    web.erase(web.begin(), web.begin() + static_cast<std::ptrdiff_t>(std::min(webBefore, web.size())));
    user.erase(user.begin(), user.begin() + static_cast<std::ptrdiff_t>(std::min(userBefore, user.size())));
    seam.Release();
    request.join();
    ASSERT_TRUE(a.queued) << a.page;
    ASSERT_EQ(a.submitInfo.size(), c.recipients);
    ASSERT_EQ(web.size(), c.recipients);
    ASSERT_EQ(user.size(), c.recipients);
    for (size_t i = 0; i < c.recipients; ++i) {
      const std::string& info = a.submitInfo[i];  // "MessageID=<file>, Recipient=<number>"
      const std::string file = info.substr(10, info.find(',') - 10);
      EXPECT_EQ(Field(web[i], 3), file) << web[i];
      EXPECT_EQ(Field(user[i], 3), std::to_string(4400 + i + 1)) << user[i];
      EXPECT_EQ(Field(user[i], 5), file) << user[i];
    }
  }
}

// ---- Local routing and receipts -------------------------------------------------------------------

TEST_F(WebSubmitTest, LocalUserMessagesAreWrittenAsReceived) {
  SetCredit("acct", 0);
  Answer a = Submit("PhoneNumber=1&Text=hello&LocalUser=bob");
  ASSERT_TRUE(a.queued) << a.page;
  EXPECT_TRUE(Outbound().empty());
  std::vector<QueuedFile> files = Files(GetSmsInDirectory());
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].text.rfind("[SMS-IN]\r\n", 0), 0u);
  EXPECT_EQ(std::string(files[0].record.RouteToLocalUser), "bob");
  EXPECT_EQ(fs::path(files[0].path).extension(), ".in");
}

TEST_F(WebSubmitTest, AStoredReceiptIdBecomesTheReceiptText) {
  ASSERT_NE(SMSCMessageIdAdd("HTTP", "smsc-7", "LOCAL7", "alice", "4400", "4499"), 0);
  Answer a = Submit("PhoneNumber=1&Text=ignored&ReceiptMessageId=smsc-7");
  ASSERT_TRUE(a.queued) << a.page;
  std::vector<QueuedFile> files = Outbound();
  ASSERT_EQ(files.size(), 1u);
  const SMSMessageRecord& r = files[0].record;
  EXPECT_EQ(std::string(r.PhoneNumber), "4499");
  EXPECT_EQ(std::string(r.Sender), "4400");
  EXPECT_EQ(std::string(r.RouteToLocalUser), "alice");
  EXPECT_EQ(std::string(r.ReceiptMessageId), "LOCAL7");
  EXPECT_EQ(std::string(r.Data).rfind("id:LOCAL7 sub:001 dlvrd:001 submit date:", 0), 0u) << r.Data;
  EXPECT_NE(std::string(r.Data).find("stat:DELIVRD err:000"), std::string::npos);

  fs::remove_all(TarskQRoot());
  ASSERT_TRUE(Submit("PhoneNumber=1&ReceiptMessageId=smsc-7&ReceiptFailed=yes").queued);
  EXPECT_NE(std::string(Outbound().at(0).record.Data).find("dlvrd:000"), std::string::npos);
  EXPECT_NE(std::string(Outbound().at(0).record.Data).find("stat:REJECTD err:3E7"), std::string::npos);
}

}  // namespace
