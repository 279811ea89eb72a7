// Tests of the WSP path of the inbound MMS fetch through a real WAP gateway:
// Kannel's bearerbox and wapbox on loopback in front of the Python content
// server. Orbell's client fetches small and large messages over
// connectionless (9200) and connection-oriented WSP (9201) and posts through
// the gateway; the retrieval pass fetches, unpacks, deletes the notification
// and confirms it with an m-notifyresp-ind that the WAP gateway forwards to
// MMSURL, decoded by tshark. The same through a plain HTTP proxy.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../shared/http_peers/peer_process.h"
#include "../shared/queue_test_util.h"
#include "gateway/wap/mms_retrieval.h"
#include "tests/test_support/mms_test_pdus.h"
#include "tests/test_support/mms_tshark.h"
#include "shared/frame/orbell_binding.h"
#include "shared/frame/trace_log.h"
#include "shared/queue/queue_directory.h"
#include "tests/test_support/loopback.h"
#include "tests/test_support/peers.h"

namespace fs = std::filesystem;

namespace {

using namespace mms_test;

// Both Kannel daemons must exist at these paths. If either is missing, Peers never sets ready and
// every WspTest fails in SetUp.
bool KannelInstalled() { return fs::exists("/usr/sbin/bearerbox") && fs::exists("/usr/sbin/wapbox"); }

// The suite's peers: the content server and the WAP gateway.
struct Peers {
  // One temporary folder is shared by the content server (it gets the folder as its argument), the
  // Kannel config and logs, and the tests. The tests write the messages to fetch into it and read
  // the posted .bin files back from it.
  test_support::TempFolder files{"mms-wsp"};
  std::unique_ptr<http_test::Peer> content, bearerbox, wapbox;
  std::string port;
  bool ready = false;

  Peers() {
    content = std::make_unique<http_test::Peer>(std::vector<std::string>{
        "python3", http_test::SourcePath("tests/gateway/mms_content_server.py"), files.path()});
    // The content server prints its port as its first line. An empty line means it did not start;
    // then Kannel is not launched at all and ready stays false.
    port = content->ReadLine();
    if (port.empty() || !KannelInstalled()) return;
    const std::string conf = files.path() + "kannel.conf";
    // The bearerbox listens for the wapbox on one free loopback port, and the admin port takes
    // another. The WSP ports the tests use are not configured here.
    const int wapboxPort = test_support::FreePort();
    std::ofstream(conf) << "group = core\nadmin-port = " << test_support::FreePort()
                        << "\nadmin-password = secret\nwapbox-port = " << wapboxPort
                        << "\nwdp-interface-name = \"127.0.0.1\"\nlog-file = \"" << files.path()
                        << "bearerbox.log\"\nlog-level = 1\nbox-allow-ip = \"127.0.0.1\"\n\n"
                        << "group = wapbox\nbearerbox-host = 127.0.0.1\nlog-file = \"" << files.path()
                        << "wapbox.log\"\nlog-level = 1\nsyslog-level = none\n";
    bearerbox = std::make_unique<http_test::Peer>(std::vector<std::string>{"/usr/sbin/bearerbox", conf});
    // The wapbox gives up when the bearerbox is not listening yet.
    if (!http_test::WaitForPort(wapboxPort)) return;
    wapbox = std::make_unique<http_test::Peer>(std::vector<std::string>{"/usr/sbin/wapbox", conf});
    // ready means only that both processes were started. SetUp still probes until the gateway
    // actually answers a WSP request.
    ready = true;
  }
  std::string Url(const std::string& path) const { return "http://127.0.0.1:" + port + "/" + path; }
};

// Created once per suite and shared by every WspTest case, so the daemons are not restarted for
// each test. It is null outside the suite.
Peers* gPeers = nullptr;

class WspTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { gPeers = new Peers; }
  static void TearDownTestSuite() {
    delete gPeers;
    gPeers = nullptr;
  }
  void SetUp() override {
    TARSK_NEED_PEERS(peers::kBearerbox, peers::kWapbox);
    ASSERT_TRUE(gPeers->ready) << "the content server or Kannel did not start";
    http_test::UseProgramFolder();
    SetDebugLogName("SMSDEBUG", data_.path());
    g_Trace.debug = true;
    InitStatisticsCounters();
    // Requests get 20 seconds by default; WaitForGateway lowers this to 2 only while it probes.
    data_.Ini("Orbell", "WSPTimeout", "20");
    orbell_ = OrbellEntryPoints();
    ASSERT_NE(orbell_, nullptr);
    // Each test calls this, but the static flag inside WaitForGateway makes only the first
    // successful probe cost time.
    ASSERT_TRUE(WaitForGateway());
  }
  void TearDown() override {
    CloseDebugLog();
    g_Trace.debug = false;
    CloseStatisticsCounters();
  }

