// The built gateway as a push proxy for a push initiator written apart from
// us (the test_ppg tool of the kannel-extras package): its service
// indication and loading reach node-smpp's SMSC as binary short messages to
// the WAP push port, whose user data dissects in tshark as the same push; a
// push to an IPv4 address arrives as one datagram from port 9200; test_ppg
// takes every answer as a push-response.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "codec/hex.h"
#include "tests/gateway/link_process_util.h"
#include "tests/test_support/mms_tshark.h"
#include "tests/gateway/wap_push_request_util.h"
#include "tests/test_support/run_command.h"
#include "tests/test_support/peers.h"

namespace {

using namespace linktest;

const std::string kKannelTests = "/usr/lib/kannel/test/";

class PushProxyProcess : public GatewayProcessTest {
 protected:
  void SetUp() override {
    if (Env("TARSK_BIN").empty()) GTEST_SKIP() << "needs TARSK_BIN";
    TARSK_NEED_PEERS(peers::kNode, peers::kNodeSmpp, peers::kTestPpg, TARSK_TSHARK_PEERS);
    NewDataFolder("push-proxy");
  }
  void TearDown() override {
    gateway_.reset();
    smsc_.reset();
    RemoveDataFolder();
  }
  void Start() {
    smsc_ = std::make_unique<NodeSmsc>();
    ASSERT_TRUE(smsc_->Start({}, dir_ + "node.txt"));
    web_ = FreePort();
    const std::string link = "SMPP - 127.0.0.1:" + std::to_string(smsc_->port());
    std::ofstream(dir_ + "TARSK.INI", std::ios::trunc)
        << "[TARSK]\r\nDebug=Yes\r\nWebPort=" << web_ << "\r\nModem1=" << link << "\r\n[" << link << "]\r\n";
    StartGateway();
    ASSERT_TRUE(WaitUntil([&] { return CanConnect(web_); }, 30000)) << ReadFile(dir_ + "out.txt");
  }
  // test_ppg's log of one push: content kind (si, sl), content and PAP files.
  std::string Push(const std::string& kind, const std::string& content, const std::string& pap) {
    return RunCommand("cd " + dir_ + " && timeout 60 " + kKannelTests + "test_ppg -v 1 -c " + kind + " http://127.0.0.1:" +
                      std::to_string(web_) + "/PAP " + content + " " + pap + " 2>&1");
  }
  std::vector<std::string> Submitted(const std::string& dest) {
    std::vector<std::string> found;
    WaitUntil([&] {
      found.clear();
      for (const std::string& line : smsc_->Lines("submit"))
        if (JsonField(line, "dest").find(dest) != std::string::npos) found.push_back(line);
      return !found.empty();
    }, 30000);
    return found;
  }

