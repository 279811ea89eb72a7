// Tests of the UCP/EMI and CIMD2 links: their settings record and change
// check, the extra text and sender rule of a submission, and the built
// gateway Tarsks with the Brevik and Talvorn clients against a fake SMSC of
// each protocol (tests/gateway/fake_text_smsc.py): login, submissions of
// every kind, receipts and deliveries (also on connections the SMSC opens),
// rejects and retries, keep-alive, reloads, an SMSC that goes away, and a
// delivery the gateway cannot store that is refused until it can.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <sstream>

#include "gateway/links/text_smsc_branch.h"
#include "gateway/links/ucp_settings.h"
#include "outside/dorvane/dorvane.h"
#include "shared/queue/queue_file.h"
#include "tests/gateway/link_process_util.h"
#include "tests/shared/queue_test_util.h"
#include "tests/test_support/peers.h"

using namespace linktest;

namespace {

// ---- Settings, extra text and sender ------------------------------------------------------

class UcpSetTest : public ::testing::Test {
 protected:
  void SetUp() override { data_ = std::make_unique<QueueDataFolder>(); }
  void Ini(const char* key, const char* value) { SMSIniWriteProfileString(kSection, key, value); }
  static constexpr const char* kSection = "UCP - 127.0.0.1:5000";
  std::unique_ptr<QueueDataFolder> data_;
};

// Loads an empty section first, then the same section with every key written, so each key is
// checked once against its default and once against a set value.
TEST_F(UcpSetTest, LoadReadsEveryKeyWithItsDefault) {
  UcpSet s;
  // Filling every byte with a nonzero pattern means a field the loader left alone would not read
  // as zero or as an empty string, so the checks below show that the loader itself wrote each
  // default.
  std::memset(&s, 0x5A, sizeof s);
  // With no ReceivePort key the loader returns 0; at the second load it returns 7001 once
  // ReceivePort=7001 is written, so the return value follows that key.
  EXPECT_EQ(LoadUcpSet(1, kSection, s), 0u);
  EXPECT_EQ(s.senderOverride, 1) << "SenderAddressOverride defaults to yes";
  EXPECT_EQ(s.keepAliveSeconds, 0u);
  EXPECT_EQ(s.receive, 0);
  EXPECT_STREQ(s.firstSender, "");
  Ini("UserName", "user");
  Ini("Password", "pw");
  // A comma list: firstSender gets the text before the first comma ("Shop") and senderList keeps
  // the whole value ("Shop,Bank"), as checked below.
  Ini("SenderAddress", "Shop,Bank");
  Ini("SenderAddressOverride", "No");
  Ini("KeepAlive", "30");
  Ini("Receive", "Yes");
  Ini("ReceivePort", "7001");
  Ini("LocalPort", "6001");
  Ini("BindIP", "127.0.0.1");
  Ini("RouteName", "gold");
  Ini("DisableDeliveryReceipt", "Yes");
  // The CIMD loader reads the same keys into the same UcpSet as the UCP loader, so one record
  // serves both links.
  EXPECT_EQ(LoadCimdSet(1, kSection, s), 7001u);
  EXPECT_STREQ(s.userName, "user");
  EXPECT_STREQ(s.password, "pw");
  EXPECT_STREQ(s.firstSender, "Shop");
  EXPECT_STREQ(s.senderList, "Shop,Bank");
  EXPECT_EQ(s.senderOverride, 0);
  EXPECT_EQ(s.keepAliveSeconds, 30u);
  EXPECT_EQ(s.receive, 1);
  EXPECT_EQ(s.localPort, 6001u);
  EXPECT_STREQ(s.bindAddress, "127.0.0.1");
  EXPECT_STREQ(s.routeName, "gold");
  EXPECT_EQ(s.disableReceipts, 1);
}

// Each case edits one key of a loaded set and expects 1 from the reload check when the link must
// reconnect, or 0 when the change is only copied into the set.
TEST_F(UcpSetTest, ChangeCheckReconnectsOnlyForSessionSettings) {
  SMSIniWriteProfileString("TARSK", "Modem1", kSection);
  Ini("Password", "pw");
  // One edit: the key, its new value, and the result expected from both reload checks.
  struct Case {
    const char* key;
    const char* value;
    int reconnect;
  } cases[] = {
      {"KeepAlive", "2", 0},          {"SenderAddress", "New,Other", 0}, {"SenderAddressOverride", "No", 0},
      {"RouteName", "r", 0},          {"DisableDeliveryReceipt", "Yes", 0}, {"Password", "PW", 0},  // case only
      {"Password", "other", 1},       {"UserName", "u2", 1},             {"Receive", "Yes", 1},
      {"BindIP", "127.0.0.1", 1},     {"LocalPort", "6000", 1},          {"ReceivePort", "7000", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key) + "=" + c.value);
    // Each case starts from a zeroed set loaded from the base keys, so the one key the case writes
    // is the only difference the checks can see.
    UcpSet s{};
    LoadUcpSet(1, kSection, s);
    Ini(c.key, c.value);
    EXPECT_EQ(CheckReloadUcpSet(1, kSection, s), c.reconnect);
    // A change made in place is not seen twice; one that needs a connection stays pending.
    EXPECT_EQ(CheckReloadCimdSet(1, kSection, s), c.reconnect);
    // After the case, its key is written with a null value and Password is set back to "pw". The
    // Password cases overwrite the base value, and the next case's load must start from that base
    // again.
    Ini(c.key, nullptr);
    Ini("Password", "pw");
  }
  // Two in-place changes together still give 0, and the set now holds the new values, so a later
  // send uses them without a new login.
  UcpSet s{};
  LoadUcpSet(1, kSection, s);
  Ini("SenderAddress", "New,Other");
  Ini("KeepAlive", "2");
  ASSERT_EQ(CheckReloadUcpSet(1, kSection, s), 0);
  EXPECT_STREQ(s.firstSender, "New");
  EXPECT_STREQ(s.senderList, "New,Other");
  EXPECT_EQ(s.keepAliveSeconds, 2u);
  // With unchanged keys, a Modem1 entry that no longer names this section still makes modem 1
  // reconnect.
  SMSIniWriteProfileString("TARSK", "Modem1", "UCP - elsewhere");
  EXPECT_EQ(CheckReloadUcpSet(1, kSection, s), 1);
  // Index -1 gets 0 from the same set and the same Modem1 entry: the expectation's message says
  // the listener's copy has no Modem entry.
  EXPECT_EQ(CheckReloadUcpSet(-1, kSection, s), 0) << "the listener's copy has no Modem entry";
}

