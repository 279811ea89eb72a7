// The multimedia notification kind driven as the frame runs it: a URL served
// by the content server checked and announced (the push read by tshark from
// the queued short messages and from the datagram), the refusals of a wrong
// content type, a wrong message and a notification too large, an unchecked
// URL, the segment rule at 133 and 134 octets, the client's header text
// compiled by Wextome without its part lines, and a compiler that never ends.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "codec/hex.h"
#include "gateway/core/gateway_settings.h"
#include "gateway/wap/mms_compile.h"
#include "gateway/web/mms_notification_request.h"
#include "platform/net.h"
#include "shared/queue/queue_directory.h"
#include "tests/gateway/mms_content_peer.h"
#include "tests/test_support/mms_pdu_bytes.h"
#include "tests/test_support/mms_tshark.h"
#include "tests/gateway/wap_push_request_util.h"
#include "tests/shared/http_peers/peer_process.h"

namespace {

using namespace mms_bytes;
using wap_push_test::Answer;
using wap_push_test::Files;
using wap_push_test::QueuedFile;
using wap_push_test::Submit;

// An m-retrieve-conf as a centre serves it.
const Bytes kRetrieveConf = Bytes{0x8C, 0x84, 0x98} + Text("T-1") + Bytes{0x8D, 0x92, 0x89, 0x07, 0x80} +
                            Text("+4511") + Bytes{0x96} + Text("Hello") + Bytes{0x84, 0xA3, 0x01, 0x02, 0x01, 0x83} +
                            Octets("x");

// Every test submits through MMSNotificationSubmission against a content server serving
// kRetrieveConf. SetUp turns off separate user queues, so every outbound .req lands in one
// directory. It sets the DCS that AnnouncedByShortMessageAndReadByTshark looks for as "dcs=04".
class MMSNotificationRequest : public ::testing::Test {
 protected:
  void SetUp() override {
    TarskSettings& s = TarskStartSettingsForTests();
    s.maxQDirEntries = 10000;
    s.separateUserQueues = false;
    s.binaryDCS = 0x04;
    g_GatewaySettings.nokia3510Compatible = false;
    g_GatewaySettings.shortMMSNotification = false;
    ASSERT_FALSE(server_.port.empty());
    // These are fixtures for RefusalsSendNothing. "send" is an m-send-req, reached as /mms/send.
    // "long" has a 3000-digit From, reached as /mms/long. The explicit length keeps the octets
    // after the first six out of the file.
    WriteFileText(server_.files.path() + "send", std::string("\x8C\x80\x8D\x92\x84\xA3", 6));
    const Bytes longFrom = Bytes{0x8C, 0x84, 0x8D, 0x92, 0x89, 0x1F} + Uintvar(3002) + Bytes{0x80} +
                           Text(std::string(3000, '1')) + Bytes{0x84, 0xA3};
    WriteFileText(server_.files.path() + "long", std::string(longFrom.begin(), longFrom.end()));
  }
  // Resets the compiler setting so a stub set by one test does not reach the next.
  void TearDown() override { SetWextomeForTests("", 0); }
  std::vector<QueuedFile> Outbound() { return Files(GetQDirectory("", 0, nullptr), ".req"); }
  // Turns the queued record's hex Data back into the push octets that tshark reads.
  static Bytes Push(const QueuedFile& f) { return OctetsFromHex(f.record.Data); }