  std::unique_ptr<NodeSmsc> smsc_;
  int web_ = 0;
};

// What the push initiator's log says of its one request.
void ExpectAccepted(const std::string& log) {
  EXPECT_NE(log.find("1 succeeded, 0 failed"), std::string::npos) << log;
}

std::vector<std::string> Shown(const mms_tshark::Packet& packet, const std::string& name) {
  std::vector<std::string> out;
  for (const mms_tshark::Field& f : packet) {
    if (f.name == name) out.push_back(f.show);
  }
  return out;
}

TEST_F(PushProxyProcess, IndicationAndLoadingReachTheSMSC) {
  Start();
  const std::string pap = kKannelTests + "smstestppg.txt";
  ExpectAccepted(Push("si", kKannelTests + "si.txt", pap));
  std::vector<std::string> si = Submitted("358408201681");
  ASSERT_EQ(si.size(), 1u) << ReadFile(dir_ + "out.txt");
  ExpectAccepted(Push("sl", kKannelTests + "sl.txt", pap));
  std::vector<std::string> both;
  ASSERT_TRUE(WaitUntil([&] { return (both = Submitted("358408201681")).size() >= 2; }, 30000));

  std::vector<std::vector<uint8_t>> pdus;
  for (const std::string& line : both) {
    // node-smpp gives the header's elements without its length octet: the WAP push ports.
    EXPECT_EQ(JsonField(line, "udh"), "05040b8423f0");
    EXPECT_EQ(JsonField(line, "dcs"), "245");  // 0xF5
    pdus.push_back(OctetsFromHex(JsonField(line, "text")));
  }
  test_support::TempFolder folder("push-proxy-tshark");
  const auto packets = mms_tshark::DecodeDatagrams(pdus, folder.path());
  ASSERT_EQ(packets.size(), 2u);
  std::vector<std::string> types, tags;
  for (const auto& p : packets) {
    for (const std::string& t : Shown(p, "wsp.header.content_type")) types.push_back(t);
    for (const std::string& t : Shown(p, "wbxml.known_tag")) tags.push_back(t);
  }
  std::sort(types.begin(), types.end());
  EXPECT_EQ(types, (std::vector<std::string>{"application/vnd.wap.sic", "application/vnd.wap.slc"}));
  std::sort(tags.begin(), tags.end());
  EXPECT_EQ(tags, (std::vector<std::string>{"indication", "si", "sl"}));
}

TEST_F(PushProxyProcess, AnIPv4AddressGetsOneDatagram) {
  wap_push_test::PushReceiver receiver;
  ASSERT_TRUE(receiver.ok());
  Start();
  // The document names a public address: the push goes to loopback instead.
  std::string pap = ReadFile(kKannelTests + "iptestppg.txt");
  const size_t at = pap.find("213.243.140.102");
  ASSERT_NE(at, std::string::npos);
  pap.replace(at, 15, "127.0.0.1");
  std::ofstream(dir_ + "iptestppg.txt", std::ios::binary) << pap;
  ExpectAccepted(Push("si", kKannelTests + "si.txt", dir_ + "iptestppg.txt"));
  uint16_t port = 0;
  const std::vector<uint8_t> pdu = receiver.Next(&port);
  ASSERT_FALSE(pdu.empty());
  EXPECT_EQ(port, 9200);
  test_support::TempFolder folder("push-proxy-udp");
  const auto packets = mms_tshark::DecodeDatagrams({pdu}, folder.path());
  ASSERT_EQ(packets.size(), 1u);
  EXPECT_EQ(Shown(packets[0], "wbxml.known_tag"), (std::vector<std::string>{"si", "indication"}));
  EXPECT_TRUE(smsc_->Lines("submit").empty());
}

// Hand-written requests from curl, one per refusal: each answer parses as
// XML in Python's ElementTree with code 2000 and the refusal's text.
TEST_F(PushProxyProcess, CurlGetsABadmessageResponseForEveryRefusal) {
  Start();
  const std::string control = "<pap><push-message push-id=\"c1\"><address address-value=\"+1\"/></push-message></pap>";
  const std::string related = "-H 'Content-Type: multipart/related; boundary=xyz'";
  struct Case {
    std::string options;
    std::string body;  // posted when not empty
    const char* desc;
  } cases[] = {
      {"", "", "Unsupported or invalid Push Access Protocol (PAP) request - missing content type"},
      {"-H 'Content-Type:'", "x", "Unsupported or invalid Push Access Protocol (PAP) request - missing content type"},
      {"", "x=1", "Unsupported or invalid Push Access Protocol (PAP) request - request is not multipart"},
      {"-H 'Content-Type: multipart/related; type=application/xml'", "x", "Multipart MIME boundary invalid or missing"},
      {related, "--abc\r\n\r\n" + control, "Invalid MIME boundary"},
      {related, "--xyz\r\n\r\n" + control, "Closing MIME boundary not found"},
      {related, "--xyz\r\n\r\n" + control + "\r\n--XYZ", "Push MIME content part not found"},
      {related, "--xyz\r\n\r\n" + control + "\r\n--xyz\r\nContent-Type: text/plain\r\n\r\nhi\r\n",
       "Closing MIME boundary for push content part not found"},
      {related, "--xyz\r\n\r\n<pap/>\r\n--xyz\r\nContent-Type: text/plain\r\n\r\nhi\r\n--xyz--\r\n",
       "No valid push recipients"},
      {related, "--xyz\r\n\r\n" + control + "\r\n--xyz\r\nPush-flag: 1\r\n\r\nhi\r\n--xyz--\r\n",
       "Invalid push content"},
  };
  const std::string parse =
      "python3 -c 'import sys, xml.etree.ElementTree as E; d = sys.stdin.read(); "
      "b = E.fromstring(d[d.index(\"\\r\\n\\r\\n\") + 4:]).find(\"badmessage-response\"); "
      "print(d.split(\"\\r\\n\")[0]); print(b.get(\"code\")); print(b.get(\"desc\"))'";
  for (const Case& c : cases) {
    std::ofstream(dir_ + "body", std::ios::binary | std::ios::trunc) << c.body;
    const std::string post = c.body.empty() ? "" : " --data-binary @" + dir_ + "body";
    const std::string out = RunCommand("timeout 60 curl -s -i " + c.options + post + " 'http://127.0.0.1:" +
                                       std::to_string(web_) + "/PAP' | " + parse + " 2>&1");
    EXPECT_EQ(out, "HTTP/1.0 200 OK\n2000\n" + std::string(c.desc) + "\n") << c.body;
  }
  EXPECT_TRUE(smsc_->Lines("submit").empty());
}

}  // namespace
