// The push proxy queue against Kannel's push proxy gateway: wapbox's PPG
// (trusted, loopback allowed) in front of bearerbox, which delivers over
// SMPP to node-smpp (tests/gateway/smsc_link_peer.js). An m-notification-ind
// queued in OUTPPGQ is accepted (the entry deleted) and reaches node-smpp as
// binary short messages, whose joined user data tshark dissects as the WSP
// push with the same m-notification-ind. A program of its own: the push
// proxy URL is read once a process.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "centre/core/push_queues.h"
#include "codec/hex.h"
#include "shared/queue/queue_directory.h"
#include "tests/shared/http_peers/peer_process.h"
#include "tests/shared/queue_test_util.h"
#include "tests/test_support/mms_tshark.h"
#include "tests/test_support/peers.h"
#include "tests/test_support/temp_folder.h"

namespace {

namespace fs = std::filesystem;

// A JSON field of one sink line (strings and plain numbers only).
std::string JsonField(const std::string& json, const std::string& name) {
  const std::string key = "\"" + name + "\":";
  const size_t at = json.find(key);
  if (at == std::string::npos) return {};
  size_t from = at + key.size();
  if (json[from] == '"') return json.substr(from + 1, json.find('"', from + 1) - from - 1);
  return json.substr(from, json.find_first_of(",}", from) - from);
}

// An m-notification-ind: type, transaction id, version 1.0, class, size, expiry, location.
std::string NotificationHex() {
  std::vector<uint8_t> pdu = {0x8C, 0x82, 0x98, 'T', '1', 0x00, 0x8D, 0x90, 0x8A, 0x80, 0x8E, 0x02, 0x03, 0xE8,
                              0x88, 0x05, 0x81, 0x03, 0x09, 0x3A, 0x80, 0x83};
  for (char c : std::string("http://mmsc.example/20240101/12/0A1B2C3D")) pdu.push_back(static_cast<uint8_t>(c));
  pdu.push_back(0x00);
  return UpperHex(pdu);
}

TEST(PushProxyQueueKannel, APushReachesTheSMSCThroughKannel) {
  TARSK_NEED_PEERS(peers::kBearerbox, peers::kWapbox, peers::kNode, peers::kNodeSmpp, TARSK_TSHARK_PEERS);
  QueueDataFolder data;
  test_support::TempFolder files("pap-kannel");
  if (const char* modules = std::getenv("TARSK_NODE_MODULES")) ::setenv("NODE_PATH", modules, 1);
  http_test::Peer smsc({"node", http_test::SourcePath("tests/gateway/smsc_link_peer.js")});
  const std::string smscPort = JsonField(smsc.ReadLine(), "port");
  ASSERT_FALSE(smscPort.empty());

  const int wapboxPort = test_support::FreePort(), ppgPort = test_support::FreePort();
  const std::string conf = files.path() + "kannel.conf";
  std::ofstream(conf) << "group = core\nadmin-port = " << test_support::FreePort()
                      << "\nadmin-password = secret\nwapbox-port = " << wapboxPort
                      << "\nsmsbox-port = " << test_support::FreePort() << "\nbox-allow-ip = 127.0.0.1\nlog-file = \""
                      << files.path() << "bearerbox.log\"\nlog-level = 1\n\n"
                      << "group = smsc\nsmsc = smpp\nsmsc-id = sink\nhost = 127.0.0.1\nport = " << smscPort
                      << "\ntransceiver-mode = true\nsmsc-username = kannel\nsmsc-password = secret\n"
                      << "system-type = \"\"\n\n"
                      << "group = wapbox\nbearerbox-host = 127.0.0.1\nlog-file = \"" << files.path()
                      << "wapbox.log\"\nlog-level = 1\nsyslog-level = none\n\n"
                      << "group = smsbox\nbearerbox-host = 127.0.0.1\n\n"
                      << "group = ppg\nppg-url = /pap\nppg-port = " << ppgPort
                      << "\nconcurrent-pushes = 16\nusers = 1\ntrusted-pi = true\nppg-allow-ip = 127.0.0.1\n";
  http_test::Peer bearerbox({"/usr/sbin/bearerbox", conf});
  ASSERT_TRUE(http_test::WaitForPort(wapboxPort)) << "bearerbox did not start";
  http_test::Peer wapbox({"/usr/sbin/wapbox", conf});
  ASSERT_TRUE(http_test::WaitForPort(ppgPort)) << "wapbox did not open its push proxy port";
  // The SMPP bind comes first: bearerbox queues meanwhile, but the test waits for the bind line.
  std::string line;
  for (int i = 0; i < 5 && JsonField(line, "event") != "bind"; ++i) line = smsc.ReadLine(10);

  data.PavoIni("WAPPPG", "URL", ("127.0.0.1:" + std::to_string(ppgPort) + "/pap").c_str());
  data.PavoIni("WAPPPG", "PushAddressDomain", "ppg.example");
  const std::string entry = GetPPGQueueDirectory() + "K.req";
  WriteFileText(entry, "[WAPPUSH]\r\nPhoneNumber=+447700900123\r\nContentType=application/vnd.wap.mms-message\r\n"
                       "XWapApplicationId=x-wap-application:mms.ua\r\nData=" + NotificationHex() + "\r\n");
  ProcessPPGQueueOnce();
  EXPECT_FALSE(fs::exists(entry)) << "the push proxy did not accept the push";

  std::vector<mms_tshark::Submit> submits;
  // Every segment of the push: the first within 15 s, the rest until 3 s pass without one.
  for (int i = 0; i < 20; ++i) {
    line = smsc.ReadLine(submits.empty() ? 15 : 3);
    if (line.empty()) break;
    if (JsonField(line, "event") != "submit") continue;
    const std::string dest = JsonField(line, "dest");
    EXPECT_NE(dest.find("7700900123"), std::string::npos) << line;
    mms_tshark::Submit s;
    s.esmClass = static_cast<uint8_t>(std::stoi(JsonField(line, "esm")));
    s.dataCoding = static_cast<uint8_t>(std::stoi(JsonField(line, "dcs")));
    s.shortMessage = OctetsFromHex(JsonField(line, "raw"));
    submits.push_back(std::move(s));
  }
  ASSERT_FALSE(submits.empty()) << "nothing reached the SMSC";
  const auto packets = mms_tshark::DecodeSubmits(submits, files.path());
  bool found = false;
  for (const mms_tshark::Packet& p : packets) {
    const mms_tshark::Field* type = mms_tshark::Find(p, "mmse.message_type");
    if (type == nullptr) continue;
    found = true;
    EXPECT_NE(type->showname.find("m-notification-ind"), std::string::npos) << type->showname;
    const mms_tshark::Field* location = mms_tshark::Find(p, "mmse.content_location");
    ASSERT_NE(location, nullptr);
    EXPECT_EQ(location->show, "http://mmsc.example/20240101/12/0A1B2C3D");
  }
  EXPECT_TRUE(found) << "tshark found no MMS notification in what reached the SMSC";
}

}  // namespace
