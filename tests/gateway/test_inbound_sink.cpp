// Tests of the inbound sink and the receive callbacks: one file per received
// message or receipt, byte for byte, for each kind (".in", ".rec", ".rct", a
// local account's ".req", a re-routed ".req"), the wake-ups, the gauges, and
// the failure answer when nothing could be stored or synced, and the group
// flush: nothing is taken before the sync covering its file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "../shared/queue_test_util.h"
#include "../shared/http_peers/peer_process.h"
#include "tests/shared/accounting_peer.h"
#include "gateway/core/gateway_threads.h"
#include "gateway/routing/inbound_routing.h"
#include "gateway/routing/inbound_sink.h"
#include "gateway/links/cimd_link.h"
#include "gateway/links/smpp_receive_callback.h"
#include "gateway/links/ucp_link.h"
#include "shared/accounts/accounting_callback.h"
#include "shared/queue/counter_file.h"
#include "shared/http/keepalive_pool.h"
#include "shared/frame/trace_log.h"
#include "shared/queue/queue_directory.h"
#include "tests/test_support/flush_seam.h"

namespace fs = std::filesystem;

namespace {

// Each test runs in a fresh data folder whose INI names one link, "SMPP - A", and lists one
// option, foo, under [SMPPOptions]. The statistics counters, the routing cache and the wake events
// are reset, so every gauge delta and signalled event a test checks comes from that test alone.
class InboundSinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SMSIniSetFilename((data_.path() + "TARSK.INI").c_str());
    WriteFileText(data_.path() + "TARSK.INI",
                  "[TARSK]\r\nModem1=SMPP - A\r\n"
                  "[SMPPOptions]\r\nfoo=0x1400,string,20\r\n"
                  "[SMPP - A]\r\nHost=x\r\n");
    InitStatisticsCounters();
    // Cleared here and in TearDown, so routing written by one test's SMSIniWriteProfileString
    // calls cannot be served to the next test from a cache.
    ForgetInboundRoutingCache();
    // Consumes signals left by earlier work, so SignalledEvent sees only what this test causes.
    DrainEvents();
  }
  void TearDown() override {
    ForgetInboundRoutingCache();
    CloseSMSOutLog();
    CloseSMSInLog();
    CloseStatisticsCounters();
    // Turned back off because CallbacksLogAndStore turns on debug tracing.
    g_Trace.debug = false;
  }
  static void DrainEvents() {
    // Wait(0) polls without blocking; each loop runs until its event reports unsignalled, so every
    // pending signal is consumed. Index 0 is the inbound event and index 1 the receipt event, the
    // same order SignalledEvent uses.
    while (InboundWakeEvents[0].Wait(0)) {
    }
    while (InboundWakeEvents[1].Wait(0)) {
    }
  }
  // Which event the sink signalled: 0, 1, or -1 for none (both are consumed).
  static int SignalledEvent() {
    // Both events are polled before the result is chosen, so both are always consumed. If both
    // were set, 2 is returned; no expectation uses 2, so a double signal fails the test.
    bool inbound = InboundWakeEvents[0].Wait(0), receipt = InboundWakeEvents[1].Wait(0);
    if (inbound && receipt) return 2;
    return inbound ? 0 : receipt ? 1 : -1;
  }
  // The error_code overload turns a missing or unreadable directory into an empty list instead of
  // an exception. The walk is recursive so files in bucket sub-directories are counted too.
  static std::vector<std::string> Files(const std::string& dir) {
    std::vector<std::string> files;
    std::error_code ec;
    for (const auto& e : fs::recursive_directory_iterator(dir, ec))
      if (e.is_regular_file()) files.push_back(e.path().string());
    return files;
  }
  // Keeps the trailing slash so the result compares directly with GetSmsInDirectory():
  // "/d/SMS-IN/x.in" gives "/d/SMS-IN/". A path with no '/' gives "" because npos + 1 wraps to 0.
  static std::string Directory(const std::string& path) { return path.substr(0, path.rfind('/') + 1); }
  // A local account's queue may hand out bucket sub-directories.
  static bool InQueue(const std::string& path, const std::string& queue) { return path.rfind(queue, 0) == 0; }
  // Text after the last dot: "SAR-+441111-a-2-1.req" gives "req". With no dot, npos + 1 is 0 and
  // the whole path comes back.
  static std::string Extension(const std::string& path) { return path.substr(path.rfind('.') + 1); }

  QueueDataFolder data_;
};

