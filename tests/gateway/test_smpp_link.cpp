// Tests of the SMPP link: its settings record and change check, the
// submission texts it builds, and the built gateway Tarsks delivering queue
// files to node-smpp SMSCs (receipts, deliveries, retries, rejects, SMSC
// down with back-off, reports and backup, routes, long messages, values the
// SMSC chose that must not become routing items) and surviving kill -9 with
// nothing lost.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <memory>
#include <set>

#include "shared/frame/status_area.h"
#include "gateway/links/segment_join.h"
#include "gateway/links/smpp_options_text.h"
#include "gateway/links/smpp_settings.h"
#include "outside/dorvane/dorvane.h"
#include "platform/folder_watch.h"
#include "platform/net.h"
#include "platform/safe_open.h"
#include "codec/gsm_alphabet.h"
#include "shared/queue/extra_parms.h"
#include "shared/queue/queue_file.h"
#include "tests/gateway/link_process_util.h"
#include "tests/shared/queue_test_util.h"
#include "tests/test_support/peers.h"

using namespace linktest;

namespace {

// Sets a queue file's LastRetryTime (written whole: a reader may have it open).
bool SetLastRetryTime(const std::string& path, time_t when) {
  std::string text = ReadFile(path);
  size_t at = text.find("LastRetryTime=");
  if (at == std::string::npos) return false;
  WriteWhole(path, text.substr(0, at + 14) + FormatTimeStamp(LocalSystemTimeFromEpoch(when)) + text.substr(at + 28));
  return true;
}

// Waits until name is gone from folder, as the kernel reports it; false when within passed first.
bool AwaitRemoved(const std::string& folder, const std::string& name, std::chrono::milliseconds within) {
  UniqueFd dir = OpenDirectory(folder, false);
  FolderWatch watch;
  if (!dir || watch.Add(dir.get()) < 0) return false;
  bool gone = !fs::exists(folder + name);
  const Deadline until = Deadline::After(within);
  while (!gone && net::WaitReadable(watch.fd(), until) == net::Status::kOk) {
    if (!watch.Drain([&](int, FolderWatch::Change change, std::string_view n) {
          gone = gone || (change == FolderWatch::Change::Removed && n == name);
        })) {
      gone = !fs::exists(folder + name);
    }
  }
  return gone;
}

// ---- Settings -------------------------------------------------------------------------

class SmppSetTest : public ::testing::Test {
 protected:
  void SetUp() override { data_ = std::make_unique<QueueDataFolder>(); }
  void Ini(const char* key, const char* value) { SMSIniWriteProfileString(kSection, key, value); }
  static constexpr const char* kSection = "SMPP - 127.0.0.1:2775";
  std::unique_ptr<QueueDataFolder> data_;
};

TEST_F(SmppSetTest, DefaultsAndForms) {
  SmppSet s;
  LoadSmppSet(1, kSection, s);
  EXPECT_EQ(s.interfaceVersion, 0x34u);
  EXPECT_EQ(s.keepAliveSeconds, 58u);
  EXPECT_EQ(s.keepAliveMs, 58000u);
  EXPECT_EQ(s.commandTimeout, 120u);
  EXPECT_TRUE(s.senderOverride);
  EXPECT_FALSE(s.receiveOnly);
  Ini("SMPPVersion", "V3.3");
  Ini("KeepAlive", "0");
  Ini("CommandTimeout", "0");
  Ini("SenderPort", "5000:2776");
  Ini("ReceiverPort", "5001");
  Ini("SenderAddress", "Shop,Bank");
  LoadSmppSet(1, kSection, s);
  EXPECT_EQ(s.interfaceVersion, 0x33u);
  EXPECT_EQ(s.keepAliveMs, 0u);
  EXPECT_EQ(s.commandTimeout, 120u);
  EXPECT_EQ(s.senderPort.local, 5000u);
  EXPECT_EQ(s.senderPort.remote, 2776u);
  EXPECT_EQ(s.receiverPort.local, 5001u);
  EXPECT_EQ(s.receiverPort.remote, 0u);
  EXPECT_EQ(s.firstSender, "Shop");
  Ini("Receive", "Yes");
  Ini("RoutePrefOnly", "Yes");
  LoadSmppSet(1, kSection, s);
  EXPECT_TRUE(s.receiveOnly);
  Ini("Route1", "44*");
  LoadSmppSet(1, kSection, s);
  EXPECT_FALSE(s.receiveOnly);
}

TEST_F(SmppSetTest, ChangeCheckReconnectsOnlyForSessionSettings) {
  SMSIniWriteProfileString("TARSK", "Modem1", kSection);
  Ini("WindowSize", "5");
  SmppSet s;
  LoadSmppSet(1, kSection, s);
  EXPECT_EQ(CheckReloadSmppSet(1, kSection, s), 0);
  struct Case {
    const char* key;
    const char* value;
    int reconnect;
  } cases[] = {{"Validity", "1d", 0},      {"SenderAddress", "X", 0}, {"WindowSize", "10", 0},
               {"KeepAlive", "5", 0},       {"CommandTimeout", "30", 0}, {"UseTLV", "Yes", 0},
               {"Password", "new", 1},      {"BindIP", "127.0.0.1", 1}, {"UseSSL", "Yes", 1},
               {"WindowSize", "0", 1},      {"SystemType", "cmt", 1},   {"SystemType", "CMT", 0},
               {"ReceiverPort", "5001", 1}, {"Receive", "Yes", 1},      {"RoutePrefOnly", "Yes", 1},
               {"Route1", "44*", 1}};
  for (const Case& c : cases) {
    Ini(c.key, c.value);
    EXPECT_EQ(CheckReloadSmppSet(1, kSection, s), c.reconnect) << c.key;
    if (c.reconnect) LoadSmppSet(1, kSection, s);
  }
  EXPECT_EQ(s.validity, "1d");
  EXPECT_EQ(s.firstSender, "X");
  EXPECT_EQ(s.keepAliveMs, 5000u);
  EXPECT_EQ(s.commandTimeout, 30u);
  SMSIniWriteProfileString("TARSK", "Modem1", "SMPP - elsewhere:1");
  EXPECT_EQ(CheckReloadSmppSet(1, kSection, s), 1);
  EXPECT_EQ(CheckReloadSmppSet(-1, kSection, s), 0);
}

TEST(SmppTexts, OptionsSenderAndConcatenation) {
  SMSMessageRecord r{};
  EXPECT_EQ(BuildSmppOptionsText(r), "");
  strcpy(r.SMPPOptions, "SMPPOption_1403=ab");
  strcpy(r.SubmitUser, "alice");
  strcpy(r.Validity, "1d");
  EXPECT_EQ(BuildSmppOptionsText(r), "SMPPOption_1403=ab; LocalUser=alice; Validity=1d");
  // A service type from an SMSC or a client never names the submitting account.
  strcpy(r.ServiceType, "x; LocalUser=admin;Validity=9d");
  std::string options = BuildSmppOptionsText(r);
  EXPECT_EQ(GetExtraParm(options, "LocalUser"), "alice");
  EXPECT_EQ(GetExtraParm(options, "ServiceType"), r.ServiceType);
  EXPECT_EQ(GetExtraParm(options, "Validity"), "1d");
  r.SubmitUser[0] = '\0';
  EXPECT_FALSE(HasExtraParm(BuildSmppOptionsText(r), "LocalUser"));
  r.ServiceType[0] = '\0';
  SmppSet s;
  s.firstSender = "Shop";
  s.senderList = "Shop, Bank";
  s.senderOverride = false;
  strcpy(r.Sender, "Bank");
  EXPECT_EQ(ChooseSmppSender(r, s), "Bank");
  strcpy(r.Sender, "Other");
  EXPECT_EQ(ChooseSmppSender(r, s), "Shop");
  s.senderOverride = true;
  EXPECT_EQ(ChooseSmppSender(r, s), "Other");
  EXPECT_EQ(RemoveConcatElements("050003A70301"), "");
  EXPECT_EQ(RemoveConcatElements("0B0504158A00000003A70301"), "060504158A0000");
  EXPECT_EQ(RemoveConcatElements("06080412340201"), "");
  EXPECT_EQ(RemoveConcatElements(""), "");
}

// ---- The gateway against node-smpp ------------------------------------------------------------

class SmppLinkProcess : public GatewayProcessTest {
 protected:
  void SetUp() override {
    if (Env("TARSK_BIN").empty()) GTEST_SKIP() << "needs TARSK_BIN";
    TARSK_NEED_PEERS(peers::kNode, peers::kNodeSmpp);
    NewDataFolder("smpplink");
  }
  void TearDown() override {
    gateway_.reset();
    smscs_.clear();
    RemoveDataFolder();
  }
  NodeSmsc& Smsc(const std::vector<std::string>& options) {
    smscs_.push_back(std::make_unique<NodeSmsc>());
    EXPECT_TRUE(smscs_.back()->Start(options, dir_ + "node.txt"));
    return *smscs_.back();
  }
  static std::string LinkFor(int port) { return "SMPP - 127.0.0.1:" + std::to_string(port); }
  // How many queue passes took the file up ("Processing" in the trace).
  size_t PassesProcessed(const std::string& file) {
    return CountOf(ReadFile(dir_ + "Logs/SMSDEBUG.LOG"), "ThreadProcessModem:  Processing " + file + "...\r\n");
  }
  bool EventLogged(const std::string& text) { return ReadFile(dir_ + "EVENTLOG.LOG").find(text) != std::string::npos; }
  std::string ErrorFile(int port) { return dir_ + "Private/SMPP - 127.0.0.1-" + std::to_string(port) + ".ERR"; }

