// WAP push requests with a push proxy gateway configured (its URL is read
// once per process, hence a program of its own): the URL push goes into the
// push proxy queue, also for a local user, while the advanced push of a local
// user stays a received message; each entry holds the push body only, and is
// charged one message.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "codec/hex.h"
#include "gateway/web/wap_push_requests.h"
#include "shared/accounts/credit.h"
#include "shared/encoding/wsp_lookups.h"
#include "shared/queue/push_queue_entry.h"
#include "shared/queue/queue_directory.h"
#include "tests/gateway/wap_push_request_util.h"

namespace {

using wap_push_test::Files;
using wap_push_test::Submit;

class PushProxyRoute : public ::testing::Test {
 protected:
  void SetUp() override {
    TarskStartSettingsForTests().separateUserQueues = false;
    data_.PavoIni("WAPPPG", "URL", "http://ppg.example/pap");
    ASSERT_EQ(GetWAPPPGURL(), "http://ppg.example/pap");
  }
  QueueDataFolder data_;
};

TEST_F(PushProxyRoute, URLPushEntriesAreExact) {
  const auto a = Submit(WAPURLPushSubmission, "PhoneNumber=%2B4471,%2B4472&LocalUser=bob&WAPURL=www.a.b/&Text=T");
  ASSERT_TRUE(a.replied) << a.page;
  EXPECT_TRUE(a.submitInfo.empty());
  const auto entries = Files(GetPPGQueueDirectory(), ".req");
  ASSERT_EQ(entries.size(), 2u);
  const std::string body = "02056A0045C60D0361" + UpperHex(std::string_view(".b/")) + "00" "0103" "54" "000101";
  std::set<std::string> texts;
  for (const auto& e : entries) texts.insert(e.text);
  EXPECT_EQ(texts, (std::set<std::string>{
                       "[WAPPUSH]\r\nPhoneNumber=+4471\r\nContentType=application/vnd.wap.sic\r\nData=" + body + "\r\n",
                       "[WAPPUSH]\r\nPhoneNumber=+4472\r\nContentType=application/vnd.wap.sic\r\nData=" + body + "\r\n"}));
  EXPECT_TRUE(Files(GetSmsInDirectory(), ".in").empty());
}

TEST_F(PushProxyRoute, AdvancedPush) {
  // Headers of more than 127 octets: only the body goes into the entry.
  const std::string uri(200, 'u');
  ASSERT_TRUE(Submit(WAPPushAdvancedSubmission,
                     "PhoneNumber=%2B4473&WAPPUSHADV_CONTENT_TYPE=text/plain&WAPPUSHADV_CONTENT=body"
                     "&WAPPUSHADV_HEADERS=X-WAP-Initiator-URI:" + uri)
                  .replied);
  const auto entries = Files(GetPPGQueueDirectory(), ".req");
  ASSERT_EQ(entries.size(), 1u);
  const auto entry = ParsePPGQueueEntry(entries[0].text);
  ASSERT_TRUE(entry.has_value());
  EXPECT_EQ(entry->contentType, "text/plain");
  EXPECT_EQ(entry->data, UpperHex(std::string_view("body")));

  // A local user's advanced push is a received message, not a proxy entry.
  ASSERT_TRUE(Submit(WAPPushAdvancedSubmission,
                     "PhoneNumber=%2B4474&LocalUser=bob&WAPPUSHADV_CONTENT_TYPE=text/plain&WAPPUSHADV_CONTENT=x")
                  .replied);
  EXPECT_EQ(Files(GetPPGQueueDirectory(), ".req").size(), 1u);
  EXPECT_EQ(Files(GetSmsInDirectory(), ".in").size(), 1u);
}

TEST_F(PushProxyRoute, EachEntryIsChargedOneMessage) {
  CreateUserCredit("acct");
  const int32_t ten = 10;
  WriteFileText(CreditFileName("acct"), std::string(reinterpret_cast<const char*>(&ten), 4));
  // Two segments' worth reserved per recipient; an entry takes one.
  ASSERT_TRUE(Submit(WAPURLPushSubmission, "PhoneNumber=%2B1,%2B2&WAPURL=www.x.com/&Text=" + std::string(107, 'c'))
                  .replied);
  EXPECT_EQ(Files(GetPPGQueueDirectory(), ".req").size(), 2u);
  const std::string bytes = ReadFileText(CreditFileName("acct"));
  int32_t left = 0;
  std::memcpy(&left, bytes.data(), 4);
  EXPECT_EQ(left, 8);
}

}  // namespace
