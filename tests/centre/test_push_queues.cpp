// The centre's push queues: pushes from OUTPPGQ to a push proxy stand-in in
// Python that reads each request as a PAP 2.0 submission (byte for byte
// here, and through xml.etree and its own multipart reading there), its
// answers 202, 400 and none; hostile entries discarded unsent; and IP
// notifications from IPNOTIFY to a Python UDP socket on port 2948, with
// back-dated bookkeeping for the schedule, the reports sent once, the
// expiry and the rewrite of a torn entry. Both queues are also killed
// mid-way: every push and notification goes, at most one duplicate a kill.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "centre/core/pap_push.h"
#include "centre/core/push_queues.h"
#include "codec/hex.h"
#include "outside/dorvane/dorvane.h"
#include "shared/encoding/wsp_lookups.h"
#include "shared/frame/system_time.h"
#include "platform/file_claim.h"
#include "platform/net.h"
#include "shared/http/http_client.h"
#include "shared/http/wap_push_sender.h"
#include "shared/queue/push_queue_entry.h"
#include "shared/queue/queue_directory.h"
#include "shared/queue/queue_file.h"
#include "tests/shared/http_peers/peer_process.h"
#include "tests/shared/queue_test_util.h"
#include "tests/test_support/deleted_files.h"
#include "tests/test_support/flush_seam.h"
#include "tests/test_support/mms_tshark.h"
#include "tests/test_support/peers.h"
#include "tests/test_support/temp_folder.h"

namespace {

namespace fs = std::filesystem;

std::vector<std::string> QueueFiles(const std::string& directory) {
  std::vector<std::string> out;
  if (!fs::exists(directory)) return out;
  for (auto& e : fs::directory_iterator(directory))
    if (e.is_regular_file()) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// A field of the sink's JSON line (strings and plain values only).
std::string JsonField(const std::string& json, const std::string& name) {
  const std::string key = "\"" + name + "\": ";
  const size_t at = json.find(key);
  if (at == std::string::npos) return "?";
  size_t from = at + key.size();
  if (json[from] == '"') {
    const size_t end = json.find('"', from + 1);
    return json.substr(from + 1, end - from - 1);
  }
  const size_t end = json.find_first_of(",}", from);
  return json.substr(from, end - from);
}

std::string Bytes(const std::string& hex) {
  const std::vector<uint8_t> octets = OctetsFromHex(hex);
  return std::string(octets.begin(), octets.end());
}

// ---- The push proxy queue ----

// One stand-in for the whole program: the push proxy URL is read once a process.
http_test::Peer& PapSink() {
  static http_test::Peer sink({"python3", http_test::SourcePath("tests/centre/pap_sink.py")});
  return sink;
}
int PapPort() {
  static const int port = std::stoi(PapSink().ReadLine());
  return port;
}
// The stand-in answers the next requests by mode once it says so; request
// lines still on their way from an earlier test are passed over.
void SetPapMode(const std::string& mode) {
  PapSink().Write(mode + "\n");
  for (std::string line = PapSink().ReadLine(10); line != "mode " + mode; line = PapSink().ReadLine(10))
    ASSERT_FALSE(line.empty()) << "the push proxy stand-in did not take mode " << mode;
}

class PushProxyQueueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_GT(PapPort(), 0);
    // Written the way an operator may write it: no scheme.
    data_.PavoIni("WAPPPG", "URL", ("127.0.0.1:" + std::to_string(PapPort()) + "/pap  ").c_str());
    data_.PavoIni("PAVO", "HostName", "mmsc<1>");
    ASSERT_EQ(GetWAPPPGURL().substr(0, 10), "127.0.0.1:");
    SetPapMode("202");
  }
  void Queue(const std::string& name, const std::string& text) { WriteFileText(GetPPGQueueDirectory() + name, text); }
  QueueDataFolder data_;
};