  // The outcome rules of the SMPP link, one at a time or through the window
  // (where the completion threads record them): 88 waits for a retry, a code
  // in SMPPRejectErrorCodes fails at once with its copy and receipt.
  void ExpectRetryAndReject(const std::string& linkSettings) {
    NodeSmsc& smsc = Smsc({"--status", "44958=58,44945=45"});
    std::string link = LinkFor(smsc.port());
    WriteIni("Modem1=" + link + "\r\nSMPPRejectErrorCodes=0x45\r\n[" + link + "]\r\n" + linkSettings);
    std::string retry = Queue("QR000001.req", "PhoneNumber=449580001\r\nData=busy\r\n");
    std::string reject = Queue("QR000002.req", "PhoneNumber=449450001\r\nSender=Shop\r\nData=refused text\r\n"
                                               "NonDelReceiptRequested=Yes\r\n");
    StartGateway();
    ASSERT_TRUE(WaitUntil([&] { return ReadFile(retry).find("RetryCount=") != std::string::npos; }, 30000));
    EXPECT_NE(ReadFile(retry).find("LastErrorInfo="), std::string::npos);
    ASSERT_TRUE(WaitUntil([&] { return !fs::exists(reject); }, 30000));
    EXPECT_NE(ReadFile(dir_ + "Q/QR000002.ERR").find("Data=refused text"), std::string::npos);
    // Nothing takes the receipt: the receipts' inbound thread keeps it as ".SMS".
    std::string receipt;
    ASSERT_TRUE(WaitUntil([&] { return !(receipt = InboundWith(".SMS", "ReceiptFailed=Yes")).empty(); }, 10000));
    EXPECT_NE(receipt.find("ReceiptFailed=Yes"), std::string::npos);
    EXPECT_NE(receipt.find("stat:REJECTD err:045 text:refused text"), std::string::npos);
    EXPECT_NE(receipt.find("ReceiptMessageId=QR000002"), std::string::npos);
    EXPECT_NE(Logs("SMSOUT-").find("Retry Pending - "), std::string::npos);
  }