// The four rows show that empty parts are dropped and the rest are joined with "; " in a fixed
// order. The final row shows that all-empty input gives an empty string.
TEST(UcpCimdSubmission, ExtraTextAndSenderRule) {
  struct ExtraCase {
    const char* billing;
    const char* user;
    const char* localId;
    std::string expected;
  } extras[] = {
      {"B", "U", "Q1", "BillingInfo=B; LocalUser=U; OurMsgId=Q1"},
      {"", "U", "Q1", "LocalUser=U; OurMsgId=Q1"},
      {"B", "", "", "BillingInfo=B"},
      {"", "", "", ""},
  };
  // The strings are copied into the record's fixed arrays; each row's text is far shorter than
  // those arrays.
  for (const ExtraCase& c : extras) {
    SMSMessageRecord r{};
    std::strcpy(r.BillingInfo, c.billing);
    std::strcpy(r.SubmitUser, c.user);
    EXPECT_EQ(SubmissionExtraText(r, c.localId), c.expected);
  }
  // Both fields are filled to capacity less one byte, leaving the zeroed terminator from {}, and a
  // 600-character id is added; the joined text must stay at or under 750 characters.
  SMSMessageRecord big{};
  std::memset(big.BillingInfo, 'b', sizeof big.BillingInfo - 1);
  std::memset(big.SubmitUser, 'u', sizeof big.SubmitUser - 1);
  EXPECT_LE(SubmissionExtraText(big, std::string(600, 'q')).size(), 750u);

  // The sender rule is checked against firstSender "Shop" and list "Shop,Bank". A listed sender
  // ("Bank") is used as given. An unlisted one ("Other") is kept only when override is 1 and is
  // otherwise replaced by "Shop". An empty sender always becomes "Shop".
  UcpSet s{};
  std::strcpy(s.firstSender, "Shop");
  std::strcpy(s.senderList, "Shop,Bank");
  struct SenderCase {
    const char* sender;
    int override;
    const char* used;
  } senders[] = {
      {"Bank", 0, "Bank"}, {"Other", 0, "Shop"}, {"Other", 1, "Other"}, {"", 1, "Shop"}, {"", 0, "Shop"},
  };
  for (const SenderCase& c : senders) {
    SMSMessageRecord r{};
    std::strcpy(r.Sender, c.sender);
    s.senderOverride = c.override;
    EXPECT_EQ(ChooseLinkSender(r, s), c.used) << c.sender << " override " << c.override;
  }
}

// ---- The gateway against the fake SMSCs ----------------------------------------------------

struct Protocol {
  // One Protocol value parameterizes each TextSmscLinkProcess test. The fields hold the texts that
  // differ between the two links: file names, INI keys, and the fake's event names.
  const char* name;       // fake's --protocol
  const char* prefix;     // link name prefix
  const char* upper;      // "UCP", "CIMD"
  const char* debugLog;   // the library's own trace
  const char* rejectKey;  // [TARSK] key of the reject list
  // The code the fake returns for the rejected number; the reject list written in [TARSK] names
  // it, so that submission fails at once.
  const char* rejectCode;
  const char* receiptErr;  // the failure receipt's err: for the link's code
  // The fake's event name for a keep-alive frame, counted in the keep-alive tests and expected
  // absent when KeepAlive is not set.
  const char* keepAliveEvent;
};

// The UCP parameter set. Its codes and texts are matched exactly as written by the tests below.
const Protocol kUcp{"ucp", "UCP - ", "UCP", "UCPDEBUG.LOG", "UCPRejectErrorCodes", "24", "err:00B", "alert"};
const Protocol kCimd{"cimd", "CIMD - ", "CIMD", "CIMDDEBUG.LOG", "CIMDRejectErrorCodes", "300", "err:045", "alive"};

// Runs each TEST_P once per Protocol, using the gateway-process helpers it inherits (data folder,
// INI, queue, logs) together with the fake SMSCs it starts.
class TextSmscLinkProcess : public GatewayProcessTest, public ::testing::WithParamInterface<Protocol> {
 protected:
  void SetUp() override {
    // Without TARSK_BIN set, each test is skipped before any data folder is made.
    if (Env("TARSK_BIN").empty()) GTEST_SKIP() << "needs TARSK_BIN";
    // The folder name depends on the protocol, e.g. "ucplink" or "cimdlink".
    NewDataFolder(std::string(P().name) + "link");
  }
  void TearDown() override {
    // The gateway is stopped first, then the fake SMSCs, and the folder is removed last, when
    // neither process still writes into it.
    gateway_.reset();
    smscs_.clear();
    RemoveDataFolder();
  }
  const Protocol& P() const { return GetParam(); }
  // Starts the fake SMSC script from TARSK_SOURCE under python3 with the protocol and the given
  // options, and writes its output to smsc.txt. smscs_ owns the EventPeer. Growing the vector
  // moves only the unique_ptrs, so a reference returned earlier stays valid until smscs_ is
  // cleared.
  EventPeer& Smsc(std::vector<std::string> options) {
    smscs_.push_back(std::make_unique<EventPeer>());
    std::vector<std::string> argv{"python3", Env("TARSK_SOURCE") + "/tests/gateway/fake_text_smsc.py", "--protocol",
                                  P().name};
    argv.insert(argv.end(), options.begin(), options.end());
    EXPECT_TRUE(smscs_.back()->StartProgram(argv, {}, dir_ + "smsc.txt"));
    return *smscs_.back();
  }
  std::string LinkFor(int port) const { return P().prefix + std::string("127.0.0.1:") + std::to_string(port); }
  // [TARSK] with the link as Modem1, then its section.
  void WriteLinkIni(const std::string& link, const std::string& section, const std::string& tarsk = "") {
    // The tarsk lines come before the link's section header, so they stay in the [TARSK] part. The
    // reject test uses this to add its reject list, e.g. "UCPRejectErrorCodes=24\r\n".
    WriteIni("Modem1=" + link + "\r\n" + tarsk + "[" + link + "]\r\nUserName=gw\r\nPassword=secret\r\n" + section);
  }
  // Replaces a text of TARSK.INI while the gateway runs (one rename: it never reads half a file).
  void EditIni(const std::string& from, const std::string& to) {
    // Only the first occurrence of from is replaced. A failed ASSERT here returns from this helper
    // only, not from the calling test.
    std::string ini = ReadFile(dir_ + "TARSK.INI");
    size_t at = ini.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    WriteWhole(dir_ + "TARSK.INI", ini.replace(at, from.size(), to));
  }
  std::string DebugLog() { return ReadFile(dir_ + "Logs/" + P().debugLog); }
  std::string ErrorFile(int port) const {
    return dir_ + "Private/" + P().prefix + "127.0.0.1-" + std::to_string(port) + ".ERR";
  }
  // Re-reads the whole EVENTLOG.LOG on each call, so it can be polled inside WaitUntil.
  bool EventLogged(const std::string& text) { return ReadFile(dir_ + "EVENTLOG.LOG").find(text) != std::string::npos; }
  static std::string Field(const std::string& line, const char* key) { return JsonField(line, key); }
  // Shared by the two receipt tests; its only argument decides whether the SMSC also opens its own
  // connection to ReceivePort.
  void ExpectReceiptsAndDeliveryNameTheLink(bool ownConnection);