TEST_F(PushProxyQueueTest, TheRequestByteForByte) {
  data_.PavoIni("WAPPPG", "User", "pi");
  data_.PavoIni("WAPPPG", "Password", "secret");
  data_.PavoIni("WAPPPG", "PushAddressDomain", "ppg.example&co");
  Queue("A.req",
        "[WAPPUSH]\r\nPhoneNumber=+447700900123\r\nContentType=application/vnd.wap.mms-message\r\n"
        "XWapApplicationId=X-WAP-APPLICATION:MMS.UA\r\nData=0102ab\r\n");
  ProcessPPGQueueOnce();
  const std::string line = PapSink().ReadLine();
  EXPECT_EQ(JsonField(line, "errors"), "[]") << line;
  EXPECT_EQ(JsonField(line, "user"), "pi:secret");
  EXPECT_EQ(JsonField(line, "address"), "WAPPUSH=+447700900123/TYPE=PLMN@ppg.example&co");
  const std::string boundary = JsonField(line, "boundary");
  ASSERT_EQ(boundary.size(), 33u) << line;
  const std::string number = boundary.substr(25);
  std::string lower = number;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  EXPECT_EQ(JsonField(line, "push_id"), lower + "@mmsc<1>");

  const std::string control =
      "<?xml version=\"1.0\"?>\r\n"
      "<!DOCTYPE pap PUBLIC \"-//WAPFORUM//DTD PAP 2.0//EN\"\r\n"
      "          \"http://www.wapforum.org/DTD/pap_2.0.dtd\"\r\n"
      "          [<?wap-pap-ver supported-versions=\"2.0,1.*\"?>]>\r\n"
      "<pap>\r\n"
      "   <push-message push-id=\"" + lower + "@mmsc&lt;1&gt;\">\r\n"
      "      <address address-value=\"WAPPUSH=+447700900123/TYPE=PLMN@ppg.example&amp;co\"></address>\r\n"
      "   </push-message>\r\n"
      "</pap>\r\n";
  const std::string body = "----mime-boundary-wap-push-" + number + "\r\n"
                           "Content-Type: application/xml\r\n"
                           "Content-Length: " + std::to_string(control.size()) + "\r\n\r\n" + control +
                           "----mime-boundary-wap-push-" + number + "\r\n"
                           "Content-Type: application/vnd.wap.mms-message\r\n"
                           "X-Wap-Application-id: 4\r\n"
                           "Content-Length: 3\r\n\r\n"
                           "\x01\x02\xab\r\n"
                           "----mime-boundary-wap-push-" + number + "--\r\n";
  const std::string request = "POST /pap HTTP/1.0\r\n"
                              "User-Agent: " + std::string(kHttpUserAgent) + "\r\n"
                              "Accept: */*\r\n"
                              "Connection: Close\r\n"
                              "Authorization: Basic cGk6c2VjcmV0\r\n"
                              "Host: 127.0.0.1:" + std::to_string(PapPort()) + "\r\n"
                              "Content-Type: multipart/related; boundary=\"--mime-boundary-wap-push-" + number +
                              "\"; type=\"application/xml\"\r\n"
                              "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  EXPECT_EQ(Bytes(JsonField(line, "raw")), request);
  EXPECT_TRUE(QueueFiles(GetPPGQueueDirectory()).empty());  // 202 took it
}

TEST_F(PushProxyQueueTest, RefusedOrUnansweredPushesStayQueued) {
  Queue("B.REQ", "[WAPPUSH]\r\nPhoneNumber=4930123\r\nContentType=application/vnd.wap.sic\r\n"
                 "XWapApplicationId=x-wap-application:wml.ua\r\nData=" + std::string(3000, 'A') + "\r\n");
  for (const char* mode : {"400", "close"}) {
    SCOPED_TRACE(mode);
    SetPapMode(mode);
    ProcessPPGQueueOnce();
    const std::string line = PapSink().ReadLine();
    EXPECT_EQ(JsonField(line, "errors"), "[]") << line.substr(0, 300);
    // No credentials configured: no Authorization line; the whole data, however long the line.
    EXPECT_EQ(JsonField(line, "user"), "");
    EXPECT_EQ(JsonField(line, "content").size(), 3000u);
    EXPECT_NE(line.find("\"X-Wap-Application-id\": \"x-wap-application:wml.ua\""), std::string::npos);
    EXPECT_EQ(QueueFiles(GetPPGQueueDirectory()), std::vector<std::string>{"B.REQ"});
  }
  SetPapMode("202");
  ProcessPPGQueueOnce();
  EXPECT_EQ(JsonField(PapSink().ReadLine(), "errors"), "[]");
  EXPECT_TRUE(QueueFiles(GetPPGQueueDirectory()).empty());
}