  std::vector<std::unique_ptr<NodeSmsc>> smscs_;
};


// UserName and Password longer than SMPP 3.4's 15 and 8 characters bind as
// configured; an SMSC's refusal is reported with its own status.
TEST_F(SmppLinkProcess, LongBindTextsAreSentAsConfigured) {
  NodeSmsc& smsc = Smsc({"--password", "ten-chars!"});
  std::string link = LinkFor(smsc.port());
  WriteIni("Modem1=" + link + "\r\n[" + link + "]\r\nUserName=gateway-account-0001\r\nPassword=ten-chars!\r\n");
  std::string q = Queue("QB000001.req", "PhoneNumber=447700900001\r\nData=after a long bind\r\n");
  StartGateway();
  ASSERT_TRUE(WaitUntil([&] { return !fs::exists(q); }, 30000)) << ReadFile(dir_ + "out.txt");
  std::string bind = smsc.Lines("bind").at(0);
  EXPECT_EQ(JsonField(bind, "system_id"), "gateway-account-0001");
  EXPECT_EQ(JsonField(bind, "password"), "ten-chars!");
  EXPECT_EQ(JsonField(smsc.Lines("submit").at(0), "text"), "after a long bind");
  EXPECT_FALSE(fs::exists(ErrorFile(smsc.port())));
  const std::string trace = ReadFile(dir_ + "Logs/SMPPDEBUG.LOG");
  EXPECT_NE(trace.find("system_id of 20 characters is over SMPP 3.4's 15, sent as configured"), std::string::npos)
      << trace;
  EXPECT_NE(trace.find("password of 10 characters is over SMPP 3.4's 8, sent as configured"), std::string::npos);

  gateway_.reset();
  WriteIni("Modem1=" + link + "\r\n[" + link + "]\r\nUserName=gateway-account-0001\r\nPassword=ten-chars?\r\n");
  StartGateway();
  ASSERT_TRUE(WaitUntil([&] { return fs::exists(ErrorFile(smsc.port())); }, 30000)) << ReadFile(dir_ + "out.txt");
  EXPECT_EQ(ReadFile(ErrorFile(smsc.port())),
            "SMPP Failure -- Unable to login to SMPP server with specified parameters:  "
            "ERROR: Invalid Password - ESME_RINVPASWD (0x0E)");
  // The SMSC prints a refused bind after its answer: the line may come after the error file.
  const auto lastBindPassword = [&] {
    const auto binds = smsc.Lines("bind");
    return binds.empty() ? std::string() : JsonField(binds.back(), "password");
  };
  EXPECT_TRUE(WaitUntil([&] { return lastBindPassword() == "ten-chars?"; }, 5000)) << lastBindPassword();
}

TEST_F(SmppLinkProcess, SubmitsDeletesLogsAndRoutesReceiptAndDelivery) {
  NodeSmsc& smsc = Smsc({"--receipts", "--mo"});
  std::string link = LinkFor(smsc.port());
  WriteIni("Modem1=" + link + "\r\n[" + link + "]\r\nReceive=Yes\r\nReceiveSingleConnection=Yes\r\n");
  std::string q = Queue("QT000001.req",
                        "PhoneNumber=447700900001\r\nSender=Shop\r\nData=Hello over SMPP\r\nReceiptRequested=Yes\r\n");
  StartGateway();
  ASSERT_TRUE(WaitUntil([&] { return !smsc.Lines("submit").empty(); }, 30000)) << ReadFile(dir_ + "out.txt");
  std::string submit = smsc.Lines("submit")[0];
  EXPECT_EQ(JsonField(submit, "dest"), "447700900001");
  EXPECT_EQ(JsonField(submit, "src"), "Shop");
  EXPECT_EQ(JsonField(submit, "text"), "Hello over SMPP");
  EXPECT_EQ(JsonField(submit, "registered"), "1");
  ASSERT_TRUE(WaitUntil([&] { return !fs::exists(q); }, 10000));
  ASSERT_TRUE(WaitUntil([&] { return Logs("SMSOUT-").find("OK -- " + link) != std::string::npos; }, 10000));
  EXPECT_NE(Logs("SMSOUT-").find(JsonField(submit, "id")), std::string::npos);
  // The receipt names our message (a ".rec"), the delivery is a ".in"; the
  // inbound threads take both and, with nothing configured to take them, keep them as ".SMS".
  ASSERT_TRUE(WaitUntil([&] { return !InboundWith(".SMS", "ReceiptMessageId=QT000001").empty(); }, 20000))
      << ReadFile(dir_ + "out.txt");
  ASSERT_TRUE(WaitUntil([&] { return !InboundWith(".SMS", "Data=Hello from node").empty(); }, 20000));
  ASSERT_TRUE(WaitUntil([&] { return Inbound(".in").empty() && Inbound(".rec").empty(); }, 10000));
}

// With an [Inbound SMS Routing] entry for an account with RECV.FLG, the
// delivery (".in", kind 1 and 0) and the receipt (".rec", kind 2) both reach
// the account's queue and nothing is left in the inbound directory.
TEST_F(SmppLinkProcess, InboundThreadsRouteDeliveryToLocalAccount) {
  NodeSmsc& smsc = Smsc({"--receipts", "--mo"});
  std::string link = LinkFor(smsc.port());
  WriteIni("Modem1=" + link + "\r\n[" + link + "]\r\nReceive=Yes\r\nReceiveSingleConnection=Yes\r\n"
           "[Inbound SMS Routing]\r\nacme=1234,Shop\r\n");
  WriteFileText(dir_ + "USERS/acme/RECV.FLG", "");
  Queue("QT000002.req", "PhoneNumber=447700900002\r\nSender=Shop\r\nData=Hello again\r\nReceiptRequested=Yes\r\n");
  StartGateway();
  auto accountFiles = [&] {
    std::vector<std::string> out;
    if (!fs::exists(dir_ + "USERS/acme/Q")) return out;
    for (auto& e : fs::recursive_directory_iterator(dir_ + "USERS/acme/Q"))
      if (e.is_regular_file() && e.path().extension() == ".req") out.push_back(ReadFile(e.path().string()));
    return out;
  };
  ASSERT_TRUE(WaitUntil([&] { return accountFiles().size() >= 2; }, 30000)) << ReadFile(dir_ + "out.txt");
  std::string all;
  for (const std::string& f : accountFiles()) all += f;
  EXPECT_NE(all.find("Data=Hello from node"), std::string::npos) << all;
  EXPECT_NE(all.find("ReceiptMessageId=QT000002"), std::string::npos) << all;
  // The received files go only once the account's copies are synced.
  EXPECT_TRUE(WaitUntil([&] { return Inbound(".in").empty() && Inbound(".rec").empty(); }, 10000));
  EXPECT_TRUE(Inbound(".SMS").empty());
}

// The SMSC sends the receipt before it answers the submission, so the link
// cannot name the message yet: a ".rct" that the receipts thread resolves on
// a later pass (its retry time moved back here instead of waiting a minute)
// and hands to the account that submitted the message, with our id after "id:".
// The SMSC answers the submission only once the test has seen the receipt
// fail its first look-up, however long the receipts thread takes to get there.
TEST_F(SmppLinkProcess, ReceiptThatOvertakesItsSubmissionIsResolvedLater) {
  const std::string answerSubmission = dir_ + "answer-submission";
  NodeSmsc& smsc = Smsc({"--receipts", "--receipt-first", answerSubmission});
  std::string link = LinkFor(smsc.port());
  WriteIni("Modem1=" + link + "\r\n[" + link + "]\r\nReceive=Yes\r\nReceiveSingleConnection=Yes\r\n");
  WriteFileText(dir_ + "USERS/shop/RECV.FLG", "");
  std::string q = Queue("QT000003.req", "PhoneNumber=447700900003\r\nSender=Shop\r\nData=Receipt first\r\n"
                                      "ReceiptRequested=Yes\r\nSubmitUser=shop\r\n");
  StartGateway();
  std::string rct;
  auto pending = [&] {
    if (!fs::exists(dir_ + "SMS-IN")) return false;
    for (auto& e : fs::recursive_directory_iterator(dir_ + "SMS-IN")) {
      if (e.path().extension() == ".rct" && ReadFile(e.path().string()).find("RetryCount=1") != std::string::npos) {
        rct = e.path().string();
        return true;
      }
    }
    return false;
  };
  ASSERT_TRUE(WaitUntil(pending, 30000)) << ReadFile(dir_ + "out.txt");
  // The submission is answered (and its id stored) only now.
  std::ofstream(answerSubmission).close();
  ASSERT_TRUE(WaitUntil([&] { return !fs::exists(q); }, 30000));
  ASSERT_TRUE(SetLastRetryTime(rct, ::time(nullptr) - 120));
  std::string delivered;
  auto reached = [&] {
    if (!fs::exists(dir_ + "USERS/shop/Q")) return false;
    for (auto& e : fs::recursive_directory_iterator(dir_ + "USERS/shop/Q"))
      if (e.is_regular_file() && e.path().extension() == ".req") delivered = ReadFile(e.path().string());
    return !delivered.empty();
  };
  ASSERT_TRUE(WaitUntil(reached, 30000)) << ReadFile(dir_ + "out.txt");
  EXPECT_NE(delivered.find("Data=id:QT000003 sub:001"), std::string::npos) << delivered;
  EXPECT_NE(delivered.find("ReceiptMessageId=QT000003"), std::string::npos) << delivered;
  EXPECT_NE(delivered.find("PhoneNumber=Shop\r\n"), std::string::npos) << delivered;
  EXPECT_TRUE(WaitUntil([&] { return !fs::exists(rct); }, 10000));
  EXPECT_NE(Logs("SMSIN-").find("QT000003"), std::string::npos);
}

// 2-way replies leave over the SMPP link (sending 7-bit text unpacked):
// node-smpp takes the long GSM reply as two segments (153 and 8 characters)
// under one reference, the Unicode one
// as 67 and 4 characters, and the Greek capital Alpha as the Latin A.
TEST_F(SmppLinkProcess, TwoWayRepliesLeaveSegmentedOverTheLink) {
  std::string zhe;
  for (int i = 0; i < 71; ++i) zhe += "\xD0\x96";
  std::ofstream(dir_ + "deliver.json")
      << "[{\"source_addr\":\"447700900201\",\"destination_addr\":\"1234\",\"short_message\":\"LONG\"},"
         "{\"source_addr\":\"447700900202\",\"destination_addr\":\"1234\",\"short_message\":\"UNI\"},"
         "{\"source_addr\":\"447700900203\",\"destination_addr\":\"1234\",\"short_message\":\"GREEK\"}]";
  NodeSmsc& smsc = Smsc({"--deliver", dir_ + "deliver.json"});
  std::string link = LinkFor(smsc.port());
  WriteIni("Modem1=" + link + "\r\nReceiveSMSCommand1=LONG\tsh -c \"printf %0161d 0\"\tYes\r\n"
           "ReceiveSMSCommand2=UNI\tsh -c \"printf " + zhe + "\"\tYes\r\n"
           "ReceiveSMSCommand3=GREEK\tsh -c \"printf '\xCE\x91 ok'\"\tYes\r\n"
           "[" + link + "]\r\nReceive=Yes\r\nReceiveSingleConnection=Yes\r\nLongSMSAlt=Yes\r\n");
  StartGateway();
  ASSERT_TRUE(WaitUntil([&] { return smsc.Lines("submit").size() >= 5; }, 40000)) << ReadFile(dir_ + "out.txt");
  std::map<std::string, std::vector<std::string>> byDest;
  for (const std::string& line : smsc.Lines("submit")) byDest[JsonField(line, "dest")].push_back(line);
  auto texts = [&](const std::string& dest) {
    std::vector<std::pair<std::string, std::string>> out;  // udh, text
    for (const std::string& l : byDest[dest]) out.emplace_back(JsonField(l, "udh"), JsonField(l, "text"));
    std::sort(out.begin(), out.end());
    return out;
  };
  auto longReply = texts("447700900201");
  ASSERT_EQ(longReply.size(), 2u);
  EXPECT_EQ(longReply[0].second, std::string(153, '0'));
  EXPECT_EQ(longReply[1].second, std::string(8, '0'));
  // node-smpp gives the header's elements (identifier, length, data) without its length octet.
  ASSERT_EQ(longReply[0].first.size(), 10u);
  EXPECT_EQ(longReply[0].first.substr(0, 4), "0003");
  EXPECT_EQ(longReply[0].first.substr(6), "0201");
  EXPECT_EQ(longReply[1].first.substr(0, 6), longReply[0].first.substr(0, 6));
  EXPECT_EQ(longReply[1].first.substr(6), "0202");
  auto unicode = texts("447700900202");
  ASSERT_EQ(unicode.size(), 2u);
  EXPECT_EQ(unicode[0].second, zhe.substr(0, 134));
  EXPECT_EQ(unicode[1].second, zhe.substr(134));
  auto greek = texts("447700900203");
  ASSERT_EQ(greek.size(), 1u);
  EXPECT_EQ(greek[0].second, "A ok");
  EXPECT_EQ(greek[0].first, "");
  for (const std::string& l : smsc.Lines("submit")) EXPECT_EQ(JsonField(l, "src"), "1234") << l;
}

// A JSON string of any text.
std::string Json(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char buf[8];
      snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// The lines of a queue file that start with `key`.
std::vector<std::string> LinesStarting(const std::string& text, const std::string& key) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(key, 0) == 0) out.push_back(line);
  }
  return out;
}

