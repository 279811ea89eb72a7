// Tests of Orbell: its WSP and WTP PDU reader on hand-made, cut and random
// datagrams (under the sanitizers), the reassembly of segmented results, the
// class 2 transaction against a scripted WAP gateway that loses a segment,
// aborts or answers too much, and the dial-up calls with stub commands and
// ppp peer entries in a folder of the test's own. (Kannel's wapbox as the
// WAP gateway: tests/gateway/test_mms_wsp.cpp.)
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "outside/dorvane/dorvane.h"
#include "outside/orbell/wsp_pdu.h"
#include "tests/outside/bound_libraries.h"
#include "tests/test_support/temp_folder.h"

namespace {

using orbell::Bytes;

// Fixture for the Orbell tests. TARSK_DATA points at a temporary folder, and Dorvane is reset on
// both sides so that the settings written by Ini() apply to that folder. TearDown drops
// TARSK_SERIAL_BY_ID, which the modem tests set.
class OrbellTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("TARSK_DATA", data_.path().c_str(), 1);
    DorvaneResetForTests();
    if (const char* bin = std::getenv("TARSK_BIN")) ::setenv("TARSK_PROGRAM_DIR", bin, 1);
    api_ = BoundOrbell();
    ASSERT_NE(api_, nullptr);
  }
  void TearDown() override {
    ::unsetenv("TARSK_SERIAL_BY_ID");
    DorvaneResetForTests();
  }
  void Ini(const char* key, const std::string& value) { SMSIniWriteProfileString("Orbell", key, value.c_str()); }

  test_support::TempFolder data_{"orbell"};
  const OrbellApi* api_ = nullptr;
};

// ---- PDUs -----------------------------------------------------------------------------------

TEST(WspPdu, RequestsAreEncodedAsTheWapGatewayReadsThem) {
  const auto get = orbell::ParseRequestText("GET http://h/x HTTP/1.1\r\nAccept: */*\r\n\r\n");
  ASSERT_TRUE(get);
  EXPECT_EQ(orbell::EncodeMethod(*get), (Bytes{0x40, 10,  'h', 't', 't', 'p', ':', '/', '/', 'h', '/', 'x',
                                               'A',  'c', 'c', 'e', 'p', 't', 0,   '*', '/', '*', 0}));
  const auto post = orbell::ParseRequestText(
      "POST http://h/ HTTP/1.1\r\nContent-length: 2\r\nContent-type: application/vnd.wap.mms-message\r\n\r\nAB");
  ASSERT_TRUE(post);
  EXPECT_EQ(orbell::EncodeMethod(*post),
            (Bytes{0x60, 9, 1, 'h', 't', 't', 'p', ':', '/', '/', 'h', '/', 0xBE, 'A', 'B'}));
  // An empty text, the PUT method and a GET with no URI or version are each refused.
  for (const char* bad : {"", "PUT /x HTTP/1.1\r\n\r\n", "GET\r\n\r\n"})
    EXPECT_FALSE(orbell::ParseRequestText(bad)) << bad;
  // A control octet in a header never reaches the PDU as one.
  const auto evil = orbell::ParseRequestText(
      "GET /x HTTP/1.1\r\nA: b\x01"
      "c\r\n\r\n");
  ASSERT_TRUE(evil);
  const Bytes pdu = orbell::EncodeMethod(*evil);
  EXPECT_EQ(std::count(pdu.begin(), pdu.end(), 0x01), 0);
}