TEST_F(PushProxyQueueTest, HostileEntriesAreDiscardedUnsent) {
  const std::string tail = "\r\nContentType=application/vnd.wap.sic\r\nData=00\r\n";
  Queue("1.req", "[WAPPUSH]\r\nContentType=application/vnd.wap.sic\r\nData=00\r\n");  // no number
  Queue("2.req", "[WAPPUSH]\r\nPhoneNumber=123/TYPE=PLMN\"></address><address address-value=\"x" + tail);
  Queue("3.req", "[WAPPUSH]\r\nPhoneNumber=123\r\nData=0G\r\n");
  Queue("4.req", "[WAPPUSH]\r\nPhoneNumber=123\r\nData=" + std::string(2 * kMaxPushOctets + 2, '0') + "\r\n");
  Queue("5.req", "[WAPPUSH]\r\nPhoneNumber=+44 7700\r\nData=00\r\n");
  Queue("6.req", "[WAPPUSH]\r\nPhoneNumber=+447700900999" + tail);  // the one good entry
  ProcessPPGQueueOnce();
  EXPECT_EQ(JsonField(PapSink().ReadLine(), "address"), "WAPPUSH=+447700900999/TYPE=PLMN");
  EXPECT_EQ(PapSink().ReadLine(1), "");  // nothing else was sent
  EXPECT_TRUE(QueueFiles(GetPPGQueueDirectory()).empty());
}

// Pushes never wait for one another's deletions; the pass ends once they
// are durable, and a pass that sent nothing does not sync. The deleted
// entries' files are closed only after that wait, so that their closes
// (which may wait for the device) never hold up a push.
TEST_F(PushProxyQueueTest, ThePassEndsWithItsDeletionsDurable) {
  const std::string entry = "[WAPPUSH]\r\nPhoneNumber=+447700900123\r\nContentType=application/vnd.wap.sic\r\nData=";
  const std::string folder = GetPPGQueueDirectory();
  Queue("1.req", entry + "0A\r\n");
  Queue("2.req", entry + "0B\r\n");
  Queue("9.req", "[WAPPUSH]\r\nData=0C\r\n");  // discarded
  test_support::FlushSeam seam(1);  // the first sync waits for Release
  std::atomic<bool> done{false};
  std::thread pass([&] {
    ProcessPPGQueueOnce();
    done = true;
  });
  ASSERT_TRUE(seam.WaitEntered(1));
  EXPECT_EQ(JsonField(PapSink().ReadLine(), "content"), "0a");
  EXPECT_EQ(JsonField(PapSink().ReadLine(), "content"), "0b");
  EXPECT_TRUE(QueueFiles(folder).empty());
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(done.load());
  EXPECT_EQ(test_support::DeletedFilesHeldUnder(folder), 3u);
  seam.Release();
  pass.join();
  EXPECT_TRUE(test_support::ClosedWithin(folder, std::chrono::seconds(30))) << test_support::DeletedFilesHeldUnder(folder);

  // Nothing sent, nothing to wait for: an empty pass, and one that only discards.
  const uint64_t syncs = GetFlushCounts().syncs;
  ProcessPPGQueueOnce();
  Queue("3.req", "[WAPPUSH]\r\nData=0C\r\n");
  ProcessPPGQueueOnce();
  EXPECT_TRUE(QueueFiles(GetPPGQueueDirectory()).empty());
  EXPECT_EQ(GetFlushCounts().syncs, syncs);
}

// A pass's pushes share one look at the settings, checked again within
// 100 ms: a change that another program makes on disk during a long pass
// reaches the pushes after it.
TEST_F(PushProxyQueueTest, ASettingChangedDuringAPassReachesItsLaterPushes) {
  data_.PavoIni("WAPPPG", "User", "pi");
  const std::string entry = "[WAPPUSH]\r\nPhoneNumber=+447700900123\r\nContentType=application/vnd.wap.sic\r\nData=";
  Queue("1.req", entry + "0A\r\n");
  Queue("2.req", entry + "0B\r\n");
  SetPapMode("slow");  // each answer 300 ms after its request
  std::thread pass([] { ProcessPPGQueueOnce(); });
  EXPECT_EQ(JsonField(PapSink().ReadLine(), "user"), "pi:");
  std::string ini = ReadFileText(PavoIniGetFilename());
  const size_t at = ini.find("User=pi");
  ASSERT_NE(at, std::string::npos) << ini;
  ini.replace(at, 7, "User=pilot");
  WriteFileText(PavoIniGetFilename(), ini);
  const std::string second = PapSink().ReadLine();
  pass.join();
  EXPECT_EQ(JsonField(second, "user"), "pilot:");
  EXPECT_TRUE(QueueFiles(GetPPGQueueDirectory()).empty());
}