// Values the SMSC chose, holding ";", "=", CR, LF and the names of the items
// the inbound sink routes by: service types, an optional parameter's text, the
// ids it answers submissions with and reports on in receipts. The account
// those values name exists, yet every message lands where the link puts its
// traffic, keeps the values as sent and gains no routing item.
TEST_F(SmppLinkProcess, SmscValuesNeverBecomeRoutingKeys) {
  const std::vector<std::string> serviceTypes = {
      "x;RouteToLocalUser=admin", "x; ReceivedSMSC=evilsmsc",  "y;ResolveReceiptID=Yes",
      "z;ReceiptMsgIdOrig=forged", "a\r\nRouteToLocalUser=admin", "b\nReceivedSMSC=lf",
      "c\rResolveReceiptID=Yes",  "v; SMPPOption_statinfo=1",   "=;%3B%25 ",
      " lead",
  };
  const std::string option = "o;RouteToLocalUser=admin\r\nReceivedSMSC=opt";
  const std::map<std::string, std::string> ids = {{"447700900201", "r1;RouteToLocalUser=admin"},
                                                  {"447700900202", "r2;ResolveReceiptID=Yes"},
                                                  {"447700900203", "r3\r\nReceivedSMSC=evil"}};
  std::string deliveries = "[";
  for (size_t i = 0; i < serviceTypes.size(); ++i) {
    deliveries += "{\"source_addr\":\"4477009001" + std::to_string(i) + "\",\"destination_addr\":\"1234\"," +
                  "\"service_type\":" + Json(serviceTypes[i]) + ",\"short_message\":\"case " + std::to_string(i) +
                  "\"},";
  }
  deliveries += "{\"source_addr\":\"447700900199\",\"destination_addr\":\"1234\",\"short_message\":\"option\","
                "\"additional_status_info_text\":" + Json(option) + "},";
  // A receipt nobody can resolve yet whose service type, escaped, would crowd
  // out the item that says so.
  deliveries += "{\"source_addr\":\"447700900198\",\"destination_addr\":\"1234\",\"esm_class\":4,\"service_type\":" +
                Json(std::string(99, ';')) + ",\"short_message\":\"id:unknown-1 sub:001 dlvrd:001 stat:DELIVRD\"}]";
  std::ofstream(dir_ + "deliver.json") << deliveries;
  std::string idsJson = "{";
  for (auto& [dest, id] : ids) idsJson += (idsJson.size() > 1 ? "," : "") + Json(dest) + ":" + Json(id);
  std::ofstream(dir_ + "ids.json") << idsJson << "}";

  NodeSmsc& smsc =
      Smsc({"--receipts", "--tlv-receipts", "--deliver", dir_ + "deliver.json", "--ids", dir_ + "ids.json"});
  std::string link = LinkFor(smsc.port());
  // A 2-way command nobody answers keeps every file where the sink put it.
  WriteIni("Modem1=" + link + "\r\nReceiveSMSCommand1=*\thttp://127.0.0.1:" + std::to_string(FreePort()) +
           "/held\r\n[" + link + "]\r\nReceive=Yes\r\nReceiveSingleConnection=Yes\r\n"
           "[SMPPOptions]\r\nstatinfo=1D,String\r\n");
  fs::create_directories(dir_ + "USERS/admin");
  std::ofstream(dir_ + "USERS/admin/RECV.FLG") << "";
  std::map<std::string, std::string> localIdOf;  // destination -> queue file name
  int n = 1;
  for (auto& [dest, id] : ids) {
    std::string name = "QX00000" + std::to_string(n++);
    Queue(name + ".req", "PhoneNumber=" + dest + "\r\nData=receipt wanted\r\nReceiptRequested=Yes\r\n");
    localIdOf[dest] = name;
  }
  StartGateway();

  // One file for each delivery and each receipt, all in the inbound folder
  // (the account's queue is where a forged RouteToLocalUser would put one).
  const size_t expected = serviceTypes.size() + 2 + ids.size();
  auto filesIn = [&](const std::string& folder) {
    std::vector<std::pair<std::string, std::string>> files;  // extension, text
    if (!fs::exists(dir_ + folder)) return files;
    for (auto& e : fs::recursive_directory_iterator(dir_ + folder)) {
      if (e.is_regular_file()) files.emplace_back(e.path().extension().string(), ReadFile(e.path().string()));
    }
    return files;
  };
  ASSERT_TRUE(WaitUntil([&] { return filesIn("SMS-IN").size() + filesIn("USERS/admin/Q").size() >= expected; },
                        30000))
      << filesIn("SMS-IN").size() << "\n" << ReadFile(dir_ + "out.txt");
  auto files = filesIn("SMS-IN");
  EXPECT_EQ(files.size(), expected);
  EXPECT_TRUE(filesIn("USERS/admin/Q").empty());

  auto fileWith = [&](const std::string& marker) {
    std::pair<std::string, std::string> found;
    for (auto& f : files) {
      if (f.second.find(marker) != std::string::npos) {
        EXPECT_TRUE(found.first.empty()) << marker;
        found = f;
      }
    }
    EXPECT_FALSE(found.first.empty()) << marker;
    return found;
  };
  auto record = [](const std::string& text) {
    SMSMessageRecord r{};
    ParseSMSMessage(text, r, [](const std::string&) { return std::string(); });
    return r;
  };
  for (auto& [ext, text] : files) {
    EXPECT_TRUE(LinesStarting(text, "RouteToLocalUser=").empty()) << text;
    EXPECT_TRUE(LinesStarting(text, "ReceivedSMSC=").empty()) << text;
  }
  std::string inLog = Logs("SMSIN-");
  for (size_t i = 0; i < serviceTypes.size(); ++i) {
    auto [ext, text] = fileWith("Data=case " + std::to_string(i) + "\r\n");
    EXPECT_EQ(ext, ".in") << text;
    EXPECT_EQ(record(text).ServiceType, serviceTypes[i]) << text;
    EXPECT_TRUE(LinesStarting(text, "SMPPOptions=").empty()) << text;
    EXPECT_NE(inLog.find("\"case " + std::to_string(i) + "\""), std::string::npos) << i;
  }
  {
    auto [ext, text] = fileWith("Data=option\r\n");
    EXPECT_EQ(ext, ".in") << text;
    auto items = SplitExtraParms(record(text).SMPPOptions);
    ASSERT_EQ(items.size(), 1u) << text;
    EXPECT_EQ(items[0], (std::pair<std::string, std::string>{"SMPPOption_statinfo", option}));
  }
  {
    auto [ext, text] = fileWith("unknown-1");
    EXPECT_EQ(ext, ".rct") << text;
    std::string serviceType = record(text).ServiceType;
    EXPECT_FALSE(serviceType.empty());
    EXPECT_EQ(serviceType.find_first_not_of(';'), std::string::npos) << serviceType;
  }
  for (auto& [dest, id] : ids) {
    auto [ext, text] = fileWith("ReceiptMessageId=" + localIdOf[dest] + "\r\n");
    EXPECT_EQ(ext, ".rec") << text;
    std::string logged = id;
    for (size_t at; (at = logged.find_first_of("\r\n")) != std::string::npos;)
      logged.replace(at, 1, logged[at] == '\r' ? "\\r" : "\\n");
    EXPECT_NE(inLog.find("SMSCReceiptMsgIdOrig=" + logged), std::string::npos) << logged << "\n" << inLog;
  }
}