TEST(WspPdu, RepliesBecomeHttpText) {
  // 200, application/vnd.wap.mms-message, Content-Length 3, X-A: b, body.
  const Bytes reply{0x04, 0x20, 0x09, 0xBE, 0x8D, 0x83, 'X', '-', 'A', 0, 'b', 0, 'x', 'y', 'z'};
  const auto r = orbell::DecodeReply(reply);
  ASSERT_TRUE(r);
  EXPECT_EQ(orbell::ReplyText(*r),
            "HTTP/1.1 200 OK\r\nContent-Type: application/vnd.wap.mms-message\r\n"
            "Content-Length: 3\r\nX-A: b\r\n\r\nxyz");
  struct Case {
    const char* name;
    Bytes pdu;
  } bad[] = {
      {"headers past the end", {0x04, 0x20, 0x09, 0xBE}},
      {"type text without its NUL", {0x04, 0x20, 0x02, 't', 'x'}},
      {"unassigned status", {0x04, 0x00, 0x01, 0xBE}},
      {"not a reply", {0x05, 0x20, 0x01, 0xBE}},
      {"header value cut", {0x04, 0x20, 0x03, 0xBE, 'X', 0}},
      {"uintvar too long", {0x04, 0x20, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}},
  };
  for (const auto& c : bad) EXPECT_FALSE(orbell::DecodeReply(c.pdu)) << c.name;
  EXPECT_EQ(orbell::HttpStatusOf(0x44), 404);
  EXPECT_EQ(orbell::HttpStatusOf(0x50), 416);
  EXPECT_EQ(orbell::HttpStatusOf(0x60), 500);
}

TEST(WspPdu, GatewayAddresses) {
  struct Case {
    const char* text;
    // Per these cases, no port means 9201 and connection-oriented, while port 9200 is
    // connectionless. An http scheme in either case marks a proxy, with 8080 as the default port.
    // Port 0, ports above 65535, empty text and spaces are refused.
    bool ok;
    const char* host;
    uint16_t port;
    bool proxy, connectionless;
  } cases[] = {
      {"10.0.0.1", true, "10.0.0.1", 9201, false, false},
      {"10.0.0.1:9200", true, "10.0.0.1", 9200, false, true},
      {"HTTP://proxy:3128/", true, "proxy", 3128, true, false},
      {"http:proxy", true, "proxy", 8080, true, false},
      {"10.0.0.1:0", false, "", 0, false, false},
      {"10.0.0.1:70000", false, "", 0, false, false},
      {"", false, "", 0, false, false},
      {"a b", false, "", 0, false, false},
  };
  for (const auto& c : cases) {
    const auto a = orbell::ParseGatewayAddress(c.text);
    ASSERT_EQ(static_cast<bool>(a), c.ok) << c.text;
    if (!a) continue;
    EXPECT_EQ(a->host, c.host);
    EXPECT_EQ(a->port, c.port);
    EXPECT_EQ(a->httpProxy, c.proxy);
    EXPECT_EQ(a->Connectionless(), c.connectionless);
  }
}

TEST(WspPdu, SegmentsArePutTogetherInOrderWhateverTheirArrival) {
  auto packet = [](uint8_t type, uint8_t psn, bool gtr, bool ttr, const Bytes& data) {
    Bytes d{static_cast<uint8_t>((type << 3) | (gtr ? 4 : 0) | (ttr ? 2 : 0)), 0x80, 0x05};
    if (type == orbell::kWtpSegResult) d.push_back(psn);
    d.insert(d.end(), data.begin(), data.end());
    return d;
  };
  const Bytes p0 = packet(orbell::kWtpResult, 0, false, false, {'a'});
  const Bytes p1 = packet(orbell::kWtpSegResult, 1, false, false, {'b'});
  const Bytes p2 = packet(orbell::kWtpSegResult, 2, true, false, {'c'});
  const Bytes p3 = packet(orbell::kWtpSegResult, 3, false, true, {'d'});
  orbell::Reassembly r(100);
  using Step = orbell::Reassembly::Step;
  // p2 ends a group at psn 2, so psns 0 and 1 are reported missing, in order.
  EXPECT_EQ(r.Add(*orbell::DecodeWtp(p2)), Step::kWaiting);  // group end, 0 and 1 missing
  EXPECT_EQ(r.Missing(), (std::vector<uint8_t>{0, 1}));
  EXPECT_EQ(r.Add(*orbell::DecodeWtp(p0)), Step::kWaiting);
  EXPECT_EQ(r.Add(*orbell::DecodeWtp(p1)), Step::kGroupDone);
  EXPECT_EQ(r.GroupEndPsn(), 2);
  EXPECT_EQ(r.Add(*orbell::DecodeWtp(p1)), Step::kGroupDone);  // a repeat changes nothing
  // p3 carries TTR, so the message is complete and is joined in psn order.
  EXPECT_EQ(r.Add(*orbell::DecodeWtp(p3)), Step::kMessageDone);
  EXPECT_EQ(r.Message(), (Bytes{'a', 'b', 'c', 'd'}));
  orbell::Reassembly small(2);
  EXPECT_EQ(small.Add(*orbell::DecodeWtp(packet(orbell::kWtpResult, 0, false, false, {'a', 'b', 'c'}))),
            Step::kTooLarge);
  EXPECT_EQ(orbell::DecodeWtp(p1)->tid, 5);
  EXPECT_TRUE(orbell::DecodeWtp(p1)->responder);
}