// The folder is taken by one pass at a time: while another taker holds it,
// a pass sends nothing and leaves the entries; then they go once.
TEST_F(PushProxyQueueTest, APassLeavesAFolderAnotherTakerHolds) {
  Queue("1.req", "[WAPPUSH]\r\nPhoneNumber=+447700900123\r\nContentType=application/vnd.wap.sic\r\nData=0A\r\n");
  {
    FolderHold other;
    ASSERT_TRUE(other.Take(GetPPGQueueDirectory()));
    ProcessPPGQueueOnce();
    EXPECT_EQ(QueueFiles(GetPPGQueueDirectory()), std::vector<std::string>{"1.req"});
    EXPECT_EQ(PapSink().ReadLine(1), "");
  }
  ProcessPPGQueueOnce();
  EXPECT_EQ(JsonField(PapSink().ReadLine(), "content"), "0a");
  EXPECT_TRUE(QueueFiles(GetPPGQueueDirectory()).empty());
}

TEST(PushProxyURL, Forms) {
  struct Case {
    const char* url;
    bool valid;
    const char* host;
    unsigned port;
    const char* path;
  } cases[] = {
      {"ppg.example:8080/pap", true, "ppg.example", 8080, "pap"},
      {"http://ppg.example/pap/submit?x=1", true, "ppg.example", 80, "pap/submit?x=1"},
      {"HTTP://ppg.example:0/p", true, "ppg.example", 80, "p"},
      {"ppg.example:99999/p", true, "ppg.example", 80, "p"},
      {"ppg.example\\pap", true, "ppg.example", 80, "pap"},
      {"ppg.example", true, "ppg.example", 80, ""},
      {"https://ppg.example/pap", false, "", 0, ""},
      {"ftp://ppg.example/pap", false, "", 0, ""},
      {"http:///pap", false, "", 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    const std::optional<PAPTarget> t = ParsePAPURL(c.url);
    ASSERT_EQ(t.has_value(), c.valid);
    if (!t) continue;
    EXPECT_EQ(t->host, c.host);
    EXPECT_EQ(t->port, c.port);
    EXPECT_EQ(t->path, c.path);
  }
  // The Host line names a port other than 80.
  const auto lines = PAPHeaderLines(PAPTarget{"h", 8080, "p"}, "b", "", "", 10);
  EXPECT_EQ(std::find(lines.begin(), lines.end(), std::pair<std::string, std::string>{"Host", "h:8080"}) != lines.end(),
            true);
}

// ---- The IP notification queue ----

class IPNotifyQueueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(phone_.ReadLine(), "ready");
    data_.PavoIni("IPNotify", "+447700900123", "127.0.0.1");
    store_ = GetPavoDataDirectory() + "20240101/12/";
    WriteFileText(store_ + "0A1B2C3D.INI", "[Recipient Status]\r\n+447700900123=Pending\r\n");
  }
  std::string Path(const char* name) { return GetIPNotifyDirectory() + name; }
  // The stamp of the local time seconds ago.
  static std::string Ago(time_t seconds) {
    return FormatTimeStamp(LocalSystemTimeFromEpoch(WallClockSeconds() - seconds));
  }
  void Queue(const char* name, const IPNotifyEntry& e) { WriteFileText(Path(name), FormatIPNotifyFile(e)); }
  IPNotifyEntry Notification(std::string push = "0106") {
    IPNotifyEntry e;
    e.phoneNumber = "+447700900123";
    e.originalRecipient = "+447700900123/TYPE=PLMN";
    e.pushData = std::move(push);
    e.messageId = "20240101/12/0A1B2C3D";
    return e;
  }
  IPNotifyEntry Read(const char* name) { return ParseIPNotifyFile(ReadFileText(Path(name))).value_or(IPNotifyEntry{}); }
  // The next datagram: "<source port> <hex>".
  std::string Datagram() { return phone_.ReadLine(5); }
  // Queues a marker and runs a pass: the next datagram must be it, so
  // nothing was sent before it.
  void ExpectNothingSentBefore() {
    IPNotifyEntry marker = Notification("FEED");
    marker.messageId.clear();  // a report: sent at once, whatever the message's state
    Queue("ZZZZZZZZ.ipn", marker);
    ProcessIPNotifyQueueOnce();
    EXPECT_EQ(Datagram(), "9200 feed");
    fs::remove(Path("ZZZZZZZZ.ipn"));
  }

  QueueDataFolder data_;
  http_test::Peer phone_{{"python3", http_test::SourcePath("tests/centre/udp_sink.py")}};
  std::string store_;
};