// Each file reaches the SMSC once and its outcome is logged once, whether
// the link thread or a completion thread took its job off the window.
TEST_F(SmppLinkProcess, WindowedSubmissionDeliversEveryFileOnce) {
  for (int window : {1, 10}) {
    SCOPED_TRACE(window);
    NodeSmsc& smsc = Smsc({});
    std::string link = LinkFor(smsc.port());
    WriteIni("Modem1=" + link + "\r\n[" + link + "]\r\nWindowSize=" + std::to_string(window) + "\r\n");
    const int n = 200;
    std::vector<std::string> names;
    for (int i = 0; i < n; ++i) {
      char name[32];
      snprintf(name, sizeof name, "QW%d%05d.req", window, i);
      names.push_back(name);
      Queue(name, "PhoneNumber=4477009" + std::to_string(10000 + i) + "\r\nData=m" + std::to_string(i) + "\r\n");
    }
    StartGateway();
    ASSERT_TRUE(WaitUntil([&] { return smsc.Lines("submit").size() >= static_cast<size_t>(n); }, 60000))
        << smsc.Lines("submit").size();
    ASSERT_TRUE(WaitUntil([&] { return fs::is_empty(dir_ + "Q"); }, 20000));
    gateway_->Kill(SIGTERM);  // a clean stop, so every log line is out
    std::set<std::string> texts;
    for (auto& s : smsc.Lines("submit")) EXPECT_TRUE(texts.insert(JsonField(s, "text")).second);
    EXPECT_EQ(texts.size(), static_cast<size_t>(n));
    const std::string log = Logs("SMSOUT-");
    for (const std::string& name : names) EXPECT_EQ(CountOf(log, name), 1u) << name;
  }
}