  // All fakes started in the current test. Clearing the vector destroys them, and
  // SmscGoneReportsAndRecovers relies on that to take its SMSC away.
  std::vector<std::unique_ptr<EventPeer>> smscs_;
};

// One run against a fake that accepts everything, sends receipts for receipted submissions
// (--notify) and delivers one message (--deliver). It checks the login fields, the three kinds of
// submission, the outbound log, the extra text, the receipt and the delivery.
TEST_P(TextSmscLinkProcess, LogsInSubmitsEveryKindAndRoutesReceiptsAndDeliveries) {
  EventPeer& smsc = Smsc({"--notify", "--deliver", "Hello gateway"});
  std::string link = LinkFor(smsc.port());
  // Receive yes registers the callback; no ReceivePort, so no listener.
  const int localPort = FreePort();
  WriteLinkIni(link, "SenderAddress=Shop\r\nReceive=Yes\r\nLocalPort=" + std::to_string(localPort) + "\r\n");
  // Three submissions: text with a receipt, billing and a user; binary with a UDH and DCS F5; and
  // UCS-2 text (DCS 8). Queue returns each file's path so the test can wait until it is gone.
  std::string text = Queue("Q1.req", "PhoneNumber=447700900001\r\nSender=Shop\r\nData=Hello @ UCP\r\n"
                                     "ReceiptRequested=Yes\r\nBillingInfo=B\r\nSubmitUser=U\r\n");
  std::string binary = Queue("Q2.req", "PhoneNumber=447700900002\r\nSender=12345\r\nData=0102FF\r\n"
                                       "UDH=050003A70201\r\nDCS=F5\r\nBinary=1\r\n");
  std::string unicode = Queue("Q3.req", "PhoneNumber=447700900003\r\nSender=12345\r\nData=\xce\xa9mega\r\nDCS=8\r\n");
  StartGateway();
  // On a timeout the gateway's out.txt is streamed as the failure message. The same pattern recurs
  // throughout the file.
  ASSERT_TRUE(WaitUntil([&] { return !smsc.Lines("login").empty(); }, 30000)) << ReadFile(dir_ + "out.txt");
  EXPECT_NE(ReadFile(dir_ + "Logs/SMSDEBUG.LOG")
                .find(std::string("Debug:  ") + P().upper + " local port bound to " + std::to_string(localPort)),
            std::string::npos);
  std::string login = smsc.Lines("login")[0];
  EXPECT_EQ(Field(login, "user"), "gw");
  EXPECT_EQ(Field(login, "password"), "secret");
  // Only the UCP login has these address and version fields; their values are compared exactly as
  // the fake reports them.
  if (P().name == std::string("ucp")) {
    EXPECT_EQ(Field(login, "oton"), "6");
    EXPECT_EQ(Field(login, "onpi"), "5");
    EXPECT_EQ(Field(login, "styp"), "1");
    EXPECT_EQ(Field(login, "vers"), "0100");
  }
  ASSERT_TRUE(WaitUntil([&] { return smsc.Lines("submit").size() >= 3; }, 30000)) << ReadFile(dir_ + "out.txt");
  // A sent queue file is removed, so the absence of all three shows that each submission finished.
  ASSERT_TRUE(WaitUntil([&] { return !fs::exists(text) && !fs::exists(binary) && !fs::exists(unicode); }, 10000));
  // gtest streams the message only on failure, so the [0] is read only when bad_frame lines exist.
  EXPECT_TRUE(smsc.Lines("bad_frame").empty()) << smsc.Lines("bad_frame")[0];
  std::map<std::string, std::string> byDest;
  // Submissions are indexed by destination (adc for UCP, dest for CIMD), so the checks do not
  // depend on the order in which they arrived.
  for (const std::string& s : smsc.Lines("submit")) byDest[Field(s, P().name == std::string("ucp") ? "adc" : "dest")] = s;
  // map::operator[] gives an empty string for a destination that never arrived, so its field
  // checks fail instead of crashing.
  const std::string& t = byDest["447700900001"];
  const std::string& b = byDest["447700900002"];
  const std::string& u = byDest["447700900003"];
  if (P().name == std::string("ucp")) {
    EXPECT_EQ(Field(t, "mt"), "3");
    EXPECT_EQ(Field(t, "otoa"), "5039");
    EXPECT_EQ(Field(t, "sender"), "Shop");
    EXPECT_EQ(Field(t, "msg"), "48656C6C6F200020554350") << "IRA text; GSM @ is code 0";
    EXPECT_EQ(Field(t, "nrq"), "1");
    EXPECT_EQ(Field(t, "nt"), "7");
    EXPECT_EQ(Field(t, "npid"), "0539");
    EXPECT_EQ(Field(b, "mt"), "4");
    EXPECT_EQ(Field(b, "nb"), "24");
    EXPECT_EQ(Field(b, "msg"), "0102FF");
    EXPECT_EQ(Field(b, "xser"), "0106050003A70201" "0201F5");
    EXPECT_EQ(Field(b, "oadc"), "12345");
    EXPECT_EQ(Field(u, "mt"), "4");
    EXPECT_EQ(Field(u, "msg"), "03A9006D006500670061");
    EXPECT_EQ(Field(u, "xser"), "020108");
    // The UCS-2 submission asked for no receipt, so its notification-request field is empty,
    // unlike the text one.
    EXPECT_EQ(Field(u, "nrq"), "");
    for (const std::string& s : smsc.Lines("submit")) EXPECT_EQ(Field(s, "n"), "33") << s;
  } else {
    EXPECT_EQ(Field(t, "alpha"), "Shop");
    EXPECT_EQ(Field(t, "text"), "Hello _Oa UCP");
    EXPECT_EQ(Field(t, "report"), "62");
    EXPECT_EQ(Field(b, "binary"), "0102FF");
    EXPECT_EQ(Field(b, "udh"), "050003A70201");
    EXPECT_EQ(Field(b, "dcs"), "245");
    EXPECT_EQ(Field(b, "orig"), "12345");
    EXPECT_EQ(Field(u, "binary"), "03A9006D006500670061");
    EXPECT_EQ(Field(u, "dcs"), "8");
  }
  // Sent: logged without the SMSC's id; the extra text went to the library.
  ASSERT_TRUE(WaitUntil([&] { return Logs("SMSOUT-").find("OK -- " + link) != std::string::npos; }, 10000));
  EXPECT_EQ(Logs("SMSOUT-").find("010126"), std::string::npos) << Logs("SMSOUT-");
  // The text is the first ExtraCase row, built from this file's BillingInfo=B, SubmitUser=U and
  // queue id Q1.
  EXPECT_NE(DebugLog().find("BillingInfo=B; LocalUser=U; OurMsgId=Q1"), std::string::npos) << DebugLog();

  // The receipt names the queue file's id and goes back to the submitting account.
  // The inbound threads keep what nothing takes as ".SMS".
  auto kept = [&](const char* ext, const char* text) {
    for (const char* e : {ext, ".SMS"})
      for (const std::string& f : Inbound(e))
        if (f.find(text) != std::string::npos) return f;
    return std::string();
  };
  std::string receipt;
  // The assignment inside the predicate keeps the matching text for the checks after the wait.
  ASSERT_TRUE(WaitUntil([&] { return !(receipt = kept(".rec", "ReceiptMessageId=Q1")).empty(); }, 20000))
      << ReadFile(dir_ + "out.txt");
  // The trailing "\r\n" makes the match the whole id Q1 and not a longer id that starts with it.
  EXPECT_NE(receipt.find("ReceiptMessageId=Q1\r\n"), std::string::npos) << receipt;
  EXPECT_NE(receipt.find("ReceiptDelivered=Yes"), std::string::npos) << receipt;
  // The delivery became an inbound file, and only then was it acknowledged.
  std::string in;
  ASSERT_TRUE(WaitUntil([&] { return !(in = kept(".in", "Data=Hello gateway")).empty(); }, 20000));
  EXPECT_NE(in.find("Data=Hello gateway"), std::string::npos) << in;
  EXPECT_NE(in.find("Sender=+447700900123"), std::string::npos) << in;
  // Waits until the fake logs an answer whose ot field (UCP) is "52" or whose op field (CIMD) is
  // "70".
  ASSERT_TRUE(WaitUntil([&] {
    for (const std::string& a : smsc.Lines("answer")) {
      if (Field(a, P().name == std::string("ucp") ? "ot" : "op") == (P().name == std::string("ucp") ? "52" : "70")) return true;
    }
    return false;
  }, 10000));
}