TEST_F(IPNotifyQueueTest, FirstSendThenTheScheduleAndTheEnd) {
  // The gateway's push socket holds 9200 too (with address reuse, as it binds it).
  const net::Address gatewayPort = net::Address::Ipv4(0, kWAPPushSourcePort);
  const net::Opened gateway = net::OpenDatagram(AF_INET, &gatewayPort, true);
  ASSERT_TRUE(gateway) << "UDP 9200 is taken without address reuse";
  // A notification of 2,100 octets goes whole, from port 9200.
  std::string big;
  for (int i = 0; i < 2100; ++i) big += "A5";
  Queue("00000001.ipn", Notification(big));
  ProcessIPNotifyQueueOnce();
  std::string lower;
  for (int i = 0; i < 2100; ++i) lower += "a5";
  EXPECT_EQ(Datagram(), "9200 " + lower);
  IPNotifyEntry e = Read("00000001.ipn");
  EXPECT_EQ(e.retryCount, 1u);
  EXPECT_EQ(e.firstAttemptTime, e.lastRetryTime);
  EXPECT_EQ(e.pushData, big);

  // Retry n waits min(n, 10) minutes after the last send.
  for (unsigned n : {1u, 2u, 3u, 9u, 10u, 11u, 40u}) {
    SCOPED_TRACE(n);
    const time_t wait = 60 * static_cast<time_t>(std::min(n, 10u));
    IPNotifyEntry entry = Notification();
    entry.retryCount = n;
    entry.firstAttemptTime = Ago(3600);
    entry.lastRetryTime = Ago(wait - 5);
    Queue("00000002.ipn", entry);
    ProcessIPNotifyQueueOnce();
    EXPECT_EQ(Read("00000002.ipn").retryCount, n);  // not yet
    entry.lastRetryTime = Ago(wait + 5);
    Queue("00000002.ipn", entry);
    ProcessIPNotifyQueueOnce();
    EXPECT_EQ(Datagram(), "9200 0106");
    const IPNotifyEntry after = Read("00000002.ipn");
    EXPECT_EQ(after.retryCount, n + 1);
    EXPECT_EQ(after.firstAttemptTime, entry.firstAttemptTime);
  }
  fs::remove(Path("00000001.ipn"));

  // Retrieved: the entry ends unsent at its next retry.
  WriteFileText(store_ + "0A1B2C3D.INI", "[Recipient Status]\r\n+447700900123=Delivered\r\n");
  IPNotifyEntry retrieved = Read("00000002.ipn");
  retrieved.lastRetryTime = Ago(700);
  Queue("00000002.ipn", retrieved);
  ProcessIPNotifyQueueOnce();
  EXPECT_FALSE(fs::exists(Path("00000002.ipn")));
  ExpectNothingSentBefore();
}

TEST_F(IPNotifyQueueTest, TheDatagramIsTheWSPPushTsharkReads) {
  TARSK_NEED_PEERS(TARSK_TSHARK_PEERS);
  // A connectionless push (transaction 1, Push, application/vnd.wap.mms-message) of an m-notification-ind.
  std::vector<uint8_t> push = {0x01, 0x06, 0x01, 0xBE, 0x8C, 0x82, 0x98, 'T', '1', 0x00, 0x8D, 0x90, 0x8A, 0x80,
                               0x8E, 0x02, 0x03, 0xE8, 0x88, 0x05, 0x81, 0x03, 0x09, 0x3A, 0x80, 0x83};
  for (char c : std::string("http://mmsc.example/20240101/12/0A1B2C3D")) push.push_back(static_cast<uint8_t>(c));
  push.push_back(0x00);
  Queue("00000001.ipn", Notification(UpperHex(push)));
  ProcessIPNotifyQueueOnce();
  const std::string line = Datagram();
  ASSERT_EQ(line.substr(0, 5), "9200 ");
  test_support::TempFolder folder("ipnotify-tshark");
  const auto packets = mms_tshark::DecodeDatagrams({OctetsFromHex(line.substr(5))}, folder.path());
  ASSERT_EQ(packets.size(), 1u);
  const mms_tshark::Field* type = mms_tshark::Find(packets[0], "mmse.message_type");
  ASSERT_NE(type, nullptr);
  EXPECT_NE(type->showname.find("m-notification-ind"), std::string::npos);
  EXPECT_EQ(mms_tshark::Find(packets[0], "mmse.content_location")->show, "http://mmsc.example/20240101/12/0A1B2C3D");
}