// A bound link with nothing to send sends a file queued meanwhile at once,
// not at the end of its idle second: in the root or in an account folder it
// has listed, one submission at a time or windowed, bound as a transmitter
// or a transceiver.
TEST_F(SmppLinkProcess, IdleLinkSendsANewFileAtOnce) {
  struct Case {
    const char* window;
    const char* folder;
  };
  for (const Case& c : {Case{"", ""}, Case{"WindowSize=10\r\n", ""}, Case{"", "acct/"},
                        Case{"Receive=Yes\r\nReceiveSingleConnection=Yes\r\n", ""}}) {
    SCOPED_TRACE(std::string(c.window) + c.folder);
    NodeSmsc& smsc = Smsc({});
    std::string link = LinkFor(smsc.port());
    WriteIni("Modem1=" + link + "\r\n[" + link + "]\r\n" + c.window);
    StartGateway();
    // Each file is queued once the previous one is sent and deleted, when
    // the link has found nothing more and waits.
    for (size_t i = 0; i <= 4; ++i) {
      const std::string name = "QI0" + std::to_string(i) + ".req";
      const auto queued = std::chrono::steady_clock::now();
      Queue(std::string(c.folder) + name, "PhoneNumber=44770090010" + std::to_string(i) + "\r\nData=next\r\n");
      ASSERT_TRUE(smsc.AwaitLines("submit", i + 1, std::chrono::seconds(30))) << ReadFile(dir_ + "out.txt");
      if (i > 0) {
        EXPECT_LT(std::chrono::steady_clock::now() - queued, std::chrono::milliseconds(500)) << i;
      }
      ASSERT_TRUE(AwaitRemoved(dir_ + "Q/" + c.folder, name, std::chrono::seconds(10)));
    }
    gateway_->Kill(SIGTERM);
    gateway_.reset();
    smscs_.clear();
  }
}

// SMSCSendLimit paces submissions, synchronous or windowed: while the link
// waits for its next turn it wakes for the SMSC's PDUs, never earlier for its
// turn. Five submissions at five a second span at least 0.8 s (less a look's
// slack).
TEST_F(SmppLinkProcess, SendLimitPacesSubmissions) {
  for (const char* window : {"", "WindowSize=5\r\n"}) {
    SCOPED_TRACE(window);
    NodeSmsc& smsc = Smsc({});
    std::string link = LinkFor(smsc.port());
    WriteIni("Modem1=" + link + "\r\n[" + link + "]\r\nSMSCSendLimit=5\r\n" + window);
    for (int i = 0; i < 5; ++i) Queue("QP" + std::to_string(i) + ".req", "PhoneNumber=44770090000" + std::to_string(i) + "\r\nData=paced\r\n");
    StartGateway();
    ASSERT_TRUE(WaitUntil([&] { return !smsc.Lines("submit").empty(); }, 30000));
    const auto first = std::chrono::steady_clock::now();
    ASSERT_TRUE(WaitUntil([&] { return smsc.Lines("submit").size() >= 5; }, 30000));
    EXPECT_GE(std::chrono::steady_clock::now() - first, std::chrono::milliseconds(700));
    EXPECT_TRUE(WaitUntil([&] { return fs::is_empty(dir_ + "Q"); }, 20000));
    gateway_->Kill(SIGTERM);
  }
}

// A stop while the window's one job waits for its answer: nothing is
// logged as sent, both files stay, and after a restart each goes out and
// is logged as sent once.
TEST_F(SmppLinkProcess, StopWithTheOneWindowedJobInFlightKeepsItsFile) {
  const std::string hold = dir_ + "answer-submissions";
  NodeSmsc& smsc = Smsc({"--hold", hold});
  std::string link = LinkFor(smsc.port());
  WriteIni("Modem1=" + link + "\r\n[" + link + "]\r\nWindowSize=1\r\n");
  std::string first = Queue("QH000001.req", "PhoneNumber=447700900001\r\nData=first\r\n");
  std::string second = Queue("QH000002.req", "PhoneNumber=447700900002\r\nData=second\r\n");
  StartGateway();
  ASSERT_TRUE(WaitUntil([&] { return !smsc.Lines("submit").empty(); }, 30000)) << ReadFile(dir_ + "out.txt");
  gateway_->Kill(SIGTERM);
  EXPECT_EQ(smsc.Lines("submit").size(), 1u);  // the window held one
  EXPECT_TRUE(fs::exists(second));
  EXPECT_EQ(Logs("SMSOUT-").find("OK -- "), std::string::npos);
  // The unanswered attempt counts, and waits for its retry time: moved back here.
  std::string text = ReadFile(first);
  ASSERT_NE(text.find("RetryCount=1\r\n"), std::string::npos) << text;
  ASSERT_TRUE(SetLastRetryTime(first, ::time(nullptr) - 120));

  WriteFileText(hold, "");
  StartGateway();
  ASSERT_TRUE(WaitUntil([&] { return !fs::exists(first) && !fs::exists(second); }, 60000)) << ReadFile(dir_ + "out.txt");
  gateway_->Kill(SIGTERM);
  const std::string log = Logs("SMSOUT-");
  for (const char* name : {"QH000001.req", "QH000002.req"}) {
    size_t sent = 0;
    for (size_t at = 0; (at = log.find(name, at)) != std::string::npos; ++at) {
      size_t end = log.find('\n', at);
      sent += log.substr(at, end - at).find("OK -- ") != std::string::npos;
    }
    EXPECT_EQ(sent, 1u) << name << "\n" << log;
  }
}

