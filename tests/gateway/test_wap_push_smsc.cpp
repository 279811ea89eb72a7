// WAP pushes as binary short messages, end to end: the push requests queue
// their segments in a gateway's data folder, the built gateway sends them to
// node-smpp's SMSC, and the user data that arrives, joined again, dissects in
// tshark as the same push.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "codec/hex.h"
#include "gateway/web/wap_push_requests.h"
#include "tests/gateway/link_process_util.h"
#include "tests/test_support/mms_tshark.h"
#include "tests/gateway/wap_push_request_util.h"
#include "tests/test_support/peers.h"

namespace {

using linktest::JsonField;
using linktest::NodeSmsc;
using linktest::WaitUntil;

class WAPPushOverSMPP : public linktest::GatewayProcessTest {
 protected:
  void SetUp() override {
    if (linktest::Env("TARSK_BIN").empty()) GTEST_SKIP() << "needs TARSK_BIN";
    TARSK_NEED_PEERS(peers::kNode, peers::kNodeSmpp);
    NewDataFolder("push-smpp");
  }
  void TearDown() override {
    gateway_.reset();
    smsc_.reset();
    RemoveDataFolder();
  }
  std::unique_ptr<NodeSmsc> smsc_;
};

TEST_F(WAPPushOverSMPP, SegmentsReachTheSMSCWithTheirHeaders) {
  smsc_ = std::make_unique<NodeSmsc>();
  ASSERT_TRUE(smsc_->Start({}, dir_ + "node.txt"));
  const std::string link = "SMPP - 127.0.0.1:" + std::to_string(smsc_->port());
  WriteIni("Modem1=" + link + "\r\n");
  // The requests write into the gateway's folder before it starts.
  wap_push_test::QueueIntoFolder(dir_);
  ASSERT_TRUE(wap_push_test::Submit(WAPURLPushSubmission,
                                    "PhoneNumber=447700900301&WAPURL=www.x.com/&Text=" + std::string(107, 't'), "")
                  .replied);
  ASSERT_TRUE(wap_push_test::Submit(WAPBookmarkSubmission,
                                    "PhoneNumber=447700900302&WAPBookmark=m.example/&Text=Home", "")
                  .replied);
  StartGateway();
  ASSERT_TRUE(WaitUntil([&] { return smsc_->Lines("submit").size() >= 3; }, 40000)) << linktest::ReadFile(dir_ + "out.txt");

  std::map<std::string, std::vector<std::pair<std::string, std::string>>> byDest;  // udh, data
  for (const std::string& l : smsc_->Lines("submit")) {
    byDest[JsonField(l, "dest")].emplace_back(JsonField(l, "udh"), JsonField(l, "text"));
  }
  auto& push = byDest["447700900301"];
  ASSERT_EQ(push.size(), 2u);
  std::sort(push.begin(), push.end());
  // node-smpp gives the elements without the header's length octet: ports, then concatenation.
  const std::string reference = push[0].first.substr(16, 2);
  EXPECT_EQ(push[0].first, "05040b8423f00003" + reference + "0201");
  EXPECT_EQ(push[1].first, "05040b8423f00003" + reference + "0202");
  const std::string whole = push[0].second + push[1].second;
  ASSERT_EQ(whole.size(), 268u);
  EXPECT_EQ(whole.substr(0, 2), reference) << "the transaction id is the reference";

  auto& bookmark = byDest["447700900302"];
  ASSERT_EQ(bookmark.size(), 1u);
  EXPECT_EQ(bookmark[0].first, "0504c34fc002");

  test_support::TempFolder folder("push-smpp-tshark");
  const auto packets = mms_tshark::DecodeDatagrams({OctetsFromHex(whole), OctetsFromHex(bookmark[0].second)},
                                                   folder.path());
  ASSERT_EQ(packets.size(), 2u);
  const mms_tshark::Field* text = mms_tshark::Find(packets[0], "wbxml.str_i", 1);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text->show, std::string(107, 't'));
  const mms_tshark::Field* type = mms_tshark::Find(packets[1], "wsp.header.content_type");
  ASSERT_NE(type, nullptr);
  EXPECT_EQ(type->show, "application/x-wap-prov.browser-bookmarks");
}

}  // namespace