TEST_F(IPNotifyQueueTest, ExpiryReportsAndTornEntries) {
  IPNotifyEntry expired = Notification();
  expired.retryCount = 50;
  expired.lastRetryTime = Ago(700);
  expired.firstAttemptTime = Ago(24 * 3600 + 60);
  Queue("00000001.ipn", expired);
  IPNotifyEntry young = expired;
  young.firstAttemptTime = Ago(24 * 3600 - 60);
  Queue("00000002.ipn", young);
  // Without a readable first attempt an entry never expires.
  IPNotifyEntry unreadable = expired;
  unreadable.firstAttemptTime = "garbage";
  Queue("00000003.ipn", unreadable);
  ProcessIPNotifyQueueOnce();
  EXPECT_FALSE(fs::exists(Path("00000001.ipn")));
  EXPECT_EQ(Datagram(), "9200 0106");
  EXPECT_EQ(Datagram(), "9200 0106");
  EXPECT_EQ(Read("00000002.ipn").retryCount, 51u);
  EXPECT_EQ(Read("00000003.ipn").firstAttemptTime, "garbage");
  fs::remove(Path("00000002.ipn"));
  fs::remove(Path("00000003.ipn"));

  // A report (no MessageID) goes once: its entry ends with its send. One
  // left with a retry noted (by an earlier version) ends unsent.
  IPNotifyEntry report = Notification("0A0B");
  report.messageId.clear();
  Queue("00000004.ipn", report);
  ProcessIPNotifyQueueOnce();
  EXPECT_EQ(Datagram(), "9200 0a0b");
  EXPECT_FALSE(fs::exists(Path("00000004.ipn")));
  report.retryCount = 1;
  report.firstAttemptTime = report.lastRetryTime = Ago(65);
  Queue("00000004.ipn", report);
  ProcessIPNotifyQueueOnce();
  EXPECT_FALSE(fs::exists(Path("00000004.ipn")));

  // Bookkeeping cut by a crash: rewritten whole, with a first attempt, so it can expire.
  WriteFileText(Path("00000005.ipn"), "[IPNotify]\r\nPhoneNumber=+447700900123\r\nOriginalRecipient=+447700900123\r\n"
                                      "PushData=0C\r\nMessageID=20240101/12/0A1B2C3D\r\nRetryCount=3\r\nLastRe");
  ProcessIPNotifyQueueOnce();
  EXPECT_EQ(Datagram(), "9200 0c");
  const IPNotifyEntry rewritten = Read("00000005.ipn");
  EXPECT_EQ(rewritten.retryCount, 4u);
  EXPECT_EQ(rewritten.firstAttemptTime.size(), 14u);
  EXPECT_EQ(CountOf(ReadFileText(Path("00000005.ipn")), "RetryCount="), 1u);
  fs::remove(Path("00000005.ipn"));
  ExpectNothingSentBefore();
}

// Sends never wait for one another's notes; the pass ends once they are durable.
TEST_F(IPNotifyQueueTest, SendsGoAtOnceAndThePassEndsWithTheirNotesDurable) {
  IPNotifyEntry report = Notification("0A0B");
  report.messageId.clear();
  Queue("00000001.ipn", Notification());
  Queue("00000002.ipn", report);
  test_support::FlushSeam seam(1);  // the first sync waits for Release
  std::atomic<bool> done{false};
  std::thread pass([&] {
    ProcessIPNotifyQueueOnce();
    done = true;
  });
  ASSERT_TRUE(seam.WaitEntered(1));
  EXPECT_EQ(Datagram(), "9200 0106");
  EXPECT_EQ(Datagram(), "9200 0a0b");
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(done.load());
  seam.Release();
  pass.join();
  EXPECT_EQ(Read("00000001.ipn").retryCount, 1u);
  EXPECT_FALSE(fs::exists(Path("00000002.ipn")));
  // A pass that sends nothing has nothing to wait for.
  const uint64_t syncs = GetFlushCounts().syncs;
  ProcessIPNotifyQueueOnce();
  EXPECT_EQ(GetFlushCounts().syncs, syncs);
  fs::remove(Path("00000001.ipn"));
}

// The folder is taken by one pass at a time: while another taker holds it,
// a pass sends nothing and leaves the entries; then they go once.
TEST_F(IPNotifyQueueTest, APassLeavesAFolderAnotherTakerHolds) {
  IPNotifyEntry report = Notification("0A0B");
  report.messageId.clear();
  Queue("00000001.ipn", report);
  {
    FolderHold other;
    ASSERT_TRUE(other.Take(GetIPNotifyDirectory()));
    ProcessIPNotifyQueueOnce();
    EXPECT_TRUE(fs::exists(Path("00000001.ipn")));
  }
  ProcessIPNotifyQueueOnce();
  EXPECT_EQ(Datagram(), "9200 0a0b");
  EXPECT_FALSE(fs::exists(Path("00000001.ipn")));
  ExpectNothingSentBefore();
}