  // data_ is declared first, so it is constructed before server_.
  QueueDataFolder data_;
  mms_test::OneMessageServer server_{"mms-notify-content", kRetrieveConf};
};

// "(none)" stands in for a field tshark did not show, so the failing compare still prints a value.
std::string Shown(const mms_tshark::Packet& p, const char* name) {
  const auto* f = mms_tshark::Find(p, name);
  return f == nullptr ? "(none)" : f->show;
}

// The queued message must carry the port UDH, the configured DCS, and Binary=1. submitInfo names
// the queued file and the recipient. tshark must read the copied fields, the request's subject in
// place of "Hello", and kRetrieveConf's length as the size.
TEST_F(MMSNotificationRequest, AnnouncedByShortMessageAndReadByTshark) {
  const Answer a = Submit(MMSNotificationSubmission, "PhoneNumber=%2B4471&MMSURL=" + server_.Url() +
                                                         "&MMSSUBJECT=Look");
  ASSERT_TRUE(a.replied) << a.page;
  const auto files = Outbound();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(a.submitInfo, (std::vector<std::string>{"MessageID=" + std::filesystem::path(files[0].path).filename().string() +
                                                    ", Recipient=+4471"}));
  EXPECT_NE(files[0].text.find("UDH=0605040B8423F0\r\n"), std::string::npos) << files[0].text;
  EXPECT_NE(files[0].text.find("dcs=04\r\n"), std::string::npos) << files[0].text;
  EXPECT_NE(files[0].text.find("Binary=1\r\n"), std::string::npos);
  test_support::TempFolder folder("mms-notify-tshark");
  const auto packets = mms_tshark::DecodeDatagrams({Push(files[0])}, folder.path());
  ASSERT_EQ(packets.size(), 1u);
  EXPECT_EQ(Shown(packets[0], "wsp.header.content_type"), "application/vnd.wap.mms-message");
  EXPECT_EQ(Shown(packets[0], "mmse.message_type"), "0x82");
  EXPECT_EQ(Shown(packets[0], "mmse.transaction_id"), "T-1");
  EXPECT_EQ(Shown(packets[0], "mmse.mms_version"), "1.2");
  EXPECT_EQ(Shown(packets[0], "mmse.from"), "+4511");
  EXPECT_EQ(Shown(packets[0], "mmse.subject"), "Look");
  EXPECT_EQ(Shown(packets[0], "mmse.message_size"), std::to_string(kRetrieveConf.size()));
  EXPECT_EQ(Shown(packets[0], "mmse.content_location"), server_.Url());
}

// Each case fails with 400 and a page with the title and the shown detail. The cases are a
// text/plain body, a message of the wrong type, a From too long, and a 404 URL. No case queues
// anything.
TEST_F(MMSNotificationRequest, RefusalsSendNothing) {
  struct Case {
    std::string query;
    std::string title, shown;
  };
  const Case cases[] = {
      {"MMSURL=" + server_.Address() + "/text/m", "Invalid Content Type", "text/plain"},
      {"MMSURL=" + server_.Address() + "/mms/send", "Invalid MMS Content", "should be m-retrieve-conf"},
      {"MMSURL=" + server_.Address() + "/mms/long", "Invalid MMS Content", "2048"},
      {"MMSURL=" + server_.Address() + "/status/404", "Invalid URL", server_.Address() + "/status/404"},
  };
  for (const Case& c : cases) {
    const Answer a = Submit(MMSNotificationSubmission, "PhoneNumber=%2B4471&" + c.query);
    EXPECT_FALSE(a.replied) << c.query;
    EXPECT_EQ(a.status, "HTTP/1.0 400 Bad Request") << c.query;
    EXPECT_NE(a.page.find("<TITLE>" + c.title + "</TITLE>"), std::string::npos) << a.page;
    EXPECT_NE(a.page.find(c.shown), std::string::npos) << a.page;
  }
  EXPECT_TRUE(Outbound().empty());
}

TEST_F(MMSNotificationRequest, UncheckedURLAndTheSegmentRule) {
  // Not fetched: version 1.0 and 30,000. The URL's length sets the push's:
  // 49 octets around it (short content type), so 84 characters give 133 octets.
  for (const size_t octets : {133u, 134u}) {
    const std::string url = "http://127.0.0.1:1/" + std::string(octets - 49 - 19, 'u');
    const Answer a = Submit(MMSNotificationSubmission,
                            "PhoneNumber=%2B4472&MMSURLValidate=No&MMSURL=" + url.substr(7), "");
    ASSERT_TRUE(a.replied) << a.page;
    const auto files = Outbound();
    // 133 octets fit one message, and 134 need two. The joined hex has two characters per octet.
    ASSERT_EQ(files.size(), octets == 133 ? 1u : 2u) << octets;
    std::string joined;
    for (const QueuedFile& f : files) joined += f.record.Data;
    EXPECT_EQ(joined.size(), octets * 2);
    if (octets == 134) {
      EXPECT_EQ(std::string(files[0].record.UDH).substr(0, 18), "0B05040B8423F00003");
      // The second message carries 134 − 128 = 6 octets, so the first carries 128.
      EXPECT_EQ(std::string(files[1].record.Data).size(), 12u);  // 6 octets
    }
    test_support::TempFolder folder("mms-notify-unchecked");
    const auto packets = mms_tshark::DecodeDatagrams({OctetsFromHex(joined)}, folder.path());
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_EQ(Shown(packets[0], "mmse.mms_version"), "1.0");
    EXPECT_EQ(Shown(packets[0], "mmse.message_size"), "30000");
    EXPECT_EQ(Shown(packets[0], "mmse.content_location"), url);
    // The files are removed so that the 134 round counts only its own messages.
    for (const QueuedFile& f : files) std::filesystem::remove(f.path);
  }
}

TEST_F(MMSNotificationRequest, PhoneOverIPGetsTheDatagram) {
  const net::Address local = *net::Address::Numeric("127.0.0.1", 2948);
  net::Opened receiver = net::OpenDatagram(AF_INET, &local, true);
  ASSERT_TRUE(receiver);
  const Answer a = Submit(MMSNotificationSubmission, "PhoneNumber=127.0.0.1&MMSURL=" + server_.Url());
  ASSERT_TRUE(a.replied) << a.page;
  std::vector<uint8_t> buffer(65536);
  const net::Datagram d = net::ReceiveDatagram(receiver.fd.get(), std::span<uint8_t>(buffer),
                                               Deadline::After(std::chrono::seconds(10)));
  ASSERT_TRUE(d.result.ok());
  EXPECT_EQ(d.from.Port(), 9200);
  buffer.resize(d.result.done);
  test_support::TempFolder folder("mms-notify-udp");
  const auto packets = mms_tshark::DecodeDatagrams({buffer}, folder.path());
  ASSERT_EQ(packets.size(), 1u);
  EXPECT_EQ(Shown(packets[0], "mmse.content_location"), server_.Url());
  EXPECT_TRUE(Outbound().empty());
}

TEST_F(MMSNotificationRequest, HeaderTextIsCompiledWithoutPartLines) {
  // The client's text names a local file; the notification carries no body.
  const std::string query =
      "PhoneNumber=%2B4473&MMSURLValidate=No&MMSURL=h/m&MMSNotificationHeaders="
      "X-Mms-Message-Type%3A%20m-notification-ind%0D%0ASubject%3A%20Own%0D%0A"
      "X-QivMMS-Content-Location%3A%20%2Fetc%2Fpasswd%3Btext%2Fplain";
  const Answer a = Submit(MMSNotificationSubmission, query, "");
  ASSERT_TRUE(a.replied) << a.page;
  const auto files = Outbound();
  ASSERT_EQ(files.size(), 1u);
  const Bytes push = Push(files[0]);
  const std::string text(push.begin(), push.end());
  // "root" must not appear, so the named local file's text is not in the push. tshark must find no
  // multipart body, the text's subject, and MMSURL as the location.
  EXPECT_EQ(text.find("root"), std::string::npos);
  test_support::TempFolder folder("mms-notify-text");
  const auto packets = mms_tshark::DecodeDatagrams({push}, folder.path());
  ASSERT_EQ(packets.size(), 1u);
  EXPECT_EQ(Shown(packets[0], "mmse.subject"), "Own");
  EXPECT_EQ(Shown(packets[0], "mmse.content_location"), "http://h/m");
  EXPECT_EQ(mms_tshark::Find(packets[0], "wsp.multipart"), nullptr);
  // Nothing is left in the working folder.
  size_t left = 0;
  // Counts the entries left in TEMP, which must be none after compiling.
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(GetPrivateDataDirectory() + "TEMP/")) ++left;
  EXPECT_EQ(left, 0u);
}