// Sender and recipient are fixed, so every expected file text repeats "+441111" and "5555". An
// empty link writes no ModemName line, as the receipt-without-id case shows.
InboundSMS Text(const char* link, const char* data) {
  InboundSMS m;
  m.link = link;
  m.sender = "+441111";
  m.recipient = "5555";
  m.data = data;
  return m;
}

// One row per kind of message. event is what SignalledEvent must return afterwards, and content is
// the exact file text, including CRLF line ends.
struct KindCase {
  const char* what;
  InboundSMS message;
  const char* extension;
  int event;
  int gauge;  // kCounter... the file adds to
  const char* content;
};

TEST_F(InboundSinkTest, EachKindBecomesExactlyOneInboundFile) {
  InboundSMS receipt = Text("SMPP - A", "id:ABC stat:DELIVRD");
  // These flags become ReceiptRequested=Yes and ReceiptDelivered=Yes in the file. The receipt flag
  // itself writes no line.
  receipt.flags = kMsgIsReceipt | kMsgReceiptDelivered | kMsgReceiptRequested;  // as the link passed it
  receipt.receiptMessageId = "ABC";
  // ResolveReceiptID=Yes makes this a ".rct" that the receipt gauge counts and that wakes no
  // thread. The extraParms line is not copied into the file.
  InboundSMS unresolved = receipt;
  unresolved.receiptMessageId = "9876";
  unresolved.extraParms = "ResolveReceiptID=Yes";
  // With no receipt id this receipt is stored as plain ".in" with the inbound event, not as
  // ".rec".
  InboundSMS anonymous = Text("", "id: stat:UNDELIV");
  anonymous.flags = kMsgIsReceipt | kMsgReceiptFailed;
  InboundSMS transit = Text("SMPP - A", "x");
  // The expected file has ReceiptIntransit=Yes and no ReceiptFailed line, although both flags are
  // set.
  transit.flags = kMsgIsReceipt | kMsgReceiptInTransit | kMsgReceiptFailed;
  transit.receiptMessageId = "T1";
  InboundSMS binary = Text("SMPP - A", "0A0B0C");
  binary.udh = "0605040B8423F0";
  // pid and dcs are written as upper-case hex ("7F", "F5"). The reply-requested flag writes no
  // line of its own.
  binary.pid = 0x7F;
  binary.dcs = 0xF5;
  binary.binary = true;
  binary.flags = kMsgReceiptRequested | kMsgNonDelReceiptRequested | kMsgReplyRequested;
  // CR, LF and the backslash are escaped in Data as "\r\n" and "\\". ServiceType loses its leading
  // space. SMPPOption_bar is dropped because only foo is listed under [SMPPOptions]. The unknown
  // account "nobody" leaves no trace.
  InboundSMS extras = Text("SMPP - A", "line1\r\nline2\\");
  extras.extraParms =
      "SMPPOption_foo=abc; SMPPOption_bar=def; ServiceType= WAP; ReceivedSMSC=smsc-1; RouteToLocalUser=nobody";

  const KindCase cases[] = {
      {"text", Text("SMPP - A", "Hello"), "in", 0, kCounterSMSInQSize,
       "[SMS-IN]\r\nModemName=SMPP - A\r\nSender=+441111\r\nPhoneNumber=5555\r\nData=Hello\r\n"},
      {"named receipt", receipt, "rec", 1, kCounterSMSInQSize,
       "[SMS-IN]\r\nModemName=SMPP - A\r\nSender=+441111\r\nPhoneNumber=5555\r\nData=id:ABC stat:DELIVRD\r\n"
       "ReceiptRequested=Yes\r\nReceiptDelivered=Yes\r\nReceiptMessageId=ABC\r\n"},
      {"receipt to resolve", unresolved, "rct", -1, kCounterSMSRcptQSize,
       "[SMS-IN]\r\nModemName=SMPP - A\r\nSender=+441111\r\nPhoneNumber=5555\r\nData=id:ABC stat:DELIVRD\r\n"
       "ReceiptRequested=Yes\r\nReceiptDelivered=Yes\r\nReceiptMessageId=9876\r\n"},
      {"receipt without id", anonymous, "in", 0, kCounterSMSInQSize,
       "[SMS-IN]\r\nSender=+441111\r\nPhoneNumber=5555\r\nData=id: stat:UNDELIV\r\nReceiptFailed=Yes\r\n"},
      {"in-transit receipt", transit, "rec", 1, kCounterSMSInQSize,
       "[SMS-IN]\r\nModemName=SMPP - A\r\nSender=+441111\r\nPhoneNumber=5555\r\nData=x\r\n"
       "ReceiptIntransit=Yes\r\nReceiptMessageId=T1\r\n"},
      {"binary", binary, "in", 0, kCounterSMSInQSize,
       "[SMS-IN]\r\nModemName=SMPP - A\r\nSender=+441111\r\nPhoneNumber=5555\r\nUDH=0605040B8423F0\r\n"
       "pid=7F\r\ndcs=F5\r\nData=0A0B0C\r\nBinary=1\r\nReceiptRequested=Yes\r\nNonDelReceiptRequested=Yes\r\n"},
      {"extras (unknown local account dropped)", extras, "in", 0, kCounterSMSInQSize,
       "[SMS-IN]\r\nModemName=SMPP - A\r\nSender=+441111\r\nPhoneNumber=5555\r\nData=line1\\r\\nline2\\\\\r\n"
       "ServiceType=WAP\r\nSMPPOptions=SMPPOption_foo=abc\r\nReceivedSMSC=smsc-1\r\n"},
  };
  for (const KindCase& c : cases) {
    // The gauge is read before each case, so the +1 check is independent of earlier rows.
    uint32_t gaugeBefore = GetStatisticsGauge(c.gauge);
    std::string path;
    ASSERT_EQ(ProcessInboundSMS(c.message, &path), InboundResult::Written) << c.what;
    EXPECT_EQ(Directory(path), GetSmsInDirectory()) << c.what;
    EXPECT_EQ(Extension(path), c.extension) << c.what;
    EXPECT_EQ(ReadFileText(path), c.content) << c.what;
    EXPECT_EQ(SignalledEvent(), c.event) << c.what;
    EXPECT_EQ(GetStatisticsGauge(c.gauge), gaugeBefore + 1) << c.what;
    fs::remove(path);
    // Once the one returned file is removed, SMS-IN must be empty, which proves exactly one file
    // per message.
    EXPECT_TRUE(Files(data_.path() + "SMS-IN").empty()) << c.what << ": more than one file";
  }
}