  // One request through a session of its own; the response text or "".
  std::string Request(const std::string& gateway, const std::string& request) {
    // A gateway written with an http: prefix is a plain HTTP proxy reached over TCP. Any other
    // address means WSP over UDP.
    const bool tcp = gateway.starts_with("http:");
    UniqueFd s(::socket(AF_INET, tcp ? SOCK_STREAM : SOCK_DGRAM, 0));
    // The socket is bound to the wildcard address and port 0, so the kernel picks the local port
    // before the client uses it.
    sockaddr_in any{};
    any.sin_family = AF_INET;
    if (::bind(s.get(), reinterpret_cast<sockaddr*>(&any), sizeof any) != 0) return {};
    // The client keeps its session state in this caller-owned buffer. It must live across connect,
    // request and disconnect.
    alignas(8) unsigned char session[kOrbellSessionSize];
    if (!orbell_->WSPConnect(s.get(), gateway.c_str(), "User-Agent: tarsk-test\r\n", session, "")) return {};
    char* response = nullptr;
    uint32_t length = 0;
    (void)orbell_->WSPRequest(s.get(), gateway.c_str(), session, request.data(), static_cast<uint32_t>(request.size()),
                              &response, &length, "");
    std::string text = response ? std::string(response, length) : std::string();
    std::free(response);
    // Disconnect runs whatever the request gave, so each call leaves no session open at the
    // gateway.
    orbell_->WSPDisconnect(s.get(), gateway.c_str(), session, "");
    return text;
  }
  bool WaitForGateway() {
    // The flag is static, so once the gateway answered, later tests skip probing. A failure is not
    // remembered, and the next test probes again.
    static bool up = false;
    WriteFileText(gPeers->files.path() + "probe", "x");
    // At most 40 probes with a 2-second time-out each. A 200 for the probe file over
    // connectionless WSP shows that bearerbox, wapbox and the content server all work end to end.
    for (int i = 0; i < 40 && !up; ++i) {
      data_.Ini("Orbell", "WSPTimeout", "2");
      up = Request("127.0.0.1:9200", "GET " + gPeers->Url("text/probe") + " HTTP/1.1\r\nAccept: */*\r\n\r\n")
               .starts_with("HTTP/1.1 200");
      // The normal time-out is restored after each probe so that later requests are not cut short.
      data_.Ini("Orbell", "WSPTimeout", "20");
    }
    return up;
  }
  // Returns everything after the first blank line, or "" if the head never ends. For example,
  // "HTTP/1.1 200 OK\r\n\r\nabc" gives "abc".
  static std::string Body(const std::string& text) {
    const size_t at = text.find("\r\n\r\n");
    return at == std::string::npos ? std::string() : text.substr(at + 4);
  }
  // The tests read each POST the gateway forwards as a .bin file in the shared folder. Comparing
  // counts before and after finds the new one.
  std::vector<std::string> Posts() { return FilesIn(gPeers->files.path(), ".bin"); }

  QueueDataFolder data_;
  const OrbellApi* orbell_ = nullptr;
};