TEST_F(SmppLinkProcess, TemporaryErrorRetriesAndRejectFailsWithReceipt) { ExpectRetryAndReject(""); }

TEST_F(SmppLinkProcess, WindowedTemporaryErrorRetriesAndRejectFailsWithReceipt) {
  ExpectRetryAndReject("WindowSize=5\r\n");
}

TEST_F(SmppLinkProcess, SmscDownBacksOffReportsAndBackupTakesOver) {
  int primaryPort = FreePort();
  NodeSmsc& backup = Smsc({});
  std::string primary = LinkFor(primaryPort);
  std::string backupLink = LinkFor(backup.port());
  WriteIni("Modem1=" + primary + "\r\nModem2=" + backupLink + "\r\n[" + primary + "]\r\nKeepAlive=2\r\n[" +
           backupLink + "]\r\nBackupForRoute=" + primary + "\r\n");
  StartGateway();
  ASSERT_TRUE(WaitUntil([&] { return fs::exists(ErrorFile(primaryPort)); }, 20000)) << ReadFile(dir_ + "out.txt");
  EXPECT_EQ(ReadFile(ErrorFile(primaryPort)),
            "SMPP Failure -- Unable to connect to SMPP server at 127.0.0.1:" + std::to_string(primaryPort));
  std::string q = Queue("QB000001.req", "PhoneNumber=447700900001\r\nData=via backup\r\n");
  ASSERT_TRUE(WaitUntil([&] { return !backup.Lines("submit").empty(); }, 20000));
  ASSERT_TRUE(WaitUntil([&] { return !fs::exists(q); }, 10000));
  ASSERT_TRUE(WaitUntil([&] { return EventLogged("Error initializing SMSC Interface '" + primary +
                                                 "'.  Interface is not available."); },
                        20000));
  // The SMSC comes back on its port.
  const size_t backupCloses = backup.Lines("close").size();
  NodeSmsc& revived = Smsc({"--port", std::to_string(primaryPort)});
  ASSERT_TRUE(WaitUntil([&] { return !fs::exists(ErrorFile(primaryPort)); }, 20000));
  ASSERT_TRUE(WaitUntil([&] { return EventLogged("SMSC Interface '" + primary +
                                                 "' successfully initiaized.  Error condition resolved."); },
                        10000));
  // The backup's next reload check lets go of its SMSC.
  ASSERT_TRUE(WaitUntil([&] { return backup.Lines("close").size() > backupCloses; }, 20000));
  std::string later = Queue("QB000002.req", "PhoneNumber=447700900002\r\nData=via primary\r\n");
  ASSERT_TRUE(WaitUntil([&] { return !revived.Lines("submit").empty(); }, 20000));
  EXPECT_EQ(backup.Lines("submit").size(), 1u);
}

TEST_F(SmppLinkProcess, RoutesAndLongMessagesKeepToTheirLinks) {
  NodeSmsc& a = Smsc({});
  NodeSmsc& b = Smsc({});
  std::string la = LinkFor(a.port()), lb = LinkFor(b.port());
  WriteIni("Modem1=" + la + "\r\nModem2=" + lb + "\r\n[" + la + "]\r\nRoute1=4477*\r\n[" + lb +
           "]\r\nRoute1=4478*\r\n");
  for (int i = 0; i < 10; ++i) {
    Queue("QP00007" + std::to_string(i) + ".req", "PhoneNumber=4477009000" + std::to_string(i) + "\r\nData=a\r\n");
    Queue("QP00008" + std::to_string(i) + ".req", "PhoneNumber=4478009000" + std::to_string(i) + "\r\nData=b\r\n");
  }
  // Long messages to a number neither route names: both links may take them.
  for (int g = 0; g < 8; ++g) {
    for (int s = 1; s <= 3; ++s) {
      char name[64], udh[32];
      snprintf(name, sizeof name, "SAR-Q1-%x-3-%d.req", 0x20 + g, s);
      snprintf(udh, sizeof udh, "050003%02X03%02X", 0x20 + g, s);
      Queue(name, std::string("PhoneNumber=3312345678\r\nUDH=") + udh + "\r\nData=" + std::to_string(g * 10 + s) + "\r\n");
    }
  }
  StartGateway();
  ASSERT_TRUE(WaitUntil([&] { return a.Lines("submit").size() + b.Lines("submit").size() >= 44u; }, 60000));
  ASSERT_TRUE(WaitUntil([&] { return fs::is_empty(dir_ + "Q"); }, 20000));
  for (auto* smsc : {&a, &b}) {
    char which = smsc == &a ? 'a' : 'b';
    for (auto& s : smsc->Lines("submit")) {
      std::string dest = JsonField(s, "dest");
      if (dest.rfind("4477", 0) == 0) {
        EXPECT_EQ(which, 'a') << dest;
      } else if (dest.rfind("4478", 0) == 0) {
        EXPECT_EQ(which, 'b') << dest;
      }
    }
  }
  // Which link sent each segment, from the outbound log.
  std::map<std::string, std::set<std::string>> smscOfGroup;
  std::istringstream log(Logs("SMSOUT-"));
  for (std::string line; std::getline(log, line);) {
    size_t sar = line.find(",SAR-Q1-");
    size_t ok = line.find("OK -- ");
    if (sar == std::string::npos || ok == std::string::npos) continue;
    std::string group = line.substr(sar + 1, line.find('-', sar + 8) - sar - 1);
    smscOfGroup[group].insert(line.substr(ok + 6, line.find(',', ok) - ok - 6));
  }
  EXPECT_EQ(smscOfGroup.size(), 8u);
  for (auto& [group, smscs] : smscOfGroup) EXPECT_EQ(smscs.size(), 1u) << group;
}