// 1500 characters go in and 1023 come back after a round trip through ParseSMSMessage.
TEST_F(InboundSinkTest, LongTextIsCutTo1023Characters) {
  std::string text(1500, 'x');
  std::string path;
  ASSERT_EQ(ProcessInboundSMS(Text("SMPP - A", text.c_str()), &path), InboundResult::Written);
  SMSMessageRecord back;
  std::memset(&back, 0, sizeof back);
  ParseSMSMessage(ReadFileText(path), back);
  EXPECT_EQ(std::string(back.Data), std::string(1023, 'x'));
}

TEST_F(InboundSinkTest, LocalAccountOfTheLinkGetsARequest) {
  // The link names a local account, but the first message below still goes to SMS-IN.
  SMSIniWriteProfileString("SMPP - A", "RouteLocal", "acme");
  InboundSMS m = Text("SMPP - A", "Hi acme");
  m.extraParms = "ServiceType=WAP";

  // Without RECV.FLG and without a routing entry the account is dropped.
  std::string path;
  ASSERT_EQ(ProcessInboundSMS(m, &path), InboundResult::Written);
  EXPECT_EQ(Directory(path), GetSmsInDirectory());
  EXPECT_EQ(Extension(path), "in");
  EXPECT_EQ(SignalledEvent(), 0);

  // An empty receive flag file is enough to make acme accept: the same message now becomes an
  // [SMS] ".req" in acme's queue. The inbound event still fires, while the inbound gauge stays the
  // same.
  WriteFileText(ReceiveFlagFile("acme"), "");
  uint32_t inGauge = GetStatisticsGauge(kCounterSMSInQSize);
  ASSERT_EQ(ProcessInboundSMS(m, &path), InboundResult::Written);
  EXPECT_TRUE(InQueue(path, GetUserQDirectory("acme"))) << path;
  EXPECT_EQ(Extension(path), "req");
  EXPECT_EQ(ReadFileText(path),
            "[SMS]\r\nModemName=SMPP - A\r\nSender=+441111\r\nPhoneNumber=5555\r\nData=Hi acme\r\n"
            "ServiceType=WAP\r\nRouteToLocalUser=acme\r\n");
  EXPECT_EQ(SignalledEvent(), 0);
  EXPECT_EQ(GetStatisticsGauge(kCounterSMSInQSize), inGauge);
  std::string name = fs::path(path).filename().string();
  bool userLogged = false;
  // The account's own log must hold an SMSReceive line naming the stored file.
  for (const std::string& f : Files(GetUsersDirectory("acme")))
    if (ReadFileText(f).find(",acme,SMSReceive,5555,+441111," + name + ",Text,Text=Hi acme\r\n") != std::string::npos)
      userLogged = true;
  EXPECT_TRUE(userLogged);
  // Closed before the log directory is read, as CallbacksLogAndStore does with the inbound log.
  CloseSMSOutLog();
  bool outLogged = false;
  for (const std::string& f : Files(GetLogDirectory()))
    if (ReadFileText(f).find(name + ",,5555,OK -- LocalUser:acme") != std::string::npos) outLogged = true;
  EXPECT_TRUE(outLogged);

  // A receipt still to be resolved that goes to the account is no ".rct": the receipt gauge stays.
  uint32_t rcptGauge = GetStatisticsGauge(kCounterSMSRcptQSize);
  // An unresolved receipt routed to the account goes to acme's queue instead of SMS-IN, leaves the
  // receipt gauge alone, and signals the receipt event.
  InboundSMS unresolved = m;
  unresolved.flags = kMsgIsReceipt | kMsgReceiptDelivered;
  unresolved.receiptMessageId = "9876";
  unresolved.extraParms = "ResolveReceiptID=Yes";
  ASSERT_EQ(ProcessInboundSMS(unresolved, &path), InboundResult::Written);
  EXPECT_TRUE(InQueue(path, GetUserQDirectory("acme"))) << path;
  EXPECT_EQ(GetStatisticsGauge(kCounterSMSRcptQSize), rcptGauge);
  EXPECT_EQ(SignalledEvent(), 1);

  // The account the SMPP library names (the submitter of a receipt) wins over the link's.
  WriteFileText(ReceiveFlagFile("beta"), "");
  m.extraParms = "RouteToLocalUser=beta";
  ASSERT_EQ(ProcessInboundSMS(m, &path), InboundResult::Written);
  EXPECT_TRUE(InQueue(path, GetUserQDirectory("beta"))) << path;

  // "~SMSIN" names the inbound directory itself.
  SMSIniWriteProfileString("SMPP - A", "RouteLocal", "~SMSIN");
  m.extraParms = "";
  ASSERT_EQ(ProcessInboundSMS(m, &path), InboundResult::Written);
  EXPECT_EQ(Directory(path), GetSmsInDirectory());
  EXPECT_EQ(Extension(path), "in");
}