TEST_P(TextSmscLinkProcess, RefusedLoginReportsTheSmscText) {
  // The fake expects the password "other" while WriteLinkIni always sends "secret", so the login
  // is refused.
  EventPeer& smsc = Smsc({"--password", "other"});
  std::string link = LinkFor(smsc.port());
  WriteLinkIni(link, "");
  StartGateway();
  // Note the two spaces after the colon: the file must equal this text exactly, with the SMSC's
  // own refusal text at the end.
  const std::string expected = std::string(P().upper) + " Failure -- Unable to login to " + P().upper +
                               " server with specified parameters:  " +
                               (P().name == std::string("ucp") ? "Authentication failure" : "Invalid login");
  ASSERT_TRUE(WaitUntil([&] { return fs::exists(ErrorFile(smsc.port())); }, 20000)) << ReadFile(dir_ + "out.txt");
  EXPECT_EQ(ReadFile(ErrorFile(smsc.port())), expected);
}

TEST_P(TextSmscLinkProcess, RejectListFailsAtOnceAndOtherCodesRetry) {
  // The fake pairs 44945 with the link's reject code and 44958 with code 4. The two queued numbers
  // begin with those digits, and only the first code is in the reject list.
  EventPeer& smsc = Smsc({"--reject", std::string("44945:") + P().rejectCode, "--reject", "44958:4"});
  std::string link = LinkFor(smsc.port());
  // The reject list goes into [TARSK] under the protocol's key, e.g. "UCPRejectErrorCodes=24".
  WriteLinkIni(link, "", std::string(P().rejectKey) + "=" + P().rejectCode + "\r\n");
  std::string retry = Queue("QR000001.req", "PhoneNumber=449580001\r\nData=busy\r\n");
  std::string reject = Queue("QR000002.req", "PhoneNumber=449450001\r\nSender=Shop\r\nData=refused text\r\n"
                                             "NonDelReceiptRequested=Yes\r\n");
  StartGateway();
  // The retried file stays in the queue and is rewritten with a RetryCount key and an
  // [ErrorDetail] section.
  ASSERT_TRUE(WaitUntil([&] { return ReadFile(retry).find("RetryCount=") != std::string::npos; }, 30000))
      << ReadFile(dir_ + "out.txt");
  EXPECT_NE(ReadFile(retry).find("[ErrorDetail]"), std::string::npos) << ReadFile(retry);
  // The rejected file leaves the queue at once and its text is kept in Q/QR000002.ERR.
  ASSERT_TRUE(WaitUntil([&] { return !fs::exists(reject); }, 30000));
  EXPECT_NE(ReadFile(dir_ + "Q/QR000002.ERR").find("Data=refused text"), std::string::npos);
  std::string receipt;
  // Takes the first inbound text of the first extension, in order .REC then .SMS, that has any
  // files.
  auto keptReceipt = [&] {
    std::vector<std::string> files = InboundOfFirst({".REC", ".SMS"});
    return files.empty() ? std::string() : files[0];
  };
  ASSERT_TRUE(WaitUntil([&] { return !(receipt = keptReceipt()).empty(); }, 10000));
  EXPECT_NE(receipt.find("ReceiptFailed=Yes"), std::string::npos) << receipt;
  // The failure receipt carries the link's err text for the refused code ("err:00B" for UCP,
  // "err:045" for CIMD).
  EXPECT_NE(receipt.find(P().receiptErr), std::string::npos) << receipt;
  // A refused submission leaves the connection up: one login in all.
  EXPECT_EQ(smsc.Lines("login").size(), 1u);
}