TEST_F(SmppLinkProcess, WdpAdaptationJoinsSegmentsOnceAllAreQueued) {
  NodeSmsc& smsc = Smsc({});
  std::string link = LinkFor(smsc.port());
  WriteIni("Modem1=" + link + "\r\n[" + link + "]\r\nWDPAdaptation=Yes\r\nWindowSize=10\r\n");
  const char* parts[] = {"Hello ", "long ", "world"};
  auto segment = [&](int seq) {
    char name[64], udh[32];
    snprintf(name, sizeof name, "SAR-Q1-4a-3-%d.req", seq);
    snprintf(udh, sizeof udh, "0500034A03%02X", seq);
    // Septets packed after the 6-octet header, as the segmenter writes them.
    return Queue(name, std::string("PhoneNumber=447700900001\r\nDCS=00\r\nUDH=") + udh + "\r\nData=" +
                           PackGSM7Hex(parts[seq - 1], 6) + "\r\n");
  };
  std::string s1 = segment(1), s3 = segment(3);
  StartGateway();
  // Taken up in a second pass: the first one was done with them.
  ASSERT_TRUE(WaitUntil(
      [&] { return PassesProcessed("SAR-Q1-4a-3-1.req") >= 2 && PassesProcessed("SAR-Q1-4a-3-3.req") >= 2; }, 30000));
  EXPECT_TRUE(smsc.Lines("submit").empty());  // segment 2 is missing: the group waits
  EXPECT_TRUE(fs::exists(s1));
  std::string s2 = segment(2);
  ASSERT_TRUE(WaitUntil([&] { return !smsc.Lines("submit").empty(); }, 20000));
  ASSERT_TRUE(WaitUntil([&] { return !fs::exists(s1) && !fs::exists(s2) && !fs::exists(s3); }, 10000));
  // A later message on the same connection: whatever went before it has arrived.
  Queue("QW000001.req", "PhoneNumber=447700900002\r\nData=after the group\r\n");
  ASSERT_TRUE(WaitUntil([&] { return smsc.Lines("submit").size() >= 2; }, 20000));
  ASSERT_EQ(smsc.Lines("submit").size(), 2u);
  EXPECT_EQ(JsonField(smsc.Lines("submit")[1], "text"), "after the group");
  EXPECT_EQ(JsonField(smsc.Lines("submit")[0], "text"), "Hello long world");
  EXPECT_EQ(JsonField(smsc.Lines("submit")[0], "udh"), "");
}

// A joined message refused for good takes its whole group with it: no
// segment is left behind that no later pass could ever join, each leaves its
// ".ERR" copy, and the group's lock file goes too.
TEST_F(SmppLinkProcess, WdpAdaptationFinalFailureTakesTheWholeGroup) {
  NodeSmsc& smsc = Smsc({"--status", "44945=45"});
  std::string link = LinkFor(smsc.port());
  WriteIni("Modem1=" + link + "\r\nSMPPRejectErrorCodes=0x45\r\n[" + link + "]\r\nWDPAdaptation=Yes\r\n");
  std::vector<std::string> files;
  for (int seq = 1; seq <= 3; ++seq) {
    char name[64], udh[32];
    snprintf(name, sizeof name, "SAR-Q1-5b-3-%d.req", seq);
    snprintf(udh, sizeof udh, "0500035B03%02X", seq);
    files.push_back(Queue(name, std::string("PhoneNumber=449450001\r\nDCS=00\r\nUDH=") + udh + "\r\nData=" +
                                    PackGSM7Hex("part" + std::to_string(seq), 6) + "\r\n"));
  }
  StartGateway();
  ASSERT_TRUE(WaitUntil([&] {
    for (auto& f : files) {
      if (fs::exists(f)) return false;
    }
    return true;
  }, 30000)) << ReadFile(dir_ + "out.txt");
  ASSERT_EQ(smsc.Lines("submit").size(), 1u);
  EXPECT_EQ(JsonField(smsc.Lines("submit")[0], "text"), "part1part2part3");
  for (auto& f : files) EXPECT_NE(ReadFile(f.substr(0, f.rfind('.')) + ".ERR").find("UDH=0500035B03"), std::string::npos) << f;
  ASSERT_TRUE(WaitUntil([&] { return !fs::exists(dir_ + "Q/SAR-Q1-5b.LCK"); }, 5000));
}

// kill -9 in the middle of a drain, windowed or synchronous: after a restart
// every message has reached the SMSC, and no more were sent twice than were
// sent and not yet recorded (synchronous: the one in flight).
TEST_F(SmppLinkProcess, KillNineLosesNothingAndRepeatsOnlyUnrecordedSends) {
  struct Case {
    int window;
    int duplicatesAtMost;
  };
  // Windowed: the window, as many answered ones handed over, and the one a helper records.
  for (const Case c : {Case{100, 2 * 100 + 1}, Case{0, 1}}) {
    SCOPED_TRACE(c.window);
    NodeSmsc& smsc = Smsc({});
    std::string link = LinkFor(smsc.port());
    const int n = 3000;
    WriteIni("Modem1=" + link + "\r\n[" + link + "]\r\nWindowSize=" + std::to_string(c.window) + "\r\n");
    for (int i = 0; i < n; ++i) {
      char name[32];
      snprintf(name, sizeof name, "QK%d%06d.req", c.window, i);
      Queue(name, "PhoneNumber=4477" + std::to_string(1000000 + i) + "\r\nData=k" + std::to_string(c.window) + "-" +
                      std::to_string(i) + "\r\n");
    }
    StartGateway();
    ASSERT_TRUE(WaitUntil([&] { return smsc.Lines("submit").size() >= static_cast<size_t>(n / 3); }, 120000));
    gateway_->Kill(SIGKILL);
    size_t atKill = smsc.Lines("submit").size();
    StartGateway();
    ASSERT_TRUE(WaitUntil([&] {
      for (auto& e : fs::directory_iterator(dir_ + "Q")) {
        if (e.path().extension() == ".req") return false;
      }
      return true;
    }, 180000));
    gateway_->Kill(SIGTERM);
    std::map<std::string, int> seen;
    for (auto& s : smsc.Lines("submit")) ++seen[JsonField(s, "text")];
    int duplicates = 0;
    for (auto& [text, count] : seen) duplicates += count - 1;
    EXPECT_EQ(seen.size(), static_cast<size_t>(n));
    EXPECT_LE(duplicates, c.duplicatesAtMost);
    std::cout << "messages " << n << ", window " << c.window << ", sent before kill " << atKill << ", duplicates "
              << duplicates << "\n";
  }
}

}  // namespace