TEST_F(InboundSinkTest, ReRoutedMessagesGoToTheOutboundQueue) {
  // Re-routing writes an [SMS] request to the outbound queue. The file has SMSCRoute instead of
  // ModemName, the queue gauge grows by one, and the inbound event is still signalled.
  SMSIniWriteProfileString("SMPP - A", "ReRouteReceived", "SMPP - B");
  uint32_t qGauge = GetStatisticsGauge(kCounterSMSQSize);
  InboundSMS m = Text("SMPP - A", "forward me");
  m.flags = kMsgReceiptRequested;
  std::string path;
  ASSERT_EQ(ProcessInboundSMS(m, &path), InboundResult::Written);
  EXPECT_EQ(Directory(path), GetQDirectory({}, 0, nullptr));
  EXPECT_EQ(Extension(path), "req");
  EXPECT_EQ(ReadFileText(path),
            "[SMS]\r\nSMSCRoute=SMPP - B\r\nSender=+441111\r\nPhoneNumber=5555\r\nData=forward me\r\n"
            "ReceiptRequested=Yes\r\n");
  EXPECT_EQ(GetStatisticsGauge(kCounterSMSQSize), qGauge + 1);
  EXPECT_EQ(SignalledEvent(), 0);

  // "any" names no route; a segment keeps its long message together.
  SMSIniWriteProfileString("SMPP - A", "ReRouteReceived", "ANY");
  // A concatenation header (reference 0x0A, 2 parts, this is part 1) gives the file the name
  // "SAR-<sender>-a-2-1.req", so the parts of one long message share a name stem. With ANY no
  // SMSCRoute line is written.
  m.udh = "0500030A0201";
  m.data = "part one";
  ASSERT_EQ(ProcessInboundSMS(m, &path), InboundResult::Written);
  EXPECT_EQ(fs::path(path).filename().string(), "SAR-+441111-a-2-1.req");
  EXPECT_EQ(ReadFileText(path),
            "[SMS]\r\nSender=+441111\r\nPhoneNumber=5555\r\nUDH=0500030A0201\r\nData=part one\r\n"
            "ReceiptRequested=Yes\r\n");
}