TEST_F(WspTest, MessagesOfEverySizeComeThroughBothModes) {
  // The last case names the gateway without a port, so it takes the client's WSP path without a
  // port given.
  struct Case {
    const char* gateway;
    size_t size;
  } cases[] = {{"127.0.0.1:9200", 300},
               {"127.0.0.1:9200", 40000},
               {"127.0.0.1:9201", 300},
               {"127.0.0.1:9201", 40000},
               {"127.0.0.1", 12000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.gateway) + " " + std::to_string(c.size));
    const Bytes message = RetrieveConf("M1", "+49", "", c.size);
    // Each message file is named after its size, so no case can read another case's message.
    const std::string name = "m" + std::to_string(c.size);
    WriteFileText(gPeers->files.path() + name, std::string(message.begin(), message.end()));
    const std::string text = Request(c.gateway, "GET " + gPeers->Url("mms/" + name) +
                                                    " HTTP/1.1\r\nAccept: application/vnd.wap.mms-message\r\n\r\n");
    ASSERT_TRUE(text.starts_with("HTTP/1.1 200")) << text.substr(0, 200);
    EXPECT_NE(text.find("Content-Type: application/vnd.wap.mms-message\r\n"), std::string::npos);
    // The body must match octet for octet, so the gateway path may neither alter nor truncate
    // binary content of any of these sizes.
    EXPECT_EQ(Body(text), std::string(message.begin(), message.end()));
  }
  // An error status comes back as such.
  EXPECT_TRUE(
      Request("127.0.0.1:9201", "GET " + gPeers->Url("status/404") + " HTTP/1.1\r\n\r\n").starts_with("HTTP/1.1 404"));
}