TEST(WspPdu, RandomAndCutDatagramsAreReadSafely) {
  // The fixed seed makes every run see the same 20000 datagrams.
  std::mt19937 random(11);
  const std::vector<Bytes> seeds = {
      {0x04, 0x20, 0x08, 0xBE, 0x8D, 0x83, 'X', '-', 'A', 0, 'b', 0, 'x'},
      {0x04, 0x20, 0x10, 0x1F, 0x05, 0x83, 0x81, 0x83, 0x8A, 0x92, 0x04, 1, 2, 3, 4, 0x7F, 1, 0xA6, 'a', 0},
      {0x32, 0x80, 0x01, 0x02, 0x05, 0x01, 0x02, 0x03},
      {0xB6, 0x80, 0x01, 0x05, 0x9C, 0x05, 0x01, 0x02, 0x03},
      {0x02, 0x83, 0x01, 0x00, 0x00},
  };
  // One Reassembly is shared by all rounds, so state left by earlier garbage packets meets later
  // ones.
  orbell::Reassembly r(1 << 16);
  for (int i = 0; i < 20000; ++i) {
    Bytes d = seeds[random() % seeds.size()];
    // Each seed is cut to a random length and about one byte in six is replaced. Every fourth
    // round is instead up to 39 wholly random bytes.
    d.resize(random() % (d.size() + 1));
    for (auto& b : d)
      if (random() % 6 == 0) b = static_cast<uint8_t>(random());
    if (i % 4 == 0) {
      d.resize(random() % 40);
      for (auto& b : d) b = static_cast<uint8_t>(random());
    }
    // What a reader takes out of a datagram lies inside it.
    if (auto reply = orbell::DecodeReply(d)) {
      EXPECT_LE(reply->body.size(), d.size());
      EXPECT_NE(orbell::ReplyText(*reply).find(reply->body), std::string::npos);
    }
    (void)orbell::DecodeConnectReply(d);
    if (auto p = orbell::DecodeWtp(d)) {
      const uint8_t* end = d.data() + d.size();
      // Packet data is a view into d, so it must lie wholly within d's bytes.
      EXPECT_TRUE(p->data.empty() || (p->data.data() >= d.data() && p->data.data() + p->data.size() <= end));
      if (p->type == orbell::kWtpResult || p->type == orbell::kWtpSegResult) (void)r.Add(*p);
    }
    (void)orbell::ParseRequestText(std::string(d.begin(), d.end()));
    (void)orbell::ParseGatewayAddress(std::string(d.begin(), d.end()));
  }
}

// ---- A scripted WAP gateway ---------------------------------------------------------------

