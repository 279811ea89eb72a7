// Tests of inbound multimedia messages: WAP push notifications and reports
// (traces, notification files, duplicates, hostile pushes), the retrieval
// pass over HTTP against a Python content server (fetch, ".BAD", retry lines
// and their timing, the age limit, the m-notifyresp-ind octets and when it is
// not sent), service-provider queue entries read back with Python's
// configparser, reports mapped through Dunmer, the e-mail hand-over to a
// stand-in of the centre, and the embedded sender address.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "../shared/http_peers/peer_process.h"
#include "../shared/queue_test_util.h"
#include "gateway/routing/inbound_sms_thread.h"
#include "gateway/wap/inbound_wap_push.h"
#include "gateway/wap/mms_retrieval.h"
#include "gateway/wap/wap_push_receiver.h"
#include "tests/test_support/mms_test_pdus.h"
#include "tests/test_support/mms_tshark.h"
#include "platform/event_log.h"
#include "shared/frame/dunmer_binding.h"
#include "shared/frame/trace_log.h"
#include "shared/accounts/loopback_secret.h"
#include "shared/queue/queue_directory.h"
#include "shared/queue/queue_file.h"
#include "tests/test_support/moved_clock.h"
#include "tests/test_support/peers.h"

namespace fs = std::filesystem;

namespace {

using namespace mms_test;

// Copies the file's characters octet for octet into Bytes, so queue files can be compared directly
// with PDUs built in memory.
Bytes ReadBytes(const std::string& path) {
  const std::string t = ReadFileText(path);
  return Bytes(t.begin(), t.end());
}

// The shownames of tshark's mmse fields of one PDU, joined by "|".
std::string Decoded(const Bytes& pdu, const std::string& folder) {
  // Hands tshark a list holding only this PDU and uses the folder for its files; only the first
  // packet is read, and an empty string comes back when tshark returns no packets.
  const auto packets = mms_tshark::Decode({pdu}, folder);
  std::string out;
  if (packets.empty()) return out;
  // The "|" after every field lets a check match one whole field with find, e.g. "Status:
  // Retrieved (0x81)|" cannot also match a longer value.
  for (const auto& f : packets[0])
    if (f.name.starts_with("mmse.")) out += f.showname + "|";
  return out;
}

// The wall clock the tests set; read by the retrieval's threads too.
std::atomic<time_t> gNow{0};
// Atomic because a pass thread reads the time while the test thread moves it; SetNow takes epoch
// seconds, and FakeNow turns them into a local SYSTEMTIME.
SYSTEMTIME FakeNow() { return LocalSystemTimeFromEpoch(gNow.load()); }
void SetNow(time_t t) { gNow = t; }

// Every test gets a fresh data folder and a debug log inside it, so trace counts, queue files and
// profile keys start empty.
class MMSTest : public ::testing::Test {
 protected:
  void SetUp() override {
    http_test::UseProgramFolder();
    // Trace() reads this log, so its name and folder must match the path used there: SMSDEBUG.LOG
    // under data_.
    SetDebugLogName("SMSDEBUG", data_.path());
    g_Trace.debug = true;
    SetEventLogSyslog(false);
    InitStatisticsCounters();
    // Set to 0 before every test; the duplicate check in
    // NotificationFileHoldsTheLinesOnceAndDuplicatesAreDropped sets it again before calling
    // MMSNotificationExist.
    SetInboundMMSStartWaitForTests(0);
  }
  void TearDown() override {
    // The clock is reset first, so nothing keeps reading the fake time after the test's state is
    // torn down.
    clock_.reset();
    CloseDebugLog();
    g_Trace.debug = false;
    CloseStatisticsCounters();
  }
  // Rereads the whole log on each call; checks count a line before and after an action, because
  // the log keeps growing across cases.
  std::string Trace() { return ReadFileText(data_.path() + "SMSDEBUG.LOG"); }
  std::string Inq(const std::string& link = "") { return GetMMSINQDirectory(link); }
  void WriteNotification(const std::string& link, const std::string& name, const Bytes& notification,
                         const std::string& url, const std::string& extra = "") {
    // The recipient is always +4930111; extra is added after the formatted lines as it stands,
    // e.g. the retry lines of NotificationOlderThanADayIsGivenUp.
    WriteFileText(Inq(link) + name, FormatNotificationFile("+4930111", link, notification, url) + extra);
  }
  void MakeVASPRoute(const std::string& route) {
    // A route is given a VASP.INI under VASPOUT/<route>/; VASPIniPath refuses names that would
    // leave that folder.
    WriteFileText(data_.path() + "VASPOUT/" + route + "/VASP.INI", "[VASP]\r\nProtocol=MM7\r\n");
  }
  // The keys of a profile file as Python's configparser reads them.
  std::string ConfigParser(const std::string& path) {
    // optionxform=str keeps the case of keys; every section.key=value is joined with ";" and print
    // adds the final newline, so a value that held CR LF shows up as one value with spaces, not as
    // added keys or sections.
    return RunCommand(
        "python3 -c 'import configparser,sys; c=configparser.ConfigParser(); c.optionxform=str; "
        "c.read(sys.argv[1]); print(\";\".join(s+\".\"+k+\"=\"+c[s][k] for s in c.sections() for k in c[s]))' '" +
        path + "'");
  }