TEST_F(WspTest, RetrievalThroughTheWapGatewayUnpacksDeletesAndConfirms) {
  // The link name selects the ini section holding MMSURL and WAPGatewayIP, and it also selects the
  // link's own inbound queue directory.
  const std::string link = "SMPP - W";
  data_.Ini(link.c_str(), "MMSURL", ("http://127.0.0.1:" + gPeers->port + "/notify").c_str());
  data_.PavoIni("PAVO", "HeaderUserAgent", "tarsk-test");
  int n = 0;
  for (const char* gateway : {"127.0.0.1:9200", "127.0.0.1:9201", "http://127.0.0.1:"}) {
    SCOPED_TRACE(gateway);
    std::string gw = gateway;
    // The third gateway is the content server itself acting as a plain HTTP proxy.
    if (gw.ends_with(":")) gw += gPeers->port;  // the content server is a plain proxy too
    data_.Ini(link.c_str(), "WAPGatewayIP", gw.c_str());
    // The size is 20000, 20001 and 20002 over the three passes, because n is only incremented on
    // the next line.
    const Bytes message = RetrieveConf("M1", "+49", "", 20000 + static_cast<size_t>(n));
    const std::string name = "r" + std::to_string(++n);
    WriteFileText(gPeers->files.path() + name, std::string(message.begin(), message.end()));
    const std::string url = gPeers->Url("mms/" + name);
    // Queue files are eight digits plus .Q, for example 00000001.Q. Prefixing "0000000" keeps
    // eight digits only while n stays below 10.
    const std::string file = GetMMSINQDirectory(link) + "0000000" + std::to_string(n) + ".Q";
    WriteFileText(file, FormatNotificationFile("+4930111", link, Notification(url, "wsp-tx"), url));
    const size_t postsBefore = Posts().size();
    // The one notification is processed, its queue file removed, and one more .hdr file appears.
    // The inbound MMS directory keeps the earlier passes' files, hence the comparison with n.
    EXPECT_EQ(ProcessInboundMMSQueueOnce(link), 1u);
    EXPECT_FALSE(fs::exists(file));
    EXPECT_EQ(FilesIn(GetMMSInDirectory(), ".hdr").size(), static_cast<size_t>(n));
    // The WAP gateway posts the confirmation on to MMSURL.
    for (int i = 0; i < 100 && Posts().size() == postsBefore; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const auto posts = Posts();
    ASSERT_EQ(posts.size(), postsBefore + 1);
    const std::string post = ReadFileText(posts.back());
    // Through a proxy the request line holds the whole URL.
    const std::string line = post.substr(0, post.find("\r\n"));
    // Only the path end is checked, so both an origin-form and an absolute-form request line pass.
    EXPECT_TRUE(line.starts_with("POST ") && line.find("/notify HTTP/1.") != std::string::npos) << line;
    const std::string body = Body(post);
    // The forwarded body must equal, octet for octet, the confirmation built from the same
    // notification with status Retrieved.
    const Bytes expected = BuildNotifyRespInd(Notification(url, "wsp-tx"), kMMSStatusRetrieved);
    EXPECT_EQ(body, std::string(expected.begin(), expected.end()));
    // The tshark check runs only when its peers are enabled. It decodes the posted body
    // independently of the test's own PDU builder.
    if (peers::Use({TARSK_TSHARK_PEERS})) {
      const auto packets = mms_tshark::Decode({Bytes(body.begin(), body.end())}, gPeers->files.path());
      ASSERT_EQ(packets.size(), 1u);
      ASSERT_NE(mms_tshark::Find(packets[0], "mmse.status"), nullptr);
      EXPECT_EQ(mms_tshark::Find(packets[0], "mmse.status")->showname, "Status: Retrieved (0x81)");
      EXPECT_EQ(mms_tshark::Find(packets[0], "mmse.transaction_id")->show, "wsp-tx");
      EXPECT_EQ(mms_tshark::Find(packets[0], "mmse.mms_version")->show, "1.2");
    }
  }
}

// The content server answers 404. The pass counts nothing processed, the queue file is renamed to
// .BAD, and a Rejected confirmation still goes out through the gateway.
TEST_F(WspTest, RefusedFetchIsGivenUpAndReportedRejectedThroughTheGateway) {
  const std::string link = "SMPP - R";
  // Unlike the retrieval test, this MMSURL has no http: prefix, and the confirmation must still
  // arrive.
  data_.Ini(link.c_str(), "MMSURL", ("127.0.0.1:" + gPeers->port + "/notify").c_str());
  data_.Ini(link.c_str(), "WAPGatewayIP", "127.0.0.1:9201");
  const std::string url = gPeers->Url("status/404");
  const std::string file = GetMMSINQDirectory(link) + "00000001.Q";
  WriteFileText(file, FormatNotificationFile("+4930111", link, Notification(url, "wsp-tx"), url));
  const size_t postsBefore = Posts().size();
  EXPECT_EQ(ProcessInboundMMSQueueOnce(link), 0u);
  EXPECT_TRUE(fs::exists(GetMMSINQDirectory(link) + "00000001.BAD"));
  for (int i = 0; i < 100 && Posts().size() == postsBefore; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_EQ(Posts().size(), postsBefore + 1);
  const std::string body = Body(ReadFileText(Posts().back()));
  const Bytes expected = BuildNotifyRespInd(Notification(url, "wsp-tx"), kMMSStatusRejected);
  EXPECT_EQ(body, std::string(expected.begin(), expected.end()));
}

// One request as a peer receives it: the head, then as many octets as its
// Content-Length says.
std::string ReadRequest(int socket) {
  std::string text;
  char buffer[4096];
  size_t end;
  // Reads until the head is complete. If the peer closes or fails first, whatever arrived is
  // returned as it is.
  while ((end = text.find("\r\n\r\n")) == std::string::npos) {
    const ssize_t n = ::recv(socket, buffer, sizeof buffer, 0);
    if (n <= 0) return text;
    text.append(buffer, static_cast<size_t>(n));
  }
  std::string head = text.substr(0, end);
  // Only a lower-cased copy of the head is searched, so the header is found whatever its case (the
  // client writes Content-length). Its length equals the original's, so offsets into text stay
  // valid.
  for (char& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const size_t at = head.find("\r\ncontent-length: ");
  // at points at the CR before the header, so at + 18 skips the 18 characters of
  // "\r\ncontent-length: " to reach the digits, and stoul stops at the next CR. Without the header
  // the body length is 0.
  const size_t length = at == std::string::npos ? 0 : std::stoul(text.substr(at + 18));
  // For example, a head ending at 120 with Content-Length 40 needs 120 + 4 + 40 = 164 octets. A
  // close before that returns what arrived.
  while (text.size() < end + 4 + length) {
    const ssize_t n = ::recv(socket, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  return text;
}

// The fetch and the confirmation exactly as they are handed to the WAP
// gateway: a plain proxy in its place receives the texts as they are.
TEST(WspRequestTexts, FetchAndConfirmationGoOutByteForByte) {
  QueueDataFolder data;
  http_test::UseProgramFolder();
  InitStatisticsCounters();
  const std::string link = "SMPP - T";
  int port = 0;
  // ListenLoopback fills in the port it bound, and the link then uses this listener as a plain
  // HTTP proxy.
  UniqueFd listener(test_support::ListenLoopback(port));
  data.Ini(link.c_str(), "WAPGatewayIP", ("http://127.0.0.1:" + std::to_string(port)).c_str());
  data.Ini(link.c_str(), "MMSURL", "http://centre.example:8002/notify");
  data.PavoIni("PAVO", "HeaderUserAgent", "tarsk-test");
  data.PavoIni("PAVO", "HeaderProfile", "http://profile.example/ua.xml");
  const Bytes message = RetrieveConf("M1", "+49", "");
  // The two answers go out in request order: the message for the fetch, then an empty 200 for the
  // confirmation. The proxy accepts a fresh connection for each.
  const std::string answers[] = {
      "HTTP/1.1 200 OK\r\nContent-Type: application/vnd.wap.mms-message\r\nContent-Length: " +
          std::to_string(message.size()) + "\r\nConnection: close\r\n\r\n" + std::string(message.begin(), message.end()),
      "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"};
  std::vector<std::string> received;
  // received is written only by this thread and read only after join, so it needs no lock.
  std::thread proxy([&] {
    for (const std::string& answer : answers) {
      // A 30-second accept limit keeps the test from hanging. On a time-out received holds fewer
      // than two texts, and the size check fails.
      UniqueFd c(test_support::AcceptWithin(listener.get(), 30));
      if (!c) return;
      received.push_back(ReadRequest(c.get()));
      (void)::send(c.get(), answer.data(), answer.size(), MSG_NOSIGNAL);
    }
  });
  const std::string url = "http://content.example/get?id=7";
  WriteFileText(GetMMSINQDirectory(link) + "00000001.Q",
                FormatNotificationFile("+4930111", link, Notification(url, "wsp-tx"), url));
  EXPECT_EQ(ProcessInboundMMSQueueOnce(link), 1u);
  proxy.join();
  CloseStatisticsCounters();

  const Bytes confirmation = BuildNotifyRespInd(Notification(url, "wsp-tx"), kMMSStatusRetrieved);
  // Both requests must carry the User-Agent and x-wap-profile headers taken from the PAVO
  // settings, after Host.
  const std::string optional = "User-Agent: tarsk-test\r\nx-wap-profile: http://profile.example/ua.xml\r\n";
  // Header order and spelling are compared exactly. The GET has no body; the POST sends
  // Content-length and Content-type before Accept, then the confirmation octets.
  const std::string expected[] = {
      "GET http://content.example/get?id=7 HTTP/1.1\r\nAccept: application/vnd.wap.mms-message\r\n"
      "Host: content.example\r\n" + optional + "\r\n",
      "POST http://centre.example:8002/notify HTTP/1.1\r\nContent-length: " + std::to_string(confirmation.size()) +
          "\r\nContent-type: application/vnd.wap.mms-message\r\nAccept: application/vnd.wap.mms-message\r\n"
          "Host: centre.example:8002\r\n" + optional + "\r\n" + std::string(confirmation.begin(), confirmation.end())};
  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(received[0], expected[0]);
  EXPECT_EQ(received[1], expected[1]);
}

}  // namespace