// The accounting server (tests/shared/accounting_server.py) answers as the URL's path says.
class InboundSinkAccountingTest : public InboundSinkTest {
 protected:
  // Every request reaching the accounting peer is logged to requests.log. Use picks the URL path
  // that decides its answer.
  void SetUp() override {
    InboundSinkTest::SetUp();
    accounting_.Start(data_.path() + "requests.log");
  }
  void Use(const std::string& path) { accounting_.Use(path); }
  AccountingPeer accounting_;
};

TEST_F(InboundSinkAccountingTest, PreAuthorisationOfReRoutedMessages) {
  SMSIniWriteProfileString("SMPP - A", "ReRouteReceived", "any");

  // A refusal drops the message on purpose: the SMSC is answered as for a stored one.
  Use("/deny");
  testing::internal::CaptureStderr();
  // Refused still leads the SMPP callback to answer 1, so the SMSC does not deliver again. Nothing
  // is queued and no thread is woken.
  EXPECT_EQ(ProcessInboundSMS(Text("SMPP - A", "x")), InboundResult::Refused);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("ProcessInboundSMS: Message rejected by Accounting PreAuth\n"), std::string::npos) << err;
  EXPECT_EQ(inbound::SMPPReceiveMessageCallback("SMPP - A", "1", "2", 0, 0, "", "x", 0, 0, "", ""), 1);
  EXPECT_EQ(SignalledEvent(), -1);
  EXPECT_TRUE(Files(data_.path() + "Q").empty());

  // A server that cannot answer refused nothing: the SMSC must deliver again.
  Use("/error");
  // Failed maps to -1 from the callback, asking the SMSC to deliver again.
  EXPECT_EQ(ProcessInboundSMS(Text("SMPP - A", "x")), InboundResult::Failed);
  EXPECT_EQ(inbound::SMPPReceiveMessageCallback("SMPP - A", "1", "2", 0, 0, "", "x", 0, 0, "", ""), -1);
  EXPECT_EQ(SignalledEvent(), -1);
  EXPECT_TRUE(Files(data_.path() + "Q").empty());

  // The answer to the "SMSSend" event chooses the route written into the file.
  Use("/route/smpp%20-%20a");
  std::string path;
  ASSERT_EQ(ProcessInboundSMS(Text("SMPP - A", "routed"), &path), InboundResult::Written);
  EXPECT_EQ(ReadFileText(path),
            "[SMS]\r\nSMSCRoute=smpp - a\r\nSender=+441111\r\nPhoneNumber=5555\r\nData=routed\r\n");
  std::string requests = ReadFileText(data_.path() + "requests.log");
  EXPECT_NE(requests.find(fs::path(path).filename().string()), std::string::npos) << requests;
}

TEST_F(InboundSinkTest, NothingIsAcknowledgedWhenNoFileCanBeWritten) {
  // A plain file in place of the SMS-IN directory makes every write fail. Every callback kind then
  // answers -1, no event is signalled and the gauge does not move.
  WriteFileText(data_.path() + "SMS-IN", "a file where the directory should be");
  uint32_t gauge = GetStatisticsGauge(kCounterSMSInQSize);
  EXPECT_EQ(ProcessInboundSMS(Text("SMPP - A", "x")), InboundResult::Failed);
  EXPECT_EQ(inbound::SMPPReceiveMessageCallback("SMPP - A", "1", "2", 0, 0, "", "x", 0, 0, "", ""), -1);
  EXPECT_EQ(inbound::UCPReceiveMessageCallback("UCP - U", "1", "2", 0, 0, "", "x", 0, 0, "", ""), -1);
  EXPECT_EQ(inbound::CIMDReceiveMessageCallbackEx("CIMD - C", "1", "2", 0, 0, "", "x", 0, 0, "", ""), -1);
  EXPECT_EQ(inbound::CIMDReceiveMessageCallback("CIMD - C", "1", "2", 0, 0, "", "x", 0), -1);
  EXPECT_EQ(SignalledEvent(), -1);
  EXPECT_EQ(GetStatisticsGauge(kCounterSMSInQSize), gauge);

  // The same for a local account's queue and for the outbound queue.
  WriteFileText(ReceiveFlagFile("acme"), "");
  WriteFileText(GetUsersDirectory("acme") + "Q", "not a directory");
  SMSIniWriteProfileString("SMPP - A", "RouteLocal", "acme");
  EXPECT_EQ(ProcessInboundSMS(Text("SMPP - A", "x")), InboundResult::Failed);
  // RouteLocal is cleared with nullptr before re-routing is set, so the second case hits only the
  // blocked outbound queue.
  SMSIniWriteProfileString("SMPP - A", "RouteLocal", nullptr);
  SMSIniWriteProfileString("SMPP - A", "ReRouteReceived", "any");
  WriteFileText(data_.path() + "Q", "not a directory");
  EXPECT_EQ(ProcessInboundSMS(Text("SMPP - A", "x")), InboundResult::Failed);
  EXPECT_EQ(SignalledEvent(), -1);
}