// Answers each class 2 invoke as told; runs until stopped.
class ScriptedGateway {
 public:
  // kLoseOneSegment sends segments 0 and 2 and sends 1 only after a Nack. kAbort answers with an
  // abort. kTooMuch sends 3000 bytes in each of three segments.
  enum class Script { kLoseOneSegment, kAbort, kTooMuch };
  // Port 0 lets the kernel pick a free port, which is read back. The 100 ms receive timeout makes
  // Run recheck stop_, so the destructor's join returns.
  explicit ScriptedGateway(Script script) : script_(script) {
    fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    (void)::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t n = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n);
    port_ = ntohs(a.sin_port);
    timeval tv{0, 100000};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    thread_ = std::thread([this] { Run(); });
  }
  ~ScriptedGateway() {
    // stop_ is set and the thread joined before the socket is closed, so Run never reads a closed
    // descriptor.
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }
  std::string Address() const { return "127.0.0.1:" + std::to_string(port_); }
  int nacks() const { return nacks_; }

 private:
  void Send(const Bytes& d, const sockaddr_in& to) {
    (void)::sendto(fd_, d.data(), d.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
  }
  Bytes Segment(uint16_t tid, uint8_t psn, bool last, const Bytes& data) {
    // Psn 0 is sent as a Result and later psns as SegResult with a psn octet. TTR marks the last
    // segment, and 0x80 sets the responder bit above the tid.
    Bytes d{static_cast<uint8_t>(((psn == 0 ? orbell::kWtpResult : orbell::kWtpSegResult) << 3) | (last ? 2 : 0)),
            static_cast<uint8_t>(0x80 | (tid >> 8)), static_cast<uint8_t>(tid)};
    if (psn) d.push_back(psn);
    d.insert(d.end(), data.begin(), data.end());
    return d;
  }
  void Run() {
    uint8_t buffer[65536];
    while (!stop_) {
      sockaddr_in from{};
      socklen_t n = sizeof from;
      const ssize_t got = ::recvfrom(fd_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &n);
      if (got <= 0) continue;
      const auto p = orbell::DecodeWtp(std::span<const uint8_t>(buffer, static_cast<size_t>(got)));
      if (!p) continue;
      // Any Nack is answered with segment 1 only, which is the lost one in kLoseOneSegment. Each
      // Nack is counted.
      if (p->type == orbell::kWtpNack) {
        ++nacks_;
        Send(Segment(p->tid, 1, false, Bytes(1000, 'b')), from);
        continue;
      }
      // Only first invokes are answered; an invoke with the retransmission flag set is ignored.
      if (p->type != orbell::kWtpInvoke || p->rid) continue;
      if (!p->data.empty() && p->data[0] == kWSPConnectPDU) {
        Send(Segment(p->tid, 0, true, Bytes{kWSPConnectReplyPDU, 0x07, 0x00, 0x00}), from);
        continue;
      }
      if (script_ == Script::kAbort) {
        Send(Bytes{static_cast<uint8_t>(orbell::kWtpAbort << 3), static_cast<uint8_t>(0x80 | (p->tid >> 8)),
                   static_cast<uint8_t>(p->tid), 0x01},
             from);
        continue;
      }
      // A reply of 200 with a body in three segments (the middle one lost
      // once); too much: a body far above the limit.
      const size_t body = script_ == Script::kTooMuch ? 3000 : 1000;
      // The reply PDU has status 0x20 (200), headers one octet long and the MMS content type 0xBE.
      Bytes first{kWSPReplyPDU, 0x20, 0x01, 0xBE};
      first.insert(first.end(), body, 'a');
      Send(Segment(p->tid, 0, false, first), from);
      if (script_ == Script::kTooMuch) Send(Segment(p->tid, 1, false, Bytes(body, 'b')), from);
      Send(Segment(p->tid, 2, true, Bytes(body, 'c')), from);
    }
  }

  Script script_;
  int fd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> nacks_{0};
  std::thread thread_;
};