  QueueDataFolder data_;
  // Only RetrievalTest sets a clock; TearDown resets it either way.
  std::unique_ptr<ClockForTests> clock_;
};

// ---- WAP push --------------------------------------------------------------------------

TEST_F(MMSTest, PushCasesEndAsTheirTracesSay) {
  const std::string url = "http://mmsc.example/m/1";
  // The location holds CR LF and a RetryCount line, which would add a key to the notification file
  // if it were written as it stands.
  Bytes crlf = Notification("http://mmsc.example/a\r\nRetryCount=99");
  // Has a message type, a transaction id and a version but no Content-location.
  Bytes noLocation{0x8C, 0x82, 0x98, 'x', 0, 0x8D, 0x92};
  Bytes noType{0x98, 'x', 0, 0x8D, 0x92};
  // Message type 0x80, which the trace reports as 128 instead of a notification.
  Bytes sendReq{0x8C, 0x80, 0x98, 'x', 0};
  // The same content type spelled out as a null-ended text string rather than as a single octet.
  Bytes textType{'a', 'p', 'p', 'l', 'i', 'c', 'a', 't', 'i', 'o', 'n', '/', 'v', 'n', 'd', '.',
                 'w', 'a', 'p', '.', 'm', 'm', 's', '-', 'm', 'e', 's', 's', 'a', 'g', 'e', 0};
  // trace is a line that must appear exactly once more after the case runs; files is the number of
  // .Q notification files the case leaves behind.
  struct Case {
    const char* name;
    std::string data;
    WAPPushOutcome outcome;
    const char* trace;
    size_t files;
  } cases[] = {
      {"notification", Push(Notification(url)), WAPPushOutcome::Done, "MMS Content-location: http://mmsc.example/m/1",
       1},
      {"text content type", Push(Notification(url + "t"), textType), WAPPushOutcome::Done, "Processing MMS message", 1},
      {"service indication", Push(Notification(url), {0xAE}), WAPPushOutcome::NotHandled,
       "Content type not processed:  application/vnd.wap.sic", 0},
      {"not a push", Push(Notification(url), {0xBE}, 7), WAPPushOutcome::NotHandled, "WAP Push header is missing", 0},
      {"headers past the end", "2A0620BE", WAPPushOutcome::NotHandled, "WAP Push data missing", 0},
      {"no message type", Push(noType), WAPPushOutcome::NotHandled, "MMS Message-type header missing", 0},
      {"send-req", Push(sendReq), WAPPushOutcome::NotHandled,
       "MMS Message-type 128 invalid, should be m-notification-ind", 0},
      {"no location", Push(noLocation), WAPPushOutcome::NotHandled, "MMS Content-location header missing", 0},
      {"CR LF in location", Push(crlf), WAPPushOutcome::NotHandled, "MMS Content-location is invalid", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The queue is emptied before each case, so files counts only what this case wrote.
    for (const auto& f : FilesIn(Inq(), ".Q")) fs::remove(f);
    // Counting before and after keeps a line left by an earlier case from being counted for this
    // one.
    const size_t before = CountOf(Trace(), c.trace);
    EXPECT_EQ(ProcessInboundWAPPush(PushRecord(c.data)), c.outcome);
    EXPECT_EQ(CountOf(Trace(), c.trace), before + 1);
    EXPECT_EQ(FilesIn(Inq(), ".Q").size(), c.files);
  }
}

TEST_F(MMSTest, NotificationFileHoldsTheLinesOnceAndDuplicatesAreDropped) {
  const Bytes n = Notification("http://mmsc.example/m/2");
  const SMSMessageRecord m = PushRecord(Push(n));
  // The same record is processed twice and both calls report Done: a duplicate is dropped quietly,
  // not refused.
  ASSERT_EQ(ProcessInboundWAPPush(m), WAPPushOutcome::Done);
  ASSERT_EQ(ProcessInboundWAPPush(m), WAPPushOutcome::Done);
  const auto files = FilesIn(Inq(), ".Q");
  ASSERT_EQ(files.size(), 1u);
  // One file with CR LF lines: the [MMSINQ] section, To with /TYPE=PLMN added, the notification as
  // hex, then its location.
  EXPECT_EQ(ReadFileText(files[0]), "[MMSINQ]\r\nTo=+4930111/TYPE=PLMN\r\nNotification=" + Hex(n) +
                                        "\r\nContentLocation=http://mmsc.example/m/2\r\n");
  EXPECT_EQ(CountOf(Trace(), "MMS Notification is a duplicate, discarding..."), 1u);
  // The same location on another link is another notification.
  SetInboundMMSStartWaitForTests(0);
  // 0 for another link with the same location: duplicates are looked for only within one link's
  // folder.
  EXPECT_EQ(MMSNotificationExist("SMPP - other", "http://mmsc.example/m/2"), 0);
}

// Pushes arriving as ".in" files of a link (port 2948 in the UDH) and as
// datagrams through the receiver, taken by the inbound SMS thread.
TEST_F(MMSTest, PushesFromMessagesAndDatagramsReachTheNotificationQueue) {
  data_.Ini("TARSK", "ReceiveMMS", "Yes");
  // Each call publishes one inbound message file with the WAP push UDH, Binary=1 and the push as
  // hex; ASSERT_TRUE inside the lambda only returns from the lambda.
  auto writeIn = [](const std::string& hex) {
    SMSMessageWriter w(MessageSection::Inbound);
    w.Add(QueueKey::Sender, "+4917000");
    w.Add(QueueKey::PhoneNumber, "+4930111");
    w.Add(QueueKey::UDH, "0605040B8423F0");
    w.Add(QueueKey::Binary, "1");
    w.Add(QueueKey::Data, hex);
    PendingFile f = CreateQueueFile(GetSmsInBucketDirectory(), "in");
    ASSERT_TRUE(f && f.Write(w.text()) && f.Publish());
  };
  writeIn(Push(Notification("http://mmsc.example/sms/1")));
  writeIn(Push(Notification("http://mmsc.example/sms/1")));          // the same again
  writeIn(Push(Notification("http://mmsc.example/sms/2"), {0xAE}));  // a service indication
  // Datagrams to the receiver's socket.
  const int receiver = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(receiver, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  socklen_t length = sizeof address;
  ::getsockname(receiver, reinterpret_cast<sockaddr*>(&address), &length);
  std::atomic<int> stop{0};
  // The receiver runs on its own thread until stop is set and the socket is shut down.
  std::thread thread([&] { ReceiveWAPPushDatagrams(receiver, stop); });
  const int sender = ::socket(AF_INET, SOCK_DGRAM, 0);
  // One good notification and one whose location holds CR LF, which must be refused.
  for (const Bytes& n : {Notification("http://mmsc.example/ip/1"), Notification("http://mmsc.example/a\r\nB=1")}) {
    Bytes datagram;
    const std::string hex = Push(n);
    // Push gives hex text; a datagram carries the raw octets, so each pair of digits becomes one
    // octet, e.g. "8C" → 0x8C.
    for (size_t i = 0; i < hex.size(); i += 2)
      datagram.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    ::sendto(sender, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&address), sizeof address);
  }
  ::close(sender);
  // Waits up to 200 × 20 ms = 4 s for both datagrams to be traced as received.
  for (int i = 0; i < 200 && CountOf(Trace(), "Received ") < 2; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // stop is set first and shutdown then wakes a blocked receive, so the thread sees the flag and
  // returns; the join comes before close, so the thread never uses a closed descriptor.
  stop = 1;
  ::shutdown(receiver, SHUT_RDWR);
  thread.join();
  ::close(receiver);

  TwoWayConnection connection;
  // Runs passes while a pass reports work, at most five; pass is counted in the loop body.
  for (int pass = 0; pass < 5 && InboundSMSPass(1, connection) > 0;) ++pass;
  const auto files = FilesIn(Inq(), ".Q");
  // Two queued notifications: sms/1 once, even though it arrived twice, and ip/1. The duplicate,
  // the service indication and the CR LF location leave none.
  ASSERT_EQ(files.size(), 2u);
  std::string locations;
  for (const auto& f : files) locations += ParseNotificationFile(ReadFileText(f)).contentLocation + " ";
  EXPECT_NE(locations.find("http://mmsc.example/sms/1 "), std::string::npos);
  EXPECT_NE(locations.find("http://mmsc.example/ip/1 "), std::string::npos);
  const std::string trace = Trace();
  EXPECT_EQ(CountOf(trace, "MMS Notification is a duplicate, discarding..."), 1u);
  EXPECT_EQ(CountOf(trace, "Content type not processed:  application/vnd.wap.sic"), 1u);
  EXPECT_EQ(CountOf(trace, "MMS Content-location is invalid"), 1u);
  // The service indication and the refused location go on as text messages.
  EXPECT_EQ(FilesIn(GetSmsInDirectory(), ".SMS").size(), 2u);
}

TEST_F(MMSTest, HostilePushesNeverReadPastTheData) {
  // A fixed seed makes all 3000 inputs the same on every run.
  std::mt19937 random(7);
  const std::string good = Push(Notification("http://mmsc.example/fuzz"));
  size_t handled = 0;
  for (int i = 0; i < 3000; ++i) {
    // A prefix of an even number of hex digits, between none and the whole push, so only whole
    // octets are cut off.
    std::string data = good.substr(0, (random() % (good.size() / 2 + 1)) * 2);
    // When i is not a multiple of 3, each digit is replaced with a chance of one in ten.
    for (size_t k = 0; k < data.size() && i % 3; ++k)
      if (random() % 10 == 0) data[k] = "0123456789ABCDEF"[random() % 16];
    // Every fifth input is thrown away and replaced by up to 63 random hex digits, which can be an
    // odd number.
    if (i % 5 == 0) {
      data.clear();
      for (int k = random() % 64; k > 0; --k) data += "0123456789ABCDEF"[random() % 16];
    }
    if (ProcessInboundWAPPush(PushRecord(data)) == WAPPushOutcome::Done) ++handled;
  }
  // Only a handled push leaves a notification, and what a notification
  // names was read from inside its push.
  const auto files = FilesIn(Inq(), ".Q");
  // Equal only if every handled push queued a new notification; duplicates among the inputs can
  // make it smaller.
  EXPECT_LE(files.size(), handled);
  // A location cannot be longer than the push it came from, and the push is good.size() / 2 octets
  // long.
  for (const auto& f : files) EXPECT_LE(ParseNotificationFile(ReadFileText(f)).contentLocation.size(), good.size() / 2);
}

// ---- Files and PDUs ----------------------------------------------------------------------

TEST_F(MMSTest, NotificationFileReadsBackAndRetryLinesAreRewrittenInPlace) {
  const Bytes n = Notification("http://x/1");
  const std::string text = FormatNotificationFile("+49", "SMPP - A", n, "http://x/1");
  // Reads back every field that FormatNotificationFile wrote; retry fields that are absent give a
  // count of 0 and 1 January 2000.
  MMSNotificationEntry e = ParseNotificationFile(text);
  EXPECT_EQ(e.to, "+49/TYPE=PLMN");
  EXPECT_EQ(e.modemName, "SMPP - A");
  EXPECT_EQ(e.notification, n);
  EXPECT_EQ(e.contentLocation, "http://x/1");
  EXPECT_EQ(e.retryCount, 0u);
  EXPECT_EQ(e.firstAttemptTime.wYear, 2000);  // absent

  // RewriteRetryLines(text, count, stamp) keeps an existing FirstAttemptTime, writes
  // RetryCount=count+1 and sets LastRetryTime to the stamp.
  struct Case {
    std::string text;
    unsigned count;
    std::string expected;
  } cases[] = {
      {"[MMSINQ]\r\nA=1\r\n", 0, "[MMSINQ]\r\nA=1\r\nFirstAttemptTime=S\r\nRetryCount=1\r\nLastRetryTime=S\r\n"},
      {"[MMSINQ]\r\nA=1\r\nFirstAttemptTime=X\r\nRetryCount=3\r\nLastRetryTime=Y\r\n", 3,
       "[MMSINQ]\r\nA=1\r\nFirstAttemptTime=X\r\nRetryCount=4\r\nLastRetryTime=S\r\n"},
      {"[MMSINQ]\r\nA=1\r\n[Other]\r\nB=2\r\n", 0,
       "[MMSINQ]\r\nA=1\r\nFirstAttemptTime=S\r\nRetryCount=1\r\nLastRetryTime=S\r\n"},
      {"[MMSINQ]\r\nA=1", 0, "[MMSINQ]\r\nA=1\r\nFirstAttemptTime=S\r\nRetryCount=1\r\nLastRetryTime=S\r\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(RewriteRetryLines(c.text, c.count, "S"), c.expected) << c.text;

  // Times are 14 digits, yyyymmddhhmmss; the seven-digit LastRetryTime gives the 2000 default,
  // while the FirstAttemptTime gives 2026 and minute 15.
  e = ParseNotificationFile("[MMSINQ]\r\nRetryCount=2\r\nLastRetryTime=2026121\r\nFirstAttemptTime=20261212101500\r\n");
  EXPECT_EQ(e.retryCount, 2u);
  EXPECT_EQ(e.lastRetryTime.wYear, 2000);  // not 14 digits: 1 January 2000
  EXPECT_EQ(e.lastRetryTime.wMonth, 1);
  EXPECT_EQ(e.firstAttemptTime.wYear, 2026);
  EXPECT_EQ(e.firstAttemptTime.wMinute, 15);
}

TEST_F(MMSTest, NotifyRespIndOctets) {
  // The reply takes its transaction id from the notification ("AB") and ends with status and
  // report-allowed; NotificationFileFetchedMessage… the tshark check below shows 0x81 as Retrieved
  // and 0x80 as report allowed.
  const Bytes withFields = BuildNotifyRespInd(Notification("http://x", "AB"), kMMSStatusRetrieved);
  EXPECT_EQ(withFields, (Bytes{0x8C, 0x83, 0x98, 'A', 'B', 0, 0x8D, 0x92, 0x95, 0x81, 0x91, 0x80}));
  // A notification holding only a type gives the transaction id "unknown" and version 0x90, where
  // the full notification gave 0x92.
  const Bytes bare = BuildNotifyRespInd(Bytes{0x8C, 0x82}, kMMSStatusRejected);
  EXPECT_EQ(bare, (Bytes{0x8C, 0x83, 0x98, 'u', 'n', 'k', 'n', 'o', 'w', 'n', 0, 0x8D, 0x90, 0x95, 0x82, 0x91, 0x80}));
}

TEST_F(MMSTest, MessageIdReplacedInsideTheReportWithTheRestMoved) {
  const Bytes report = DeliveryInd("remote-1");
  for (const std::string& id : {std::string("L"), std::string(300, 'x')}) {
    // Both a shorter and a much longer id must give exactly the report built with that id, so
    // every later octet moves with it.
    const Bytes out = ReplaceMessageId(report, id, 4096);
    Bytes expected = DeliveryInd(id);
    EXPECT_EQ(out, expected);
  }
  // The third argument limits the output: a 300-character id cannot fit in 100 octets, so the
  // result is empty.
  EXPECT_TRUE(ReplaceMessageId(report, std::string(300, 'x'), 100).empty());  // bounded
}

TEST_F(MMSTest, NamesFromOutsideNeverLeaveTheirFolders) {
  // Empty, ".", "..", paths with either slash and a newline all give "", so no name read from
  // outside can reach past VASPOUT.
  for (const char* route : {"", ".", "..", "../x", "a/b", "a\\b", "a\nb"}) EXPECT_EQ(VASPIniPath(route), "") << route;
  EXPECT_NE(VASPIniPath("route1"), "");
  const std::string root = GetPrivateDataDirectory() + "MMSINQ/";
  // "." and ".." as link names give the MMSINQ root itself, not a folder above it.
  for (const char* link : {".", ".."}) EXPECT_EQ(GetMMSINQDirectory(link), root) << link;
  // "/", ":", "*" and "?" each become "-", so "a/../b:c*?" stays one folder name, "a-..-b-c--".
  EXPECT_EQ(GetMMSINQDirectory("a/../b:c*?"), root + "a-..-b-c--/");
}

TEST_F(MMSTest, EmbeddedSenderAddressInTheSubject) {
  // target starts as route1 in every case and is replaced only when an address is found in the
  // subject.
  struct Case {
    const char* enabled;
    const char* defaultDomain;
    const char* domain;
    const char* subject;
    const char* expected;
  } cases[] = {
      {"Yes", "", "example.org", "Hi (FM: joe)", "joe@example.org"},
      {"Yes", "embed.example", "example.org", "(fm:joe) hi", "joe@embed.example"},
      {"Yes", "", "", "(FM:joe)", "route1"},  // no domain: a bare name is never a route
      {"Yes", "", "", "(FM: ann@x.example)", "ann@x.example"},
      {"Yes", "", "example.org", "(FM: )", "route1"},
      {"No", "", "example.org", "(FM: joe)", "route1"},
      {"Yes", "", "example.org", "", "route1"},
  };
  for (const auto& c : cases) {
    data_.PavoIni("PAVO", "EmbedSenderAddressEnabled", c.enabled);
    data_.PavoIni("PAVO", "EmbedSenderDefaultDomain", c.defaultDomain);
    data_.PavoIni("PAVO", "DomainName", c.domain);
    std::string target = "route1";
    CheckEmbedSenderAddress(RetrieveConf("id", "+49", c.subject), target);
    EXPECT_EQ(target, c.expected) << c.subject;
  }
}

// ---- Retrieval over HTTP -------------------------------------------------------------------

class RetrievalTest : public MMSTest {
 protected:
  // The content server prints its port as its first line; MMSURL points the link's replies at
  // /notify on the same server, which saves each request as a .bin file in files_.
  void SetUp() override {
    MMSTest::SetUp();
    ASSERT_TRUE(server_.started());
    port_ = server_.ReadLine();
    ASSERT_FALSE(port_.empty());
    base_ = "http://127.0.0.1:" + port_ + "/";
    data_.Ini("SMPP - A", "MMSURL", ("http://127.0.0.1:" + port_ + "/notify").c_str());
    SetNow(std::time(nullptr));
    // The clock follows SetNow in milliseconds, rounded to whole seconds by the SYSTEMTIME round
    // trip, so retry timing can be moved without waiting.
    clock_ = std::make_unique<ClockForTests>([] { return static_cast<int64_t>(EpochFromLocalSystemTime(FakeNow())) * 1000; });
  }
  std::vector<std::string> Posts() { return FilesIn(files_.path(), ".bin"); }
  Bytes PostBody(const std::string& path) {
    const std::string t = ReadFileText(path);
    // The body is what follows the first blank line; without one, the result is empty.
    const size_t at = t.find("\r\n\r\n");
    return at == std::string::npos ? Bytes() : Bytes(t.begin() + static_cast<ptrdiff_t>(at) + 4, t.end());
  }
  std::string EventLog() { return ReadFileText(EventLogPath(GetProgramDataDirectory())); }
  std::string Link() { return "SMPP - A"; }

  // Declared before server_ because members are built in declaration order: the folder must exist
  // before the server is started with its path.
  test_support::TempFolder files_{"mms-content"};
  http_test::Peer server_{{"python3", http_test::SourcePath("tests/gateway/mms_content_server.py"), files_.path()}};
  std::string port_, base_;
};

// A 404 and a non-MMS content type are both final: no retry, the file becomes .BAD and a Rejected
// reply is posted.
TEST_F(RetrievalTest, ErrorStatusAndWrongTypeAreGivenUpAndReportedRejected) {
  WriteFileText(files_.path() + "plain", "not a message");
  struct Case {
    const char* name;
    std::string url;
  } cases[] = {{"404", base_ + "status/404"}, {"wrong type", base_ + "text/plain"}};
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Names are 00000001.Q and 00000002.Q, so the first eight characters plus ".BAD" give the
    // renamed file.
    const std::string file = "0000000" + std::to_string(++n) + ".Q";
    const Bytes notification = Notification(c.url, "tx" + std::to_string(n));
    WriteNotification(Link(), file, notification, c.url);
    EXPECT_EQ(ProcessInboundMMSQueueOnce(Link()), 0u);
    EXPECT_FALSE(fs::exists(Inq(Link()) + file));
    EXPECT_TRUE(fs::exists(Inq(Link()) + file.substr(0, 8) + ".BAD"));
    EXPECT_EQ(CountOf(EventLog(), "MMS Message could not be retrieved.  URL = " + c.url + "; Modem = SMPP - A"), 1u);
    const auto posts = Posts();
    // Replies pile up across cases, so case n leaves n posts and the newest one is checked.
    ASSERT_EQ(posts.size(), static_cast<size_t>(n));
    const std::string head = ReadFileText(posts.back());
    EXPECT_TRUE(head.starts_with("POST /notify HTTP/1.0\r\n")) << head;
    EXPECT_EQ(PostBody(posts.back()), BuildNotifyRespInd(notification, kMMSStatusRejected));
  }
  EXPECT_EQ(CountOf(Trace(), "MMS Content Server returned invalid content type text/plain"), 1u);
}

// A 500 keeps the notification and counts retries; the wait after the nth retry is n minutes.
TEST_F(RetrievalTest, ServerErrorWritesRetryLinesAndRetriesAfterOneTwoThreeMinutes) {
  const std::string url = base_ + "status/500";
  WriteNotification(Link(), "00000001.Q", Notification(url), url);
  const std::string path = Inq(Link()) + "00000001.Q";
  const time_t start = std::time(nullptr);
  auto retries = [&] { return ParseNotificationFile(ReadFileText(path)).retryCount; };
  // Minute offsets of passes and the count each leaves.
  struct Pass {
    int minute;
    unsigned count;
  } passes[] = {{0, 1}, {0, 1}, {1, 2}, {2, 2}, {3, 3}, {5, 3}, {6, 4}};
  for (const auto& p : passes) {
    SetNow(start + p.minute * 60);
    (void)ProcessInboundMMSQueueOnce(Link());
    EXPECT_EQ(retries(), p.count) << "minute " << p.minute;
  }
  const MMSNotificationEntry e = ParseNotificationFile(ReadFileText(path));
  // FirstAttemptTime keeps the first pass's time and is written only once; LastRetryTime is the
  // last retry, at minute 6.
  EXPECT_EQ(EpochFromLocalSystemTime(e.firstAttemptTime), start);
  EXPECT_EQ(EpochFromLocalSystemTime(e.lastRetryTime), start + 6 * 60);
  EXPECT_EQ(CountOf(ReadFileText(path), "FirstAttemptTime="), 1u);
  EXPECT_TRUE(Posts().empty());  // nothing is confirmed after a temporary failure
}

// A content server that drips its answer holds one fetch only up to the
// limit for the whole answer; the retry counts from the end of that attempt,
// and the notification behind it is fetched in the same pass. Time is moved a
// second at a time (the wall clock with it) while the server drips.
TEST_F(RetrievalTest, ADrippingServerHoldsOneFetchOnlyToItsLimit) {
  // The dripped file is a single octet; the server is expected to spread its answer out far past
  // the limit, while m2 is a complete message.
  WriteFileText(files_.path() + "m", std::string(1, '\x8c'));
  const std::string drip = base_ + "drip/m";
  WriteNotification(Link(), "00000001.Q", Notification(drip, "tx1"), drip);
  const Bytes message = RetrieveConf("mid-2", "+4930999", "behind", 100);
  WriteFileText(files_.path() + "m2", std::string(message.begin(), message.end()));
  const std::string good = base_ + "mms/m2";
  WriteNotification(Link(), "00000002.Q", Notification(good, "tx2"), good);
  // A fetch limit of 3 seconds, set back to 0 once the pass thread has been joined.
  SetInboundMMSFetchSecondsForTests(3);
  const time_t start = std::time(nullptr);
  SetNow(start);
  std::atomic<bool> done{false};
  unsigned fetched = 0;
  int moved = 0;
  {
    MovedClockForTests clock;
    std::thread pass([&] {
      fetched = ProcessInboundMMSQueueOnce(Link());
      done = true;
    });
    // Each round gives the pass 300 ms of real time, then moves both the wall clock and the
    // MovedClock one second, up to 20 rounds.
    for (; !done.load() && moved < 20; ++moved) {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));  // a drop or two of real time
      if (done.load()) break;
      SetNow(start + moved + 1);
      clock.Advance(std::chrono::seconds(1));
    }
    // Waits up to 10 s more; if the pass is still running, a jump of an hour lets it end so the
    // join cannot hang.
    for (int i = 0; i < 1000 && !done.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!done.load()) clock.Advance(std::chrono::hours(1));  // lets a pass that overran the check end
    pass.join();
  }
  SetInboundMMSFetchSecondsForTests(0);
  EXPECT_EQ(fetched, 1u) << "the notification behind was fetched";
  EXPECT_FALSE(fs::exists(Inq(Link()) + "00000002.Q"));
  // At least 3 moved seconds shows the fetch was not cut before its limit; fewer than 20 shows it
  // was cut there.
  EXPECT_GE(moved, 3) << "ended before the limit";
  EXPECT_LT(moved, 20) << "the drip of 1,000 seconds was cut at the limit";
  const MMSNotificationEntry e = ParseNotificationFile(ReadFileText(Inq(Link()) + "00000001.Q"));
  EXPECT_EQ(e.retryCount, 1u);
  // Stamped when the attempt ended (at least start + 3), not when it began, so the next retry
  // counts from that moment.
  EXPECT_GE(EpochFromLocalSystemTime(e.lastRetryTime), start + 3) << "stamped as the attempt ended";
}

TEST_F(RetrievalTest, NotificationOlderThanADayIsGivenUp) {
  const std::string url = base_ + "status/500";
  // 1441 minutes is one day and one minute, just past the age limit.
  const std::string old = FormatTimeStamp(LocalSystemTimeFromEpoch(std::time(nullptr) - 1441 * 60));
  WriteNotification(Link(), "00000001.Q", Notification(url), url,
                    "FirstAttemptTime=" + old + "\r\nRetryCount=5\r\nLastRetryTime=" + old + "\r\n");
  (void)ProcessInboundMMSQueueOnce(Link());
  // The age check gives up before any fetch: the file becomes .BAD and a Rejected reply is posted,
  // though the server would have answered 500.
  EXPECT_TRUE(fs::exists(Inq(Link()) + "00000001.BAD"));
  ASSERT_EQ(Posts().size(), 1u);
  EXPECT_EQ(PostBody(Posts()[0]), BuildNotifyRespInd(Notification(url), kMMSStatusRejected));
}

TEST_F(RetrievalTest, FetchedMessageGoesToTheRouteAsAQueueEntryThenIsConfirmed) {
  MakeVASPRoute("route1");
  data_.Ini("SMPP - A", "MMSRouting", "route1");
  // Values from the message that would add keys or sections to the profile.
  const Bytes message = RetrieveConf("mid-1\r\n[Recipients]\r\nRecip2=x", "+4930999\r\nRecip3=y", "hello", 20000);
  WriteFileText(files_.path() + "m1", std::string(message.begin(), message.end()));
  const std::string url = base_ + "mms/m1";
  const Bytes notification = Notification(url);
  WriteNotification(Link(), "00000001.Q", notification, url);
  EXPECT_EQ(ProcessInboundMMSQueueOnce(Link()), 1u);
  EXPECT_FALSE(fs::exists(Inq(Link()) + "00000001.Q"));
  const std::string vaspq = GetVASPQRootDirectory();
  const auto mms = FilesIn(vaspq, ".mms");
  ASSERT_EQ(mms.size(), 1u);
  // The .mms file holds the message unchanged; its profile is the .ini with the same stem.
  EXPECT_EQ(ReadBytes(mms[0]), message);
  const std::string ini = mms[0].substr(0, mms[0].size() - 4) + ".ini";
  EXPECT_EQ(ConfigParser(ini),
            "Recipients.Recip1=+4930111/TYPE=VASP:route1;Routing.MessageID=mid-1  [Recipients]  Recip2=x;"
            "Routing.SenderAddress=+4930999  Recip3=y\n");
  ASSERT_EQ(Posts().size(), 1u);
  EXPECT_EQ(PostBody(Posts()[0]), BuildNotifyRespInd(notification, kMMSStatusRetrieved));
}

TEST_F(RetrievalTest, FetchedMessageWithoutTargetIsUnpackedAndConfirmedToTheCentre) {
  const Bytes message = RetrieveConf("mid-4", "+4930999", "hi", 30000);
  WriteFileText(files_.path() + "m4", std::string(message.begin(), message.end()));
  const std::string url = base_ + "mms/m4";
  const Bytes notification = Notification(url, "tx-4");
  WriteNotification(Link(), "00000001.Q", notification, url);
  // Without MMSRouting the message goes to the inbound MMS folder as a .hdr file, and the reply is
  // still Retrieved.
  EXPECT_EQ(ProcessInboundMMSQueueOnce(Link()), 1u);
  EXPECT_FALSE(fs::exists(Inq(Link()) + "00000001.Q"));
  const auto headers = FilesIn(GetMMSInDirectory(), ".hdr");
  ASSERT_EQ(headers.size(), 1u);
  EXPECT_NE(ReadFileText(headers[0]).find("To: +4930111/TYPE=PLMN"), std::string::npos);
  ASSERT_EQ(Posts().size(), 1u);
  // The decoded check that follows needs tshark.
  TARSK_NEED_PEERS(TARSK_TSHARK_PEERS);
  EXPECT_EQ(Decoded(PostBody(Posts()[0]), files_.path()),
            "X-Mms-Message-Type: m-notifyresp-ind (0x83)|X-Mms-Transaction-ID: tx-4|X-Mms-MMS-Version: 1.2|"
            "Status: Retrieved (0x81)|X-Mms-Report-Allowed: Yes (0x80)|");
}

TEST_F(RetrievalTest, UnwritableQueueSendsNothingAndKeepsTheNotification) {
  MakeVASPRoute("route1");
  data_.Ini("SMPP - A", "MMSRouting", "route1");
  // VASPQDir is set to a path beneath a regular file, so no queue folder can be created there.
  WriteFileText(data_.path() + "blocker", "a file, not a folder");
  data_.PavoIni("PAVO", "VASPQDir", (data_.path() + "blocker/VASPQ").c_str());
  const Bytes message = RetrieveConf("mid-2", "+4930999", "");
  WriteFileText(files_.path() + "m2", std::string(message.begin(), message.end()));
  const std::string url = base_ + "mms/m2";
  WriteNotification(Link(), "00000001.Q", Notification(url), url);
  // Nothing is counted as fetched: the notification stays with one retry and no reply is posted,
  // so the centre does not see the message as delivered.
  EXPECT_EQ(ProcessInboundMMSQueueOnce(Link()), 0u);
  EXPECT_EQ(ParseNotificationFile(ReadFileText(Inq(Link()) + "00000001.Q")).retryCount, 1u);
  EXPECT_TRUE(Posts().empty());
}

// ---- Reports -------------------------------------------------------------------------------

TEST_F(MMSTest, ReportMappedThroughDunmerGoesToTheSubmittingRouteWithTheLocalId) {
  const DunmerApi* dunmer = DunmerEntryPoints();
  ASSERT_NE(dunmer, nullptr);
  MakeVASPRoute("route7");
  const std::string local = "local-" + std::string(200, 'L');  // longer than the remote id
  // The store maps the remote id to a longer local id, and the local id to a recipient and a
  // route.
  ASSERT_TRUE(dunmer->sqlMMSRemoteIDAdd("remote-9", local.c_str()));
  ASSERT_TRUE(dunmer->sqlMMSLocalIDAdd(local.c_str(), "+4930777", "route7"));
  // A route from the store that would leave VASPOUT/ is never used.
  ASSERT_TRUE(dunmer->sqlMMSLocalIDAdd("evil", "+4930777", "../../x"));

  // The report is rewritten with the local id and queued for route7; the sender comes from the
  // report itself.
  EXPECT_EQ(ProcessInboundWAPPush(PushRecord(Push(DeliveryInd("remote-9")), "SMPP - A")), WAPPushOutcome::Done);
  const auto mms = FilesIn(GetVASPQRootDirectory(), ".mms");
  ASSERT_EQ(mms.size(), 1u);
  EXPECT_EQ(ReadBytes(mms[0]), DeliveryInd(local));
  const std::string ini = mms[0].substr(0, mms[0].size() - 4) + ".ini";
  EXPECT_EQ(ConfigParser(ini),
            "Recipients.Recip1=+4930777/TYPE=VASP:route7;Routing.SenderAddress=+4930222/TYPE=PLMN;"
            "Routing.MessageID=" +
                local + "\n");

  // Neither an unsafe route nor an unknown id leaves the report unrouted:
  // without a target it is unpacked into the inbound MMS directory.
  for (const char* id : {"evil", "unknown-id"})
    EXPECT_EQ(ProcessInboundWAPPush(PushRecord(Push(DeliveryInd(id)), "SMPP - A")), WAPPushOutcome::Done);
  EXPECT_EQ(FilesIn(GetVASPQRootDirectory(), ".mms").size(), 1u);
  EXPECT_EQ(FilesIn(GetMMSInDirectory(), ".hdr").size(), 2u);
  dunmer->sqlSMSCMessageIdCloseAll();
  TARSK_NEED_PEERS(TARSK_TSHARK_PEERS);
  const std::string decoded = Decoded(ReadBytes(mms[0]), data_.path());
  EXPECT_NE(decoded.find("Message-Id: " + local + "|"), std::string::npos) << decoded;
  EXPECT_NE(decoded.find("Status: Retrieved (0x81)|"), std::string::npos) << decoded;
}

// The profile of a queue entry: recipient and sender for a message and for a
// report (a PDU without Message-Type is one too), the From forms.
TEST_F(MMSTest, QueueEntryProfileFollowsTheMessageKind) {
  MakeVASPRoute("route1");
  auto from = [](std::initializer_list<uint8_t> value) {
    // A message PDU with id "id"; the From length octet counts the value plus the 0x80 octet
    // before it, e.g. "+49\0" gives 5. The To is "+30", followed by a content type.
    Bytes b{0x8C, 0x84, 0x8B, 'i', 'd', 0, 0x89, static_cast<uint8_t>(value.size() + 1), 0x80};
    b.insert(b.end(), value);
    b.insert(b.end(), {0x97, '+', '3', '0', 0, 0x84, 0x83, 'x'});
    return b;
  };
  struct Case {
    const char* name;
    Bytes message;
    const char* recipient;
    const char* expected;
  } cases[] = {
      {"text From", from({'+', '4', '9', 0}), "+4930111/TYPE=PLMN",
       "Recipients.Recip1=+4930111/TYPE=VASP:route1;Routing.MessageID=id;Routing.SenderAddress=+49\n"},
      {"latin-1 From", from({0x04, 0x84, 'J', 'o', 0}), "",
       "Recipients.Recip1=+30/TYPE=VASP:route1;Routing.MessageID=id;Routing.SenderAddress=?iso-8859-1?Jo\n"},
      {"utf-8 From", from({0x04, 0xEA, 'J', 'o', 0}), "a@b",
       "Recipients.Recip1=a@b/TYPE=VASP:route1;Routing.MessageID=id;Routing.SenderAddress=Jo\n"},
      {"delivery report", DeliveryInd("r-1"), "+4930777/TYPE=PLMN",
       "Recipients.Recip1=+4930777/TYPE=VASP:route1;Routing.SenderAddress=+4930222/TYPE=PLMN;Routing.MessageID=r-1\n"},
      {"no Message-Type", Bytes{0x8B, 'q', 0, 0x97, 'a', '@', 'b', 0}, "+4930777",
       "Recipients.Recip1=+4930777/TYPE=VASP:route1;Routing.SenderAddress=a@b;Routing.MessageID=q\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& f : FilesIn(GetVASPQRootDirectory(), ".mms")) fs::remove(f);
    ASSERT_TRUE(RouteInboundMMSToVASP("route1", c.recipient, Bytes{}, c.message));
    const auto mms = FilesIn(GetVASPQRootDirectory(), ".mms");
    ASSERT_EQ(mms.size(), 1u);
    EXPECT_EQ(ReadBytes(mms[0]), c.message);
    EXPECT_EQ(ConfigParser(mms[0].substr(0, mms[0].size() - 4) + ".ini"), c.expected);
  }
  // A route that leaves its folder is refused outright.
  EXPECT_FALSE(RouteInboundMMSToVASP("../route1", "", Bytes{}, DeliveryInd("x")));
}

// ---- E-mail through the centre -----------------------------------------------------------------

TEST_F(MMSTest, EMailTargetIsPostedToTheCentreAsSendReq) {
  // The send-req is posted in both cases; only a 200 answer makes RouteInboundMMSToVASP return
  // true.
  for (int status : {200, 500}) {
    SCOPED_TRACE(status);
    // Each round gets its own folder and server process, both gone at the end of the round.
    test_support::TempFolder posts("mms-centre");
    http_test::Peer centre({"python3", http_test::SourcePath("tests/gateway/mms_content_server.py"), posts.path(),
                            "--post-status", std::to_string(status)});
    const std::string port = centre.ReadLine();
    ASSERT_FALSE(port.empty());
    // WebPort points the hand-over at this round's server.
    data_.PavoIni("PAVO", "WebPort", port.c_str());
    const Bytes message = RetrieveConf("mid-3", "+4930999", "subject");
    const Bytes notification = Notification("http://x/3");
    EXPECT_EQ(RouteInboundMMSToVASP("ann@example.org", "+4930111/TYPE=PLMN", notification, message), status == 200);
    const auto files = FilesIn(posts.path(), ".bin");
    ASSERT_EQ(files.size(), 1u);
    const std::string text = ReadFileText(files[0]);
    const Bytes sendReq = BuildEMailSendReq("ann@example.org", notification, message);
    // The path carries LoopbackSecret(); the content type and length headers must match the
    // send-req, which ends the request.
    EXPECT_TRUE(text.starts_with("POST /localSystem=" + LoopbackSecret() + " HTTP/1.0\r\n")) << text;
    EXPECT_NE(text.find("Content-type: application/vnd.wap.mms-message"), std::string::npos);
    EXPECT_NE(text.find("Content-length: " + std::to_string(sendReq.size())), std::string::npos);
    EXPECT_TRUE(text.ends_with(std::string(sendReq.begin(), sendReq.end())));
    if (peers::Use({TARSK_TSHARK_PEERS})) {
      const std::string decoded = Decoded(sendReq, posts.path());
      EXPECT_TRUE(
          decoded.starts_with("X-Mms-Message-Type: m-send-req (0x80)|X-Mms-Transaction-ID: T-17|"
                              "X-Mms-MMS-Version: 1.2|To: ann@example.org|From: +4930999|"))
          << decoded;
    }
  }
  // The m-send-req: type, transaction, version, To, From, the rest in code
  // order (Message-ID, Subject), the message's content type, then its body.
  const Bytes message = RetrieveConf("m", "+1", "s");
  // The transaction id is T-17 whatever the notification holds; To is added with AddText, and From
  // follows with a length of 4.
  Bytes expected{0x8C, 0x80, 0x98, 'T', '-', '1', '7', 0, 0x8D, 0x92, 0x97};
  AddText(expected, "a@b");
  expected.insert(expected.end(), {0x89, 0x04, 0x80, '+',  '1',  0,    0x8B, 'm', 0,   0x96, 's', 0,
                                   0x84, 0xA3, 0x01, 0x01, 0x05, 0x83, 'a',  'b', 'c', 'd',  'e'});
  EXPECT_EQ(BuildEMailSendReq("a@b", Bytes{0x8C, 0x82}, message), expected);
  // A report is not a retrieved message, so no send-req is built and the result is empty.
  EXPECT_TRUE(BuildEMailSendReq("a@b", Bytes{}, DeliveryInd("x")).empty());  // only a retrieved message
}

}  // namespace