TEST_P(TextSmscLinkProcess, SmscGoneReportsAndRecovers) {
  // Held as a pointer because clearing smscs_ destroys this peer, and the pointer is then pointed
  // at the new fake on the same port.
  EventPeer* smsc = &Smsc({});
  const int port = smsc->port();
  std::string link = LinkFor(port);
  WriteLinkIni(link, "KeepAlive=1\r\n");
  StartGateway();
  ASSERT_TRUE(WaitUntil([&] { return !smsc->Lines("login").empty(); }, 30000)) << ReadFile(dir_ + "out.txt");
  smscs_.clear();  // the SMSC goes away
  ASSERT_TRUE(WaitUntil([&] { return fs::exists(ErrorFile(port)); }, 30000)) << ReadFile(dir_ + "out.txt");
  // The error file gives the host and port the link could not reach, in this exact form.
  EXPECT_EQ(ReadFile(ErrorFile(port)), std::string(P().upper) + " Failure -- Unable to connect to " + P().upper +
                                           " server at 127.0.0.1:" + std::to_string(port));
  // The event-log texts are matched character for character as the gateway writes them.
  ASSERT_TRUE(WaitUntil([&] { return EventLogged("Error initializing SMSC Interface '" + link +
                                                 "'.  Interface is not available."); },
                        30000));
  // The new fake listens on the old port, so the link name, its section and its error file all
  // stay the same.
  smsc = &Smsc({"--port", std::to_string(port)});
  // Recovery removes the error file and writes the matching "resolved" event.
  ASSERT_TRUE(WaitUntil([&] { return !fs::exists(ErrorFile(port)); }, 30000));
  ASSERT_TRUE(WaitUntil([&] { return EventLogged("SMSC Interface '" + link +
                                                 "' successfully initiaized.  Error condition resolved."); },
                        10000));
}

TEST_P(TextSmscLinkProcess, KeepAliveAndReloadApplyInPlaceAndPasswordReconnects) {
  EventPeer& smsc = Smsc({});
  std::string link = LinkFor(smsc.port());
  WriteLinkIni(link, "KeepAlive=1\r\nSenderAddress=First\r\nSenderAddressOverride=No\r\n");
  StartGateway();
  // Two keep-alives show that KeepAlive=1 repeats, not just that it fired once.
  ASSERT_TRUE(WaitUntil([&] { return smsc.Lines(P().keepAliveEvent).size() >= 2; }, 30000)) << ReadFile(dir_ + "out.txt");
  if (P().name == std::string("ucp")) {
    // The UCP keep-alive carries the first sender of the list and the pid value shown here.
    EXPECT_EQ(Field(smsc.Lines("alert")[0], "adc"), "First");
    EXPECT_EQ(Field(smsc.Lines("alert")[0], "pid"), "0539");
  }
  // A new sender list applies without a new login.
  EditIni("SenderAddress=First", "SenderAddress=Second");
  // Two more keep-alives: a whole pass, with its reload check, after the edit.
  const size_t seen = smsc.Lines(P().keepAliveEvent).size();
  ASSERT_TRUE(WaitUntil([&] { return smsc.Lines(P().keepAliveEvent).size() >= seen + 2; }, 30000));
  // "Other" is not in the list and SenderAddressOverride=No, so the sender rule replaces it with
  // the first sender of the new list, "Second".
  Queue("QK000001.req", "PhoneNumber=447700900009\r\nSender=Other\r\nData=x\r\n");
  ASSERT_TRUE(WaitUntil([&] { return !smsc.Lines("submit").empty(); }, 30000));
  std::string submit = smsc.Lines("submit")[0];
  EXPECT_EQ(Field(submit, P().name == std::string("ucp") ? "sender" : "alpha"), "Second");
  // Only one login so far: the new sender list was applied in place.
  EXPECT_EQ(smsc.Lines("login").size(), 1u);
  // A new password is a session setting, so the link logs in again, and the fake sees the new
  // value in the second login.
  EditIni("Password=secret", "Password=changed");
  ASSERT_TRUE(WaitUntil([&] { return smsc.Lines("login").size() >= 2; }, 30000));
  EXPECT_EQ(Field(smsc.Lines("login")[1], "password"), "changed");
}

