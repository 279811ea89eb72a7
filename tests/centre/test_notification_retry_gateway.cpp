// The notification retry through the built gateway: a status file whose
// recipient has not fetched the message, RetryNotifications on a moved
// clock, and the gateway taking the retry's request files from the
// "MMSQ__" queue to node-smpp, where tshark joins the two binary segments
// into the WSP push with the m-notification-ind.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "centre/core/store_maintenance.h"
#include "codec/hex.h"
#include "outside/dorvane/dorvane.h"
#include "shared/frame/system_time.h"
#include "shared/queue/queue_directory.h"
#include "shared/queue/queue_names.h"
#include "shared/settings/tarsk_settings.h"
#include "tests/gateway/link_process_util.h"
#include "tests/test_support/mms_tshark.h"
#include "tests/test_support/peers.h"

namespace {

class RetryThroughGateway : public linktest::GatewayProcessTest {
 protected:
  void SetUp() override {
    // The test needs node, node-smpp and tshark.
    TARSK_NEED_PEERS(::peers::kNode, ::peers::kNodeSmpp, TARSK_TSHARK_PEERS);
    NewDataFolder("retry-gateway");
    ::setenv("TARSK_DATA", dir_.c_str(), 1);
    DorvaneResetForTests();
    ResetUniqueIDForTests();
    ForgetTarskStartSettings();
    ASSERT_TRUE(smsc_.Start({}, dir_ + "smsc.txt"));
  }
  void TearDown() override {
    smsc_.Stop();
    RemoveDataFolder();
  }
  linktest::NodeSmsc smsc_;
  // now_ holds milliseconds, starting at the real time. The test moves clock_ forward by changing
  // now_.
  std::atomic<int64_t> now_{static_cast<int64_t>(::time(nullptr)) * 1000};
  ClockForTests clock_{[this] { return now_.load(); }};
};

TEST_F(RetryThroughGateway, TwoSegmentsReachTheSMSCAsOnePush) {
  // A connectionless push of an m-notification-ind, longer than one message (300 hexadecimal digits).
  std::vector<uint8_t> push = {0x01, 0x06, 0x01, 0xBE, 0x8C, 0x82, 0x98, 'T', '1', 0x00, 0x8D, 0x90, 0x8A, 0x80,
                               0x8E, 0x02, 0x03, 0xE8, 0x88, 0x05, 0x81, 0x03, 0x09, 0x3A, 0x80, 0x83};
  std::string location = "http://mmsc.example/20240101/12/0A1B2C3D/";
  while (push.size() + location.size() < 149) location += 'x';
  for (char c : location) push.push_back(static_cast<uint8_t>(c));
  push.push_back(0x00);
  const std::string hex = UpperHex(push);
  ASSERT_EQ(hex.size(), 300u);
  // The allowed number of retries is set to 3, so a first retry is still allowed.
  PavoIniWriteProfileString("PAVO", "NotifyRetryAttempts", "3");
  const std::string status = GetPavoDataDirectory() + "20240101/12/0A1B2C3D.INI";
  // The status file shows the recipient as Pending and stores the notification's id and the PDU in
  // hexadecimal. RetryNotifications works from these.
  linktest::WriteWhole(status, "[Recipient Status]\r\n447700900123=Pending\r\n[NotifyID]\r\n447700900123=7\r\n"
                               "[NotifyPDU]\r\n447700900123=" + hex + "\r\n");
  // The clock moves 16 minutes ahead before RetryNotifications runs. The test then expects
  // RetryCount to be 1.
  now_ += 16 * 60 * 1000;
  RetryNotifications();
  EXPECT_EQ(IniGetString(status.c_str(), "Retry", "RetryCount"), "1");

  // The gateway starts only after the retry has written its request files to the queue. The two
  // submits it sends can come only from those queued files.
  StartWithSMPPLink(smsc_.port());
  // The test waits up to 30 seconds for both segments. On failure it prints the gateway's out.txt.
  ASSERT_TRUE(linktest::WaitUntil([&] { return smsc_.Lines("submit").size() >= 2; }, 30000))
      << linktest::ReadFile(dir_ + "out.txt");
  std::vector<mms_tshark::Submit> submits;
  for (const std::string& line : smsc_.Lines("submit")) {
    EXPECT_EQ(linktest::JsonField(line, "dest"), "447700900123");
    mms_tshark::Submit s;
    // The esm class and data coding go to tshark with each short message so it can treat them as
    // binary segments and join them.
    s.esmClass = static_cast<uint8_t>(std::stoi(linktest::JsonField(line, "esm")));
    s.dataCoding = static_cast<uint8_t>(std::stoi(linktest::JsonField(line, "dcs")));
    s.shortMessage = OctetsFromHex(linktest::JsonField(line, "raw"));
    submits.push_back(std::move(s));
  }
  const auto packets = mms_tshark::DecodeSubmits(submits, dir_);
  bool found = false;
  for (const mms_tshark::Packet& p : packets) {
    const mms_tshark::Field* type = mms_tshark::Find(p, "mmse.message_type");
    // Packets that tshark did not dissect as MMS are skipped. At least one packet must carry the
    // message type.
    if (type == nullptr) continue;
    found = true;
    EXPECT_NE(type->showname.find("m-notification-ind"), std::string::npos);
    EXPECT_EQ(mms_tshark::Find(p, "mmse.content_location")->show, location);
  }
  EXPECT_TRUE(found) << "tshark found no notification in the joined segments";
}

}  // namespace
