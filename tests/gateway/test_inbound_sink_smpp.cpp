// The inbound sink behind the real SMPP library, with node-smpp as the SMSC:
// what the SMSC delivers becomes inbound files, and when none can be written
// the SMSC is answered with a temporary error so that it delivers again.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <thread>

#include "../smpp/corvale_peer_support.h"
#include "gateway/links/smpp_receive_callback.h"
#include "outside/dorvane/dorvane.h"
#include "shared/queue/counter_file.h"
#include "shared/queue/message_log.h"
#include "shared/queue/queue_names.h"
#include "shared/settings/tarsk_settings.h"

namespace fs = std::filesystem;
using namespace corvale_test;

std::string corvale_test::CorvaleTestIni() {
  return "[TARSK]\r\nTrackSMPPReceipts=Yes\r\n[Plain]\r\nCommandTimeout=5\r\n";
}

namespace {

std::string ReadFileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class SinkBehindSMPP : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(Api().SMPPSetReceiveMessageCallback, nullptr);  // loads the library and makes the data folder
    data_ = Library().data;
    DorvaneResetForTests();
    SMSIniSetFilename((data_ + "TARSK.INI").c_str());
    ResetUniqueIDForTests();
    TarskStartSettingsForTests() = TarskSettings{};
    InitStatisticsCounters();
    fs::remove_all(data_ + "SMS-IN");
    Api().SMPPSetReceiveMessageCallback(&inbound::SMPPReceiveMessageCallback);
  }
  void TearDown() override {
    Api().SMPPSetReceiveMessageCallback(nullptr);
    CloseSMSInLog();
    CloseStatisticsCounters();
  }
  // Serves the session until the SMSC has seen `count` answers to its deliveries.
  static std::vector<std::string> Answers(NodePeer& smsc, int fd, size_t count) {
    std::vector<std::string> answers;
    for (int i = 0; i < 100 && answers.size() < count; ++i) {
      Api().SMPPYield(fd, nullptr, "Plain", 0x34, 0, nullptr);
      smsc.Drain(50);
      answers.clear();
      for (const std::string& l : smsc.lines()) {
        auto command = JsonField(l, "command");
        if (command == "deliver_sm_resp" || command == "data_sm_resp") answers.push_back(l);
      }
    }
    return answers;
  }
  std::string data_;
};

TEST_F(SinkBehindSMPP, DeliveriesBecomeInboundFiles) {
  NodePeer smsc("smsc_peer.js", {"--deliver-on-bind"});
  Client client(smsc.port());
  ASSERT_TRUE(client.connected());
  ASSERT_EQ(Api().SMPPBind(client.fd(), nullptr, "Plain", 0x34, SMPP_BIND_TRANSCEIVER, "gw", "pw", ""), 0);
  std::vector<std::string> answers = Answers(smsc, client.fd(), 3);
  ASSERT_EQ(answers.size(), 3u);
  for (const std::string& a : answers) EXPECT_EQ(JsonNumber(a, "command_status"), 0) << a;

  std::multiset<std::string> extensions;
  std::string text;
  for (const auto& e : fs::recursive_directory_iterator(data_ + "SMS-IN")) {
    if (!e.is_regular_file()) continue;
    extensions.insert(e.path().extension().string());
    if (e.path().extension() == ".in") text = ReadFileText(e.path().string());
  }
  // The two receipts name ids the message-id store does not know: still to be resolved.
  EXPECT_EQ(extensions, (std::multiset<std::string>{".in", ".rct", ".rct"}));
  EXPECT_EQ(text,
            "[SMS-IN]\r\nModemName=Plain\r\nSender=+447700900123\r\nPhoneNumber=1234\r\nData=Hello from node\r\n"
            "ServiceType=CMT\r\n");
  EXPECT_EQ(GetStatisticsGauge(kCounterSMSRcptQSize), 2u);
  EXPECT_EQ(GetStatisticsGauge(kCounterSMSInQSize), 1u);
}

TEST_F(SinkBehindSMPP, SMSCDeliversAgainWhenNothingCouldBeStored) {
  std::ofstream(data_ + "SMS-IN") << "a file where the inbound directory should be";
  NodePeer smsc("smsc_peer.js", {"--deliver-on-bind"});
  Client client(smsc.port());
  ASSERT_TRUE(client.connected());
  ASSERT_EQ(Api().SMPPBind(client.fd(), nullptr, "Plain", 0x34, SMPP_BIND_TRANSCEIVER, "gw", "pw", ""), 0);
  std::vector<std::string> answers = Answers(smsc, client.fd(), 3);
  ASSERT_EQ(answers.size(), 3u);
  for (const std::string& a : answers) EXPECT_EQ(JsonNumber(a, "command_status"), 0x64) << a;
  fs::remove(data_ + "SMS-IN");
}

}  // namespace