TEST_F(IPNotifyQueueTest, HostileOrUnknownEntries) {
  IPNotifyEntry notHex = Notification("01XY");
  Queue("00000001.ipn", notHex);
  Queue("00000002.ipn", Notification(std::string(2 * kMaxPushOctets + 2, 'A')));
  // A phone missing from [IPNotify] gets nothing, but the attempt counts.
  IPNotifyEntry unknown = Notification();
  unknown.phoneNumber = "+15550100";
  Queue("00000003.ipn", unknown);
  // Drafts of a rewrite, whole entries under names no pass takes: one of
  // an ended process goes, one of this process stays for its writer.
  const pid_t ended = ::fork();
  ASSERT_GE(ended, 0);
  if (ended == 0) ::_exit(0);
  int status = 0;
  ASSERT_EQ(::waitpid(ended, &status, 0), ended);
  char tail[32];
  std::snprintf(tail, sizeof tail, ".%x-0.~wr", static_cast<unsigned>(ended));
  const std::string abandoned = Path("00000004.ipn") + tail;
  std::snprintf(tail, sizeof tail, ".%x-0.~wr", static_cast<unsigned>(::getpid()));
  const std::string ours = Path("00000005.ipn") + tail;
  WriteFileText(abandoned, FormatIPNotifyFile(Notification("0D0D")));
  WriteFileText(ours, FormatIPNotifyFile(Notification("0E0E")));
  ProcessIPNotifyQueueOnce();
  EXPECT_FALSE(fs::exists(Path("00000001.ipn")));
  EXPECT_FALSE(fs::exists(Path("00000002.ipn")));
  EXPECT_EQ(Read("00000003.ipn").retryCount, 1u);
  EXPECT_FALSE(fs::exists(abandoned));
  EXPECT_EQ(ReadFileText(ours), FormatIPNotifyFile(Notification("0E0E")));
  fs::remove(Path("00000003.ipn"));
  ExpectNothingSentBefore();
  fs::remove(ours);
}


// ---- Killed mid-way ----

namespace crash {

constexpr int kEntries = 1000;
constexpr const char* kChildFlag = "TARSK_PUSH_QUEUE_CHILD";

// The child: passes over the queue until it is empty (or it is killed).
TEST(PushProxyQueueCrashChild, Drain) {
  if (std::getenv(kChildFlag) == nullptr) GTEST_SKIP() << "run by PushProxyQueueCrash";
  while (!QueueFiles(GetPPGQueueDirectory()).empty()) ProcessPPGQueueOnce();
}

// The child: passes over IPNOTIFY until every notification was sent once
// and has its first attempt noted.
TEST(IPNotifyQueueCrashChild, SendEachOnce) {
  if (std::getenv(kChildFlag) == nullptr) GTEST_SKIP() << "run by IPNotifyQueueTest";
  auto unsent = [] {
    for (const std::string& name : QueueFiles(GetIPNotifyDirectory())) {
      const std::optional<IPNotifyEntry> e = ParseIPNotifyFile(ReadFileText(GetIPNotifyDirectory() + name));
      if (!e || e->retryCount == 0) return true;
    }
    return false;
  };
  while (unsent()) ProcessIPNotifyQueueOnce();
}

pid_t StartChild(const char* test = "PushProxyQueueCrashChild.Drain") {
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setenv(kChildFlag, "1", 1);
    std::string filter = std::string("--gtest_filter=") + test;
    char self[] = "/proc/self/exe";
    char* args[] = {self, filter.data(), nullptr};
    ::execv(self, args);
    ::_exit(127);
  }
  return pid;
}

