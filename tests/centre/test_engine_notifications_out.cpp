// The delivery engine's notifications leaving the centre: binary messages
// from "MMSQ__" through the built gateway to node-smpp (one message up to
// 266 hexadecimal digits, two segments above, with their user data headers,
// rejoined and read by tshark as the push the status file keeps), and the
// IP notification as one datagram from 9200 to a phone stand-in on 2948.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <map>
#include <string>
#include <vector>

#include "centre/core/centre_settings.h"
#include "centre/core/delivery_engine.h"
#include "centre/core/outbound_routing.h"
#include "centre/core/push_queues.h"
#include "codec/hex.h"
#include "outside/dorvane/dorvane.h"
#include "shared/frame/system_time.h"
#include "shared/queue/push_queue_entry.h"
#include "shared/queue/queue_directory.h"
#include "shared/queue/queue_names.h"
#include "shared/settings/pavo_settings.h"
#include "shared/settings/tarsk_settings.h"
#include "tests/gateway/link_process_util.h"
#include "tests/shared/http_peers/peer_process.h"
#include "tests/shared/queue_test_util.h"
#include "tests/test_support/mms_pdu_bytes.h"
#include "tests/test_support/mms_tshark.h"
#include "tests/test_support/peers.h"

namespace {

using mms_bytes::Bytes;
using mms_bytes::Text;
using mms_bytes::operator+;

constexpr const char* kSMSSender = "4420";

// An m-send-req with a subject and one text part.
Bytes SendReq() {
  return Bytes{0x8C, 0x80, 0x98} + Text("T1") + Bytes{0x8D, 0x92, 0x89, 0x01, 0x81, 0x96} + Text("Hi") +
         Bytes{0x84, 0xB3, 0x01, 0x01, 0x05, 0x83} + mms_bytes::Octets("hello");
}

std::string FirstFile(const std::string& folder) {
  for (const auto& e : std::filesystem::directory_iterator(folder))
    if (e.is_regular_file()) return e.path().filename().string();
  return {};
}

class EngineNotificationsOut : public linktest::GatewayProcessTest {
 protected:
  void SetUp() override {
    NewDataFolder("engine-out");
    ::setenv("TARSK_DATA", dir_.c_str(), 1);
    DorvaneResetForTests();
    ResetUniqueIDForTests();
    ForgetTarskStartSettings();
    PavoIniWriteProfileString("PAVO", "WebPort", "80");
    PavoIniWriteProfileString("PAVO", "Nokia3510Compatible", "No");  // the content type as one octet
  }
  void TearDown() override { RemoveDataFolder(); }
  void Reload() {
    DorvaneResetForTests();
    ResetOutboundRoutingForTests();
    CentreSettings& s = CentreStartSettings();
    LoadCentreSettings(s);
    const CentrePorts ports = ChooseCentrePorts(pavo::WebPort(), pavo::WebPortSSL(), false);
    s.webPort = ports.web;
    s.sslPort = ports.ssl;
  }
  // Delivers the message to one phone with HostName host; the push the status file keeps for it
  // (a notification sent as binary messages).
  std::string Deliver(const std::string& host, const std::string& phone, uint32_t number) {
    PavoIniWriteProfileString("PAVO", "HostName", host.c_str());
    Reload();
    char path[32];
    std::snprintf(path, sizeof path, "20240101/12/%08X", number);
    std::vector<std::string> recipients = {phone + "/TYPE=PLMN"};
    const Bytes pdu = SendReq();
    std::string error;
    EXPECT_EQ(DeliverMMSMessage(recipients, 1, "+4930111", "+4930111", "Ann", "127.0.0.1", "MMS user +4930111",
                                number, path, "orig", 0, 0, pdu.data(), pdu.size(), {}, &error, kSMSSender, ""),
              1)
        << error;
    return IniGetString((GetPavoDataDirectory() + path + ".INI").c_str(), "NotifyPDU", phone.c_str());
  }
  // The push as tshark reads it from a datagram to 2948: an m-notification-ind's
  // Content-Location, empty when it is not one.
  std::string NotificationLink(const std::string& hex) {
    const auto packets = mms_tshark::DecodeDatagrams({OctetsFromHex(hex)}, dir_);
    if (packets.size() != 1) return "(" + std::to_string(packets.size()) + " packets)";
    const mms_tshark::Field* type = mms_tshark::Find(packets[0], "mmse.message_type");
    const mms_tshark::Field* link = mms_tshark::Find(packets[0], "mmse.content_location");
    if (type == nullptr || type->showname.find("m-notification-ind") == std::string::npos || link == nullptr) return {};
    return link->show;
  }
};

TEST_F(EngineNotificationsOut, BinaryNotificationsReachTheSMSCWithTheirHeaders) {
  TARSK_NEED_PEERS(::peers::kNode, ::peers::kNodeSmpp, TARSK_TSHARK_PEERS);
  // A probe gives the push's length for a one-letter host; the host then makes it 266 and 268 digits.
  const size_t probe = Deliver("h", "+447700900100", 1).size();
  ASSERT_GT(probe, 0u);
  ASSERT_LT(probe, 266u);
  std::filesystem::remove_all(dir_ + "Q");
  const std::string host = "h" + std::string((266 - probe) / 2, 'x');
  const std::map<std::string, std::string> pushes = {{"447700900123", Deliver(host, "+447700900123", 2)},
                                                     {"447700900124", Deliver(host + "x", "+447700900124", 3)}};
  ASSERT_EQ(pushes.at("447700900123").size(), 266u);
  ASSERT_EQ(pushes.at("447700900124").size(), 268u);

  linktest::NodeSmsc smsc;
  ASSERT_TRUE(smsc.Start({}, dir_ + "smsc.txt"));
  StartWithSMPPLink(smsc.port());
  ASSERT_TRUE(linktest::WaitUntil([&] { return smsc.Lines("submit").size() >= 3; }, 30000))
      << linktest::ReadFile(dir_ + "out.txt");
  std::map<std::string, std::vector<std::string>> headers;
  std::map<std::string, std::string> joined;
  for (const std::string& line : smsc.Lines("submit")) {
    const std::string dest = linktest::JsonField(line, "dest");
    SCOPED_TRACE(line);
    EXPECT_EQ(linktest::JsonField(line, "src"), kSMSSender);
    EXPECT_EQ(linktest::JsonField(line, "esm"), "64");
    EXPECT_EQ(linktest::JsonField(line, "dcs"), "245");  // BinaryDCS
    const std::string raw = linktest::JsonField(line, "raw");
    const size_t udh = 2 * (std::stoul(raw.substr(0, 2), nullptr, 16) + 1);
    std::string header = raw.substr(0, udh);
    if (header.size() == 24) header.replace(18, 2, "rr");  // the reference is the centre's own
    headers[dest].push_back(header);
    joined[dest] += raw.substr(udh);
  }
  smsc.Stop();
  EXPECT_EQ(headers["447700900123"], std::vector<std::string>{"0605040b8423f0"});
  EXPECT_EQ(headers["447700900124"], (std::vector<std::string>{"0b05040b8423f00003rr0201", "0b05040b8423f00003rr0202"}));
  for (const auto& [dest, push] : pushes) {
    SCOPED_TRACE(dest);
    EXPECT_EQ(OctetsFromHex(joined[dest]), OctetsFromHex(push));
    const std::string link = NotificationLink(joined[dest]);
    EXPECT_EQ(link.rfind("http://" + host, 0), 0u) << link;
    EXPECT_NE(link.find("?id=%2b" + dest), std::string::npos) << link;
  }
}

TEST_F(EngineNotificationsOut, TheIPNotificationIsOneDatagramTsharkReads) {
  TARSK_NEED_PEERS(TARSK_TSHARK_PEERS);
  http_test::Peer phone({"python3", http_test::SourcePath("tests/centre/udp_sink.py")});
  ASSERT_EQ(phone.ReadLine(), "ready");
  PavoIniWriteProfileString("IPNotify", "+447700900123", "127.0.0.1");
  (void)Deliver("mms.example", "+447700900123", 4);
  const std::string entry = ReadFileText(GetIPNotifyDirectory() + FirstFile(GetIPNotifyDirectory()));
  const std::optional<IPNotifyEntry> queued = ParseIPNotifyFile(entry);
  ASSERT_TRUE(queued.has_value()) << entry;
  const std::string push = queued->pushData;
  ProcessIPNotifyQueueOnce();
  const std::string line = phone.ReadLine(5);
  ASSERT_EQ(line.substr(0, 5), "9200 ");
  EXPECT_EQ(OctetsFromHex(line.substr(5)), OctetsFromHex(push));
  EXPECT_EQ(NotificationLink(line.substr(5)), "http://mms.example/20240101/12/00000004.MMS?id=%2b447700900123");
}

}  // namespace