TEST_F(OrbellTest, ClassTwoTransactionsRecoverALostSegmentAndEndOnAbortOrExcess) {
  Ini("WSPTimeout", "10");
  // The limit is 5000. The lost-segment body is 3 × 1000 and stays under it, while the excess body
  // of 3 × 3000 exceeds it.
  Ini("WSPMaxResponseSize", "5000");
  struct Case {
    ScriptedGateway::Script script;
    bool answered;
  } cases[] = {{ScriptedGateway::Script::kLoseOneSegment, true},
               {ScriptedGateway::Script::kAbort, false},
               {ScriptedGateway::Script::kTooMuch, false}};
  for (const auto& c : cases) {
    ScriptedGateway gateway(c.script);
    const int s = ::socket(AF_INET, SOCK_DGRAM, 0);
    // The session state lives in this caller-owned buffer between WSPConnect, WSPRequest and
    // WSPDisconnect.
    alignas(8) unsigned char session[kOrbellSessionSize];
    const std::string address = gateway.Address();
    ASSERT_TRUE(api_->WSPConnect(s, address.c_str(), "", session, ""));
    const std::string request = "GET http://h/m HTTP/1.1\r\n\r\n";
    char* response = nullptr;
    uint32_t length = 0;
    const int answered = api_->WSPRequest(s, address.c_str(), session, request.data(),
                                          static_cast<uint32_t>(request.size()), &response, &length, "");
    EXPECT_EQ(answered != 0, c.answered);
    EXPECT_EQ(response != nullptr, c.answered);
    if (response) {
      const std::string text(response, length);
      EXPECT_TRUE(text.starts_with("HTTP/1.1 200 OK\r\n")) << text.substr(0, 40);
      EXPECT_TRUE(text.ends_with(std::string(1000, 'a') + std::string(1000, 'b') + std::string(1000, 'c')));
      // One lost segment should cost exactly one Nack.
      EXPECT_EQ(gateway.nacks(), 1);
    }
    // The response is released with std::free on every path; on failure it is null, and freeing
    // null does nothing.
    std::free(response);
    api_->WSPDisconnect(s, address.c_str(), session, "");
    ::close(s);
  }
}

// ---- Dial-up ------------------------------------------------------------------------------

TEST_F(OrbellTest, DialResultsFollowTheDialCommand) {
  Ini("DialTimeout", "20");
  struct Case {
    const char* command;
    const char* entry;
    int expected;
  } cases[] = {
      {"true", "gprs", 0},
      {"sh -c \"exit 19\"", "gprs", 619},
      {"sh -c \"exit 1\"", "gprs", 601},
      {"/nonexistent/dial", "gprs", -1},
      {"true", "../etc/passwd", -1},
      {"true", "..", -1},
  };
  for (const auto& c : cases) {
    Ini("DialCommand", c.command);
    EXPECT_EQ(api_->WSPRasDial(c.entry, "apn", "", "", ""), c.expected) << c.command << " " << c.entry;
  }
  char text[128];
  ASSERT_NE(api_->WSPRasGetErrorString, nullptr);
  api_->WSPRasGetErrorString(619, text, sizeof text);
  EXPECT_STREQ(text, "Dial-up error 619: we could not authenticate ourselves to the peer");
  // With 8 bytes, 7 characters and the NUL fit, so "Dial-up" is kept.
  api_->WSPRasGetErrorString(619, text, 8);  // cut to fit
  EXPECT_STREQ(text, "Dial-up");
  // The login goes to the command; the password never does.
  const std::string out = data_ / "argv";
  // For sh -c, "dial" becomes $0. The file therefore receives only the arguments the library
  // appends: the entry, "user" and the login.
  Ini("DialCommand", "sh -c \"echo \\\"$*\\\" > " + out + "\" dial");
  EXPECT_EQ(api_->WSPRasDial("gprs", "apn", "web", "secret", ""), 0);
  std::ifstream in(out);
  std::string argv;
  std::getline(in, argv);
  EXPECT_EQ(argv, "gprs user web");
  Ini("HangUpCommand", "true");
  EXPECT_EQ(api_->WSPRasHangUp("gprs"), 1);
}