TEST_F(InboundSinkTest, AMessageIsTakenOnlyOnceTheSyncCoveringItsFileHasCompleted) {
  // The seam holds the first sync until Release. The link thread stays inside its callback while
  // the test inspects the state.
  test_support::FlushSeam seam(1);
  const FlushCounts before = GetFlushCounts();
  const uint32_t gauge = GetStatisticsGauge(kCounterSMSInQSize);
  int answer = 0;
  std::thread link([&] { answer = inbound::UCPReceiveMessageCallback("UCP - U", "1", "2", 0, 0, "", "x", 0, 0, "", ""); });
  EXPECT_TRUE(seam.WaitEntered(1));
  // The file is in place but its sync is held: the link has no answer yet,
  // so neither the inbound threads nor the gauges know of it.
  EXPECT_EQ(Files(data_.path() + "SMS-IN").size(), 1u);
  EXPECT_EQ(SignalledEvent(), -1);
  EXPECT_EQ(GetStatisticsGauge(kCounterSMSInQSize), gauge);
  // Only after the held sync completes does the callback return 1, signal the inbound event and
  // raise the gauge, and exactly one sync was made.
  seam.Release();
  link.join();
  EXPECT_EQ(answer, 1);
  EXPECT_EQ(SignalledEvent(), 0);
  EXPECT_EQ(GetStatisticsGauge(kCounterSMSInQSize), gauge + 1);
  EXPECT_EQ(GetFlushCounts().syncs - before.syncs, 1u);
}

TEST_F(InboundSinkTest, LinksReceivingAtOnceShareOneSync) {
  test_support::FlushSeam seam(1);
  const FlushCounts before = GetFlushCounts();
  constexpr int kLinks = 8;
  std::vector<std::thread> links;
  std::atomic<int> taken{0};
  for (int t = 0; t < kLinks; ++t) {
    links.emplace_back([&, t] {
      std::string data = "m" + std::to_string(t);
      taken += inbound::UCPReceiveMessageCallback("UCP - U", "1", "2", 0, 0, "", data.c_str(), 0, 0, "", "");
    });
  }
  // The first sync is held until every message is published: one more sync covers the rest.
  EXPECT_TRUE(test_support::WaitFlushTickets(before.tickets, kLinks));
  seam.Release();
  for (auto& l : links) l.join();
  EXPECT_EQ(taken.load(), kLinks);
  EXPECT_EQ(Files(data_.path() + "SMS-IN").size(), static_cast<size_t>(kLinks));
  EXPECT_LE(GetFlushCounts().syncs - before.syncs, 2u);
}

TEST_F(InboundSinkTest, AFileThatCannotBeSyncedIsWithdrawnAndNotAcknowledged) {
  // The sync fails with EIO. Each call answers Failed or -1, and the written file is removed
  // again.
  test_support::FlushSeam seam(0, EIO);
  const uint32_t gauge = GetStatisticsGauge(kCounterSMSInQSize);
  EXPECT_EQ(ProcessInboundSMS(Text("SMPP - A", "x")), InboundResult::Failed);
  EXPECT_EQ(inbound::SMPPReceiveMessageCallback("SMPP - A", "1", "2", 0, 0, "", "x", 0, 0, "", ""), -1);
  EXPECT_EQ(inbound::CIMDReceiveMessageCallback("CIMD - C", "1", "2", 0, 0, "", "x", 0), -1);
  // Withdrawn: the sender delivers again, and a second copy would be a duplicate.
  EXPECT_TRUE(Files(data_.path() + "SMS-IN").empty());
  EXPECT_EQ(SignalledEvent(), -1);
  EXPECT_EQ(GetStatisticsGauge(kCounterSMSInQSize), gauge);
}