TEST_P(TextSmscLinkProcess, SmscOpenedConnectionDeliversAfterItsLogin) {
  const int receivePort = FreePort();
  // The fake also connects to the gateway's ReceivePort and delivers "pushed in" over that
  // connection.
  EventPeer& smsc = Smsc({"--connect-to", std::to_string(receivePort), "--deliver", "pushed in"});
  std::string link = LinkFor(smsc.port());
  WriteLinkIni(link, "Receive=Yes\r\nReceivePort=" + std::to_string(receivePort) + "\r\n");
  StartGateway();
  // Taken by the inbound threads, it is kept as ".SMS" when nothing takes it;
  // the ".in" it came from is emptied before it goes, so a look at it may
  // find it empty.
  ASSERT_TRUE(WaitUntil(
      [&] { return !InboundWith(".in", "Data=pushed in").empty() || !InboundWith(".SMS", "Data=pushed in").empty(); },
      30000))
      << ReadFile(dir_ + "out.txt");
  // Any answer whose ot (UCP) or op (CIMD) field is "60" or "51" counts.
  bool loginAnswered = false;
  for (const std::string& a : smsc.Lines("answer")) {
    std::string op = Field(a, P().name == std::string("ucp") ? "ot" : "op");
    if (op == "60" || op == "51") loginAnswered = true;
  }
  EXPECT_TRUE(loginAnswered);
  // The debug log shows that the gateway served a connection from the fake's address.
  EXPECT_NE(ReadFile(dir_ + "Logs/SMSDEBUG.LOG")
                .find(std::string("Processing ") + P().upper + " connection from 127.0.0.1"),
            std::string::npos);
}

