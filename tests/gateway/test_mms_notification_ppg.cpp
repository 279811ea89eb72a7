// The multimedia notification with a push proxy gateway configured (its URL
// is read once per process, hence a program of its own): each recipient gets
// a push proxy entry holding the notification alone, typed and addressed to
// the MMS user agent.
#include <gtest/gtest.h>

#include <string>

#include "codec/hex.h"
#include "gateway/core/gateway_settings.h"
#include "shared/mms/mms_notification.h"
#include "gateway/web/mms_notification_request.h"
#include "shared/encoding/wsp_lookups.h"
#include "shared/queue/queue_directory.h"
#include "tests/gateway/wap_push_request_util.h"

namespace {

using wap_push_test::Files;
using wap_push_test::Submit;

TEST(MMSNotificationPushProxy, EntriesAreExact) {
  QueueDataFolder folder;
  TarskStartSettingsForTests().separateUserQueues = false;
  folder.PavoIni("WAPPPG", "URL", "http://ppg.example/pap");
  ASSERT_EQ(GetWAPPPGURL(), "http://ppg.example/pap");
  const auto a = Submit(MMSNotificationSubmission, "PhoneNumber=%2B4475,%2B4476&MMSURLValidate=No&MMSURL=h/m");
  ASSERT_TRUE(a.replied) << a.page;
  EXPECT_TRUE(a.submitInfo.empty());
  const auto entries = Files(GetPPGQueueDirectory(), ".req");
  ASSERT_EQ(entries.size(), 2u);
  // The notification as the builder makes it for the transaction id the entry carries.
  const std::string first = entries[0].text;
  const size_t data = first.find("Data=8C8298");
  ASSERT_NE(data, std::string::npos) << first;
  const std::vector<uint8_t> octets = OctetsFromHex(first.substr(data + 5, 22));
  MMSNotificationInput in;
  in.url = "http://h/m";
  in.uniqueId = static_cast<uint32_t>(std::stoul(std::string(octets.begin() + 3, octets.begin() + 11), nullptr, 16));
  const std::string pdu = UpperHex(BuildMMSNotification(in).pdu);
  for (size_t i = 0; i < entries.size(); ++i) {
    EXPECT_EQ(entries[i].text, "[WAPPUSH]\r\nPhoneNumber=+447" + std::to_string(5 + i) +
                                   "\r\nContentType=application/vnd.wap.mms-message\r\n"
                                   "XWapApplicationId=x-wap-application:mms.ua\r\nData=" + pdu + "\r\n");
  }
  EXPECT_TRUE(Files(GetQDirectory("", 0, nullptr), ".req").empty());
}

}  // namespace