TEST_F(OrbellTest, PeerEntriesGiveTheirNamesUserAndDevice) {
  const std::string peers = data_ / "peers";
  std::filesystem::create_directories(peers);
  std::ofstream(peers + "/gprs") << "# GPRS\n/dev/ttyUSB0\n115200\nuser \"web user\"\npassword web\nnoauth\n";
  std::ofstream(peers + "/other") << "ttyACM1 user x\n";
  Ini("PeersDirectory", peers);
  ::setenv("TARSK_SERIAL_BY_ID", (data_ / "no-modems").c_str(), 1);
  char list[kOrbellEntryListSize];
  // The list holds NUL-ended names and ends with an empty name. "gprs\0" takes 5 bytes, so "other"
  // starts at 5 and the empty end at 11.
  EXPECT_EQ(api_->RasLoadListOrComboBox(list, 1), 2);
  EXPECT_STREQ(list, "gprs");
  EXPECT_STREQ(list + 5, "other");
  EXPECT_STREQ(list + 11, "");
  char user[32], password[32], device[32];
  EXPECT_EQ(api_->RasGetUserAndPassword("gprs", user, sizeof user, password, sizeof password), 1);
  EXPECT_STREQ(user, "web user");
  EXPECT_STREQ(password, "web");
  EXPECT_EQ(api_->RasGetModemName("gprs", device, sizeof device), 1);
  EXPECT_STREQ(device, "/dev/ttyUSB0");
  EXPECT_EQ(api_->RasGetModemName("other", device, sizeof device), 1);
  EXPECT_STREQ(device, "ttyACM1");
  // A name that climbs out of the peers folder is refused, and the device buffer is left empty.
  EXPECT_EQ(api_->RasGetModemName("../gprs", device, sizeof device), 0);
  EXPECT_STREQ(device, "");
}

// The system's named modems are listed as "Modem: <name>" among the peers
// entries, once even when a peers file has that name; the modem's name is
// the entry's device unless its peers file names one.
TEST_F(OrbellTest, NamedModemsAreListedAsModemEntries) {
  const std::string peers = data_ / "peers";
  const std::string byId = data_ / "by-id";
  std::filesystem::create_directories(peers);
  std::filesystem::create_directories(byId);
  // Empty files whose names stand for modems in the by-id folder.
  for (const char* modem : {"usb-Maker_GSM_Modem-if00", "usb-Other-if02"}) std::ofstream(byId + "/" + modem);
  std::ofstream(peers + "/Modem: usb-Other-if02") << "/dev/ttyUSB3\n";
  std::ofstream(peers + "/gprs") << "/dev/ttyUSB0\n";
  Ini("PeersDirectory", peers);
  ::setenv("TARSK_SERIAL_BY_ID", byId.c_str(), 1);
  char list[kOrbellEntryListSize];
  const int count = api_->RasLoadListOrComboBox(list, 1);
  std::vector<std::string> names;
  for (const char* at = list; *at != '\0'; at += std::strlen(at) + 1) names.emplace_back(at);
  EXPECT_EQ(names, (std::vector<std::string>{"Modem: usb-Maker_GSM_Modem-if00", "Modem: usb-Other-if02", "gprs"}));
  // Three, not four, entries: the peers file named after a modem is listed only once.
  EXPECT_EQ(count, 3);
  char device[64];
  EXPECT_EQ(api_->RasGetModemName("Modem: usb-Maker_GSM_Modem-if00", device, sizeof device), 1);
  // With no peers file of its own, the modem entry's device is its by-id name.
  EXPECT_STREQ(device, "usb-Maker_GSM_Modem-if00");
  EXPECT_EQ(api_->RasGetModemName("Modem: usb-Other-if02", device, sizeof device), 1);
  EXPECT_STREQ(device, "/dev/ttyUSB3");
  // "Modem: " with no name after it is refused.
  EXPECT_EQ(api_->RasGetModemName("Modem: ", device, sizeof device), 0);
}

}  // namespace