// Receipts for numeric and alphanumeric senders, and a delivery, on the
// submission connection or on the one the SMSC opens to ReceivePort: each
// receipt names the queue file's id and reaches the account that submitted
// it; everything received names the link in its file and its log line.
void TextSmscLinkProcess::ExpectReceiptsAndDeliveryNameTheLink(bool ownConnection) {
  const int receivePort = FreePort();
  std::vector<std::string> options{"--notify", "--deliver", "a message in"};
  // For the SMSC's own connection, the fake also connects to receivePort and, with --notify-own,
  // sends its receipts there.
  if (ownConnection) options.insert(options.end(), {"--connect-to", std::to_string(receivePort), "--notify-own"});
  EventPeer& smsc = Smsc(options);
  std::string link = LinkFor(smsc.port());
  // Both senders are listed, so neither submission's sender is replaced, and each receipt can be
  // traced to its own sender.
  WriteLinkIni(link, "SenderAddress=Shop,12345\r\nReceive=Yes\r\n" +
                         (ownConnection ? "ReceivePort=" + std::to_string(receivePort) + "\r\n" : std::string()));
  // An empty USERS/shop/RECV.FLG is made before start; the receipts are then looked for in
  // USERS/shop/Q.
  WriteWhole(dir_ + "USERS/shop/RECV.FLG", "");
  // One alphanumeric and one numeric sender. Each id ends in the two digits that finish its
  // destination number.
  const std::map<std::string, std::string> senderOf = {{"QA000001", "Shop"}, {"QN000002", "12345"}};
  for (const auto& [id, sender] : senderOf) {
    // id.substr(6) takes the last two characters, so QA000001 goes to 447700900001 and QN000002 to
    // 447700900002.
    Queue(id + ".req", "PhoneNumber=4477009000" + id.substr(6) + "\r\nSender=" + sender +
                           "\r\nData=wants a receipt\r\nReceiptRequested=Yes\r\nSubmitUser=shop\r\n");
  }
  StartGateway();
  std::map<std::string, std::string> receipts;  // queue file id -> the account's copy
  // Scans every .req under the account's Q folder and records the text that names each id. Entries
  // stay in receipts across polls, and the wait ends when both ids have been found.
  auto reached = [&] {
    if (!fs::exists(dir_ + "USERS/shop/Q")) return false;
    for (auto& e : fs::recursive_directory_iterator(dir_ + "USERS/shop/Q")) {
      if (e.path().extension() != ".req") continue;
      std::string text = ReadFile(e.path().string());
      for (const auto& [id, sender] : senderOf)
        if (text.find("ReceiptMessageId=" + id + "\r\n") != std::string::npos) receipts[id] = text;
    }
    return receipts.size() == senderOf.size();
  };
  // EXPECT rather than ASSERT, so the per-id checks still run; an id never found has an empty text
  // and fails its own checks.
  EXPECT_TRUE(WaitUntil(reached, 30000)) << ReadFile(dir_ + "out.txt") << "\n" << ReadFile(dir_ + "smsc.txt");
  for (const auto& [id, sender] : senderOf) {
    SCOPED_TRACE(id);
    const std::string& text = receipts[id];
    // The copy sent to the account is addressed to the original submission's sender.
    EXPECT_NE(text.find("PhoneNumber=" + sender + "\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("ReceiptDelivered=Yes"), std::string::npos) << text;
  }
  std::string in;
  ASSERT_TRUE(WaitUntil([&] { return !(in = InboundWith(".SMS", "Data=a message in")).empty(); }, 20000))
      << ReadFile(dir_ + "out.txt");
  // The stored delivery names the link in its ModemName key.
  EXPECT_NE(in.find("ModemName=" + link + "\r\n"), std::string::npos) << in;
  // One inbound log line for the message and one for each receipt, each with the link.
  std::string log;
  // The link as a whole comma-separated column of the SMSIN log; at least three lines carry it:
  // the message and two receipts.
  const std::string column = "," + link + ",";
  ASSERT_TRUE(WaitUntil([&] { return CountOf(log = Logs("SMSIN-"), column) >= 3; }, 10000)) << log;
  // Each expected text must share one log line with the link column; the same text on another line
  // does not count.
  for (const char* text : {"a message in", "SMSCReceiptMsgId=QA000001", "SMSCReceiptMsgId=QN000002"}) {
    bool found = false;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
      if (line.find(text) != std::string::npos && line.find(column) != std::string::npos) found = true;
    }
    EXPECT_TRUE(found) << text << "\n" << log;
  }
  if (ownConnection) {
    EXPECT_NE(ReadFile(dir_ + "Logs/SMSDEBUG.LOG").find(std::string("Processing ") + P().upper + " connection from"),
              std::string::npos);
  }
}

TEST_P(TextSmscLinkProcess, ReceiptsAndDeliveryOnTheSubmissionConnectionNameTheirMessageAndLink) {
  ExpectReceiptsAndDeliveryNameTheLink(false);
}

TEST_P(TextSmscLinkProcess, ReceiptsAndDeliveryOnTheSmscsOwnConnectionNameTheirMessageAndLink) {
  ExpectReceiptsAndDeliveryNameTheLink(true);
}

// The fake delivers only after the trigger file appears, which is after the gateway's SMS-IN
// folder has been replaced by a plain file, so the delivery cannot be stored.
TEST_P(TextSmscLinkProcess, DeliveryNotStoredIsRefusedUntilItCanBeAndNoKeepAliveUnasked) {
  const std::string trigger = dir_ + "deliver-now";
  EventPeer& smsc = Smsc({"--deliver", "keep me", "--deliver-when", trigger});
  std::string link = LinkFor(smsc.port());
  WriteLinkIni(link, "Receive=Yes\r\n");
  StartGateway();
  ASSERT_TRUE(WaitUntil([&] { return !smsc.Lines("login").empty(); }, 30000));
  fs::remove_all(dir_ + "SMS-IN");
  WriteWhole(dir_ + "SMS-IN", "a file where the directory should be");
  WriteWhole(trigger, "");
  // Counts refused deliveries. The operation is "52" (UCP) or "70" (CIMD). UCP refuses with ack
  // "false"; CIMD refuses with any non-empty code.
  auto refused = [&] {
    size_t n = 0;
    for (const std::string& a : smsc.Lines("answer")) {
      std::string op = Field(a, P().name == std::string("ucp") ? "ot" : "op");
      bool nack = P().name == std::string("ucp") ? Field(a, "ack") == "false" : !Field(a, "code").empty();
      if ((op == "52" || op == "70") && nack) ++n;
    }
    return n;
  };
  // Each refusal is a delivery served in one of the link's one-second
  // idle yields: three of them, and no keep-alive, which is not configured.
  ASSERT_TRUE(WaitUntil([&] { return refused() >= 3; }, 30000)) << ReadFile(dir_ + "out.txt");
  EXPECT_TRUE(smsc.Lines(P().keepAliveEvent).empty());
  // Putting the folder back lets the next delivery be stored.
  fs::remove(dir_ + "SMS-IN");
  fs::create_directories(dir_ + "SMS-IN");
  // Taken by the inbound threads, it is kept as ".SMS" when nothing takes it;
  // the ".in" it came from is emptied before it goes, so a look at that may
  // find it empty. Stored once, not once for each refusal.
  ASSERT_TRUE(WaitUntil([&] { return !InboundWith(".SMS", "Data=keep me").empty() && InboundFiles(dir_, ".in").empty(); },
                        30000))
      << ReadFile(dir_ + "out.txt");
  // A single ".SMS" file shows that the refused attempts stored nothing.
  EXPECT_EQ(InboundFiles(dir_, ".SMS").size(), 1u);
}

// The frames the link sends, captured on loopback and read by tshark's own
// UCP and CIMD dissectors.
TEST_P(TextSmscLinkProcess, CapturedFramesDecodeWithTheDissectors) {
  // Skipped unless tshark is available.
  TARSK_NEED_PEERS(peers::kTshark);
  EventPeer& smsc = Smsc({});
  std::string link = LinkFor(smsc.port());
  WriteLinkIni(link, "");
  const bool ucp = P().name == std::string("ucp");
  // tshark decodes live, a line per frame, into tshark.txt.
  std::string fields = ucp ? "ucp.hdr.OT ucp.hdr.O_R ucp.parm.AdC ucp.parm.OAdC ucp.parm.MT ucp.parm.NB ucp.parm.NRq "
                             "ucp.parm.OTOA ucp.xser.service"
                           : "cimd.opcode cimd.da cimd.oa cimd.aoi cimd.udh cimd.udb cimd.srr cimd.ui";
  // -l flushes each line, -i lo captures loopback, -f keeps only the fake's port, and -d decodes
  // that port with the protocol's dissector.
  std::vector<std::string> argv{"tshark", "-l", "-i", "lo", "-f", "tcp port " + std::to_string(smsc.port()), "-d",
                                "tcp.port==" + std::to_string(smsc.port()) + "," + (ucp ? "ucp" : "cimd"),
                                "-T", "fields", "-E", "separator=@"};
  std::istringstream names(fields);
  // Adds one -e option for each whitespace-separated field name.
  for (std::string f; names >> f;) argv.insert(argv.end(), {"-e", f});
  Child tshark;
  ASSERT_TRUE(tshark.Start(argv, {}, dir_ + "tshark.txt"));
  // The gateway is started only after tshark reports that it is capturing, so the login frame is
  // not missed.
  ASSERT_TRUE(WaitUntil([&] { return ReadFile(dir_ + "tshark.txt").find("Capturing on") != std::string::npos; },
                        20000));
  Queue("QD000001.req", "PhoneNumber=447700900001\r\nSender=Shop\r\nData=Hello\r\nReceiptRequested=Yes\r\n");
  Queue("QD000002.req", "PhoneNumber=447700900002\r\nSender=12345\r\nData=0102FF\r\nUDH=050003A70201\r\n"
                        "DCS=F5\r\nBinary=1\r\n");
  StartGateway();
  ASSERT_TRUE(WaitUntil([&] { return smsc.Lines("submit").size() >= 2; }, 30000)) << ReadFile(dir_ + "out.txt");
  // Three decoded frames in field order: the login and the two submissions. Their values are
  // compared exactly as the dissectors print them.
  const std::vector<std::string> expected =
      ucp ? std::vector<std::string>{"60@'O'@@gw@@@@@\n", "51@'O'@447700900001@0753F41B0E@'3'@@'1'@5039@\n",
                                     "51@'O'@447700900002@12345@'4'@24@@@0x01,0x02\n"}
          : std::vector<std::string>{"1@@@@@@@gw\n", "3@447700900001@@Shop@@@62@\n",
                                     "3@447700900002@12345@@050003A70201@0102FF@@\n"};
  std::string out;
  EXPECT_TRUE(WaitUntil([&] {
    out = ReadFile(dir_ + "tshark.txt");
    for (const std::string& line : expected) {
      if (out.find(line) == std::string::npos) return false;
    }
    return true;
  }, 20000)) << out;
  tshark.Kill(SIGINT);
}

// ---- The CIMD2 link against the independent test_cimd2 --------------------------------------

class TestCimd2Link : public GatewayProcessTest {
 protected:
  // The test_cimd2 program is a separate CIMD2 peer, unrelated to this project's fake SMSC.
  static constexpr const char* kProgram = "/usr/lib/kannel/test/test_cimd2";
  void SetUp() override {
    if (Env("TARSK_BIN").empty()) GTEST_SKIP() << "needs TARSK_BIN";
    TARSK_NEED_PEERS(peers::kTestCimd2);
    NewDataFolder("testcimd2");
  }
  void TearDown() override {
    gateway_.reset();
    peer_.reset();
    RemoveDataFolder();
  }
  // The peer on a free port; its log is peer.txt.
  std::string StartPeer(std::vector<std::string> options) {
    port_ = FreePort();
    // Line-buffered, so that its log can be read while it runs.
    std::vector<std::string> argv{"stdbuf", "-oL", "-eL", kProgram, "--port", std::to_string(port_), "--user", "gw", "--password", "secret",
                                  "--logging", "2"};
    argv.insert(argv.end(), options.begin(), options.end());
    peer_ = std::make_unique<Child>();
    EXPECT_TRUE(peer_->Start(argv, {}, dir_ + "peer.txt"));
    return "CIMD - 127.0.0.1:" + std::to_string(port_);
  }
  std::string PeerLog() { return ReadFile(dir_ + "peer.txt"); }
  std::unique_ptr<Child> peer_;
  int port_ = 0;
};

TEST_F(TestCimd2Link, LogsInSubmitsEveryKindAndKeepsAlive) {
  // The peer is run with "--activity 1"; KeepAlive=2 makes the link send alives of its own as
  // well.
  std::string link = StartPeer({"--activity", "1"});
  WriteIni("Modem1=" + link + "\r\n[" + link + "]\r\nUserName=gw\r\nPassword=secret\r\nKeepAlive=2\r\n");
  Queue("QC000001.req", "PhoneNumber=447700900001\r\nSender=12345\r\nData=Plain text @ home\r\n");
  Queue("QC000002.req", "PhoneNumber=447700900002\r\nData=0102FF\r\nUDH=050003A70201\r\nDCS=F5\r\nBinary=1\r\n");
  Queue("QC000003.req", "PhoneNumber=447700900003\r\nData=\xce\xa9mega\r\nDCS=8\r\n");
  Queue("QC000004.req", "PhoneNumber=447700900004\r\nSender=Shop\r\nData=from a name\r\n");
  StartGateway();
  // Waits for the peer to accept all four submissions: plain text, binary with a UDH, UCS-2, and
  // an alphanumeric sender.
  ASSERT_TRUE(WaitUntil([&] { return CountOf(PeerLog(), "SND: Submit OK") >= 4; }, 30000)) << PeerLog();
  std::string log = PeerLog();
  EXPECT_NE(log.find("RCV: Login user 'gw', password 'secret'"), std::string::npos);
  EXPECT_NE(log.find("SND: Login OK"), std::string::npos);
  for (const char* to : {"447700900001", "447700900002", "447700900003", "447700900004"}) {
    EXPECT_NE(log.find(std::string("RCV: Submit to ") + to), std::string::npos) << to;
  }
  EXPECT_NE(log.find("Text: Plain text _Oa home"), std::string::npos) << log;
  ASSERT_TRUE(WaitUntil([&] { return fs::is_empty(dir_ + "Q"); }, 10000));
  ASSERT_TRUE(WaitUntil([&] { return PeerLog().find("SND: Alive.") != std::string::npos; }, 30000)) << PeerLog();
  // A second login would mean the link had dropped the connection after its alive.
  EXPECT_EQ(CountOf(PeerLog(), "SND: Login OK"), 1u) << "the alive was answered: no new login";
}

TEST_F(TestCimd2Link, RefusedLoginCarriesTheErrorText) {
  std::string link = StartPeer({"--activity", "1"});
  // "wrong" differs from the peer's --password secret, so the login fails.
  WriteIni("Modem1=" + link + "\r\n[" + link + "]\r\nUserName=gw\r\nPassword=wrong\r\n");
  StartGateway();
  std::string error = dir_ + "Private/CIMD - 127.0.0.1-" + std::to_string(port_) + ".ERR";
  ASSERT_TRUE(WaitUntil([&] { return fs::exists(error); }, 30000)) << ReadFile(dir_ + "out.txt");
  EXPECT_EQ(ReadFile(error), "CIMD Failure -- Unable to login to CIMD server with specified parameters:  Invalid login");
  EXPECT_NE(PeerLog().find("SND: ERROR, invalid login"), std::string::npos);
}

TEST_F(TestCimd2Link, RandomBytesNeverCrashTheLinkAndItLetsGoAndTriesAgain) {
  // With "--spew 1", the peer answers with bytes that are never a valid frame.
  std::string link = StartPeer({"--spew", "1"});
  WriteIni("Modem1=" + link + "\r\n[" + link + "]\r\nUserName=gw\r\nPassword=secret\r\n");
  StartGateway();
  // The link gives up on a peer that sends no frames, and tries again (this
  // peer serves one client only, so the next attempt is refused and reported).
  std::string error = dir_ + "Private/CIMD - 127.0.0.1-" + std::to_string(port_) + ".ERR";
  // Up to 90 s, for the link to give up on the frameless peer and have its next attempt refused.
  ASSERT_TRUE(WaitUntil([&] { return ReadFile(error).find("Unable to connect") != std::string::npos; }, 90000))
      << ReadFile(dir_ + "out.txt");
  EXPECT_NE(ReadFile(dir_ + "Logs/CIMDDEBUG.LOG").find("connection dropped: the peer sends no frames"),
            std::string::npos);
  // The gateway process is still running after all of this.
  EXPECT_TRUE(gateway_->Running());
}

// Runs every TEST_P for kUcp and kCimd. The names use the upper field, e.g.
// Protocols/TextSmscLinkProcess.X/UCP.
INSTANTIATE_TEST_SUITE_P(Protocols, TextSmscLinkProcess, ::testing::Values(kUcp, kCimd),
                         [](const ::testing::TestParamInfo<Protocol>& info) { return std::string(info.param.upper); });

}  // namespace