TEST_F(PushProxyQueueTest, KilledThreeTimesEveryPushArrivesWithAtMostOneDuplicatePerKill) {
  for (int i = 0; i < kEntries; ++i) {
    char data[16];
    std::snprintf(data, sizeof data, "%08X", i);
    Queue(std::string("E") + data + ".req",
          "[WAPPUSH]\r\nPhoneNumber=+447700900123\r\nContentType=application/vnd.wap.sic\r\nData=" +
              std::string(data) + "\r\n");
  }
  std::map<std::string, int> arrived;
  auto take = [&](int seconds) {
    const std::string line = PapSink().ReadLine(seconds);
    if (line.empty()) return false;
    ++arrived[JsonField(line, "content")];
    return true;
  };
  for (int kill = 1; kill <= 3; ++kill) {
    const pid_t child = StartChild();
    ASSERT_GT(child, 0);
    // Killed after another quarter of the pushes arrived.
    const size_t target = static_cast<size_t>(kEntries) * kill / 4;
    while (arrived.size() < target && take(30)) {
    }
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    while (take(1)) {  // what was on its way
    }
    // Every entry left is whole.
    for (const std::string& name : QueueFiles(GetPPGQueueDirectory()))
      ASSERT_TRUE(ParsePPGQueueEntry(ReadFileText(GetPPGQueueDirectory() + name)).has_value()) << name;
  }
  const pid_t last = StartChild();
  ASSERT_GT(last, 0);
  while (arrived.size() < static_cast<size_t>(kEntries) && take(30)) {
  }
  int status = 0;
  ::waitpid(last, &status, 0);
  while (take(1)) {
  }
  EXPECT_EQ(arrived.size(), static_cast<size_t>(kEntries));
  int duplicates = 0;
  for (const auto& [content, times] : arrived) duplicates += times - 1;
  EXPECT_LE(duplicates, 3);
  EXPECT_TRUE(QueueFiles(GetPPGQueueDirectory()).empty());
}

// Half of the notifications are reports, half wait for their message's
// retrieval; each first send deletes a report's entry or rewrites the
// bookkeeping of a notification's: a kill between a send and that change
// sends that one again, nothing more.
TEST_F(IPNotifyQueueTest, KilledThreeTimesEveryNotificationIsSentWithAtMostOneDuplicatePerKill) {
  for (int i = 0; i < kEntries; ++i) {
    char data[16];
    std::snprintf(data, sizeof data, "%08X", i);
    IPNotifyEntry e = Notification(data);
    if (i % 2 == 1) e.messageId.clear();
    Queue((std::string("E") + data + ".ipn").c_str(), e);
  }
  std::map<std::string, int> arrived;
  auto drain = [&](int seconds) {
    for (std::string line = phone_.ReadLine(seconds); !line.empty(); line = phone_.ReadLine(seconds)) ++arrived[line];
  };
  // Entries only: a rewrite's draft a kill left behind has a name no pass
  // takes, and the next run's pass removes it.
  auto drafts = [] {
    size_t n = 0;
    for (const std::string& name : QueueFiles(GetIPNotifyDirectory())) n += name.find(".~wr") != std::string::npos;
    return n;
  };
  auto entries = [] {
    std::vector<std::string> out;
    for (const std::string& name : QueueFiles(GetIPNotifyDirectory()))
      if (name.size() > 4 && name.compare(name.size() - 4, 4, ".ipn") == 0) out.push_back(name);
    return out;
  };
  auto everyEntryWhole = [&] {
    for (const std::string& name : entries())
      ASSERT_TRUE(ParseIPNotifyFile(ReadFileText(GetIPNotifyDirectory() + name)).has_value()) << name;
  };
  for (int kill = 1; kill <= 3; ++kill) {
    const pid_t child = StartChild("IPNotifyQueueCrashChild.SendEachOnce");
    ASSERT_GT(child, 0);
    const size_t target = static_cast<size_t>(kEntries) * kill / 4;
    for (std::string line; arrived.size() < target && !(line = phone_.ReadLine(30)).empty();) ++arrived[line];
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    drain(1);
    everyEntryWhole();
  }
  const pid_t last = StartChild("IPNotifyQueueCrashChild.SendEachOnce");
  ASSERT_GT(last, 0);
  int status = 0;
  ::waitpid(last, &status, 0);
  drain(1);
  EXPECT_EQ(arrived.size(), static_cast<size_t>(kEntries));
  int duplicates = 0;
  for (const auto& [line, times] : arrived) duplicates += times - 1;
  EXPECT_LE(duplicates, 3);
  everyEntryWhole();
  EXPECT_EQ(drafts(), 0u);
  // The reports are gone; every notification is still there, sent once and saying so.
  const std::vector<std::string> left = entries();
  EXPECT_EQ(left.size(), static_cast<size_t>(kEntries / 2));
  for (const std::string& name : left) {
    const std::optional<IPNotifyEntry> e = ParseIPNotifyFile(ReadFileText(GetIPNotifyDirectory() + name));
    ASSERT_TRUE(e.has_value());
    EXPECT_FALSE(e->messageId.empty()) << name;
    EXPECT_EQ(e->retryCount, 1u) << name;
    EXPECT_FALSE(e->firstAttemptTime.empty()) << name;
  }
}

}  // namespace crash

}  // namespace