TEST_F(MMSNotificationRequest, ACompilerThatNeverEndsLeavesTheBinaryNotification) {
  // The stub never exits on its own and is set as the compiler. The submission must still be
  // answered and queue a push.
  test_support::TempFolder folder("mms-notify-hang");
  const std::string stub = folder.path() + "hang";
  std::ofstream(stub) << "#!/bin/sh\nsleep 1000\n";
  std::filesystem::permissions(stub, std::filesystem::perms::owner_all);
  SetWextomeForTests(stub, 1);
  const Answer a = Submit(MMSNotificationSubmission,
                          "PhoneNumber=%2B4474&MMSURLValidate=No&MMSURL=h/m&MMSNotificationHeaders=Subject%3A%20Own",
                          "");
  ASSERT_TRUE(a.replied) << a.page;
  const auto files = Outbound();
  ASSERT_EQ(files.size(), 1u);
  const auto packets = mms_tshark::DecodeDatagrams({Push(files[0])}, folder.path());
  ASSERT_EQ(packets.size(), 1u);
  // The binary form: the subject of the text is no part of it, the "(no subject)" stands.
  EXPECT_EQ(Shown(packets[0], "mmse.subject"), "(no subject)");
  EXPECT_EQ(Shown(packets[0], "mmse.content_location"), "http://h/m");
}

}  // namespace