TEST_F(InboundSinkTest, CallbacksLogAndStore) {
  g_Trace.debug = true;  // the SMPP callback traces only then
  testing::internal::CaptureStderr();
  // msgFlags 0x04 together with ReceiptMsgIdOrig stores a ".rec" and signals the receipt event.
  EXPECT_EQ(inbound::SMPPReceiveMessageCallback("SMPP - A", "+441111", "5555", 0x3F, 8, "", "Hi", 0x04, 0, "L1",
                                                "ReceiptMsgIdOrig=S1"),
            1);
  EXPECT_EQ(SignalledEvent(), 1);
  // A null link and a null udh are accepted. ResolveReceiptID gives a ".rct".
  EXPECT_EQ(inbound::SMPPReceiveMessageCallback(nullptr, "+442222", "5555", 0, 0, nullptr, "Hi", 0x04, 0, "S2",
                                                "ResolveReceiptID=Yes"),
            1);
  EXPECT_EQ(SignalledEvent(), -1);  // the receipts thread looks on its own round
  EXPECT_EQ(inbound::CIMDReceiveMessageCallback("CIMD - C", "+443333", "5555", 0, 0, "", "plain", 0), 1);
  EXPECT_EQ(SignalledEvent(), 0);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("SMPPReceiveMessageCallback: inbound message:  sender=+441111, recip=5555, pid=3F, dcs=8, "
                     "msgFlags=4, udh=, msg=Hi, extraParms=ReceiptMsgIdOrig=S1\n"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("CIMDReceiveMessageCallback: inbound message:  sender=+443333, pid=0, dcs=0, udh=, msg=plain\n"),
            std::string::npos)
      << err;

  // Closed before the log files are read. The unresolved receipt (+442222) must not appear in the
  // inbound log yet.
  CloseSMSInLog();
  std::string inLog;
  for (const std::string& f : Files(GetLogDirectory()))
    if (f.find("SMSIN-") != std::string::npos) inLog += ReadFileText(f);
  EXPECT_NE(inLog.find(",+441111,SMPP - A"), std::string::npos) << inLog;
  EXPECT_NE(inLog.find(",+443333,CIMD - C"), std::string::npos) << inLog;
  EXPECT_EQ(inLog.find("+442222"), std::string::npos) << "an unresolved receipt is logged once resolved";

  std::vector<std::string> stored = Files(data_.path() + "SMS-IN");
  ASSERT_EQ(stored.size(), 3u);
  std::set<std::string> extensions;
  for (const std::string& f : stored) extensions.insert(Extension(f));
  // One file of each kind from the three calls.
  EXPECT_EQ(extensions, (std::set<std::string>{"rec", "rct", "in"}));
}

TEST_F(InboundSinkTest, ManyLinksAtOnceLoseNothing) {
  // 8 threads × 40 messages = 320 callbacks, each with its own Data text ("m<thread>-<index>").
  constexpr int kThreads = 8, kEach = 40;
  std::vector<std::thread> links;
  std::atomic<int> taken{0};
  for (int t = 0; t < kThreads; ++t) {
    links.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        std::string data = "m" + std::to_string(t) + "-" + std::to_string(i);
        taken += inbound::UCPReceiveMessageCallback("UCP - U", "+441111", "5555", 0, 0, "", data.c_str(), 0, 0, "",
                                                    "");
      }
    });
  }
  for (auto& l : links) l.join();
  EXPECT_EQ(taken.load(), kThreads * kEach);
  std::set<std::string> seen;
  for (const std::string& f : Files(data_.path() + "SMS-IN")) {
    SMSMessageRecord back;
    std::memset(&back, 0, sizeof back);
    ParseSMSMessage(ReadFileText(f), back);
    seen.insert(back.Data);
  }
  // 320 distinct Data values across the files means no file overwrote another and none was lost.
  EXPECT_EQ(seen.size(), static_cast<size_t>(kThreads * kEach));
}

}  // namespace
