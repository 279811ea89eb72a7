// The WAP push requests driven as the frame runs them: the URL push's service
// indication and loading, the bookmark and the advanced push, each checked
// byte for byte in its queue file and decoded by tshark; the segment plan;
// pushes to phones over IP received as datagrams from port 9200 (also 50 at
// once); refusals that send nothing; and what an account is charged.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <set>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "codec/hex.h"
#include "gateway/web/wap_push_requests.h"
#include "platform/net.h"
#include "shared/accounts/credit.h"
#include "shared/queue/queue_directory.h"
#include "tests/test_support/mms_tshark.h"
#include "tests/gateway/wap_push_request_util.h"
#include "tests/test_support/flush_seam.h"

namespace {

using wap_push_test::Answer;
using wap_push_test::Files;
using wap_push_test::QueuedFile;
using wap_push_test::Submit;

// Each test gets a fresh QueueDataFolder and these settings. Outbound lists only the directory
// that GetQDirectory gives for an empty user, so the tests depend on queue files not being split
// per user.
class WAPPushRequests : public ::testing::Test {
 protected:
  void SetUp() override {
    TarskSettings& s = TarskStartSettingsForTests();
    s.maxQDirEntries = 10000;
    s.separateUserQueues = false;
  }
  // Every outgoing push segment is one ".req" file here. Files also parses each file into a
  // record, so tests can read Data and UDH directly.
  std::vector<QueuedFile> Outbound() { return Files(GetQDirectory("", 0, nullptr), ".req"); }
  // The PDU of a one-file push, after its transaction id.
  static std::string AfterTid(const QueuedFile& f) { return std::string(f.record.Data).substr(2); }

  // A new queue data folder for each test, so files from one test never show up in another's
  // Outbound or inbound listing.
  QueueDataFolder data_;
};

// Each hex PDU is turned back into octets and handed to tshark as one datagram. The tests expect
// one Packet back for each PDU, in the order given.
std::vector<mms_tshark::Packet> Dissect(const std::vector<std::string>& hexPdus) {
  std::vector<std::vector<uint8_t>> pushes;
  for (const std::string& h : hexPdus) pushes.push_back(OctetsFromHex(h));
  test_support::TempFolder folder("push-request-tshark");
  return mms_tshark::DecodeDatagrams(pushes, folder.path());
}

// The values tshark shows for a field, in order.
std::vector<std::string> Shown(const mms_tshark::Packet& packet, const std::string& name) {
  std::vector<std::string> out;
  // Keeps the order and any repeats, so a test can compare the whole sequence, for example URL, id
  // and text in that order.
  for (const mms_tshark::Field& f : packet) {
    if (f.name == name) out.push_back(f.show);
  }
  return out;
}

TEST_F(WAPPushRequests, ServiceIndication) {
  const Answer a = Submit(WAPURLPushSubmission,
                          "PhoneNumber=%2B4470001&Text=Hello&WAPURL=www.example.com/a&WAPSIID=id1"
                          "&WAPSIACTION=Signal-High&WAPSIEXPIRES=2030-01-02T00:00:00Z&WAPSICREATED=20290102030405"
                          "&WAPPushInitiatorURI=http://init&WAPPushFlag=1");
  ASSERT_TRUE(a.replied) << a.page;
  const auto files = Outbound();
  ASSERT_EQ(files.size(), 1u);
  ASSERT_EQ(a.submitInfo.size(), 1u);
  // The %2B in the query has been decoded, so the recipient is recorded with a literal '+'.
  EXPECT_NE(a.submitInfo[0].find(", Recipient=+4470001"), std::string::npos);
  const std::string expected = "06" "13" "03AE81EA" "B1" + UpperHex(std::string_view("http://init")) + "00" "B481" +
                               "02056A0045C6" "0D03" + UpperHex(std::string_view("example.com/a")) + "00" +
                               "1103" + UpperHex(std::string_view("id1")) + "00" + "08" + "10C30420300102" +
                               "0AC30720290102030405" + "0103" + UpperHex(std::string_view("Hello")) + "000101";
  // AfterTid drops the first two hex characters, the transaction id, which changes from request to
  // request. The rest of the PDU is fixed and can be compared exactly.
  EXPECT_EQ(AfterTid(files[0]), expected);
  // Only the start and the end of the file text are checked. The Data line between them holds the
  // variable transaction id.
  const std::string tail = std::string("\r\nUDH=0605040B8423F0\r\npid=00\r\ndcs=F5\r\nBinary=1\r\n");
  const std::string head = "[SMS]\r\nSubmitUser=acct\r\nSubmittedBy=10.0.0.1\r\nPhoneNumber=+4470001\r\nData=";
  EXPECT_EQ(files[0].text.substr(0, head.size()), head);
  EXPECT_EQ(files[0].text.substr(files[0].text.size() - tail.size()), tail);

  // The full Data, transaction id included, goes to tshark. It must parse as a complete push, not
  // just the part after the id.
  const auto packets = Dissect({files[0].record.Data});
  ASSERT_EQ(packets.size(), 1u);
  EXPECT_EQ(Shown(packets[0], "wsp.header.initiator_uri"), std::vector<std::string>{"http://init"});
  EXPECT_EQ(Shown(packets[0], "wbxml.str_i"), (std::vector<std::string>{"example.com/a", "id1", "Hello"}));
  const std::vector<std::string> tags = Shown(packets[0], "wbxml.known_tag");
  EXPECT_EQ(tags, (std::vector<std::string>{"si", "indication"}));
  // Dates are not inline strings, so the created and expiry attributes are found by searching the
  // human-readable showname of each field.
  auto shows = [&](const std::string& text) {
    return std::any_of(packets[0].begin(), packets[0].end(),
                       [&](const mms_tshark::Field& f) { return f.showname.find(text) != std::string::npos; });
  };
  EXPECT_TRUE(shows("created="));
  EXPECT_TRUE(shows("si-expires="));
}

TEST_F(WAPPushRequests, ServiceLoadingAndEmptyIndication) {
  ASSERT_TRUE(Submit(WAPURLPushSubmission,
                     "PhoneNumber=1&WAPURL=https://secure.example/x&WAPSL=1&WAPSLACTION=EXECUTE-HIGH").replied);
  // The unknown action value gives no action attribute. With no Text, the indication is an empty
  // string, but the element is still written.
  ASSERT_TRUE(Submit(WAPURLPushSubmission, "PhoneNumber=2&WAPURL=ftp://f.example/&WAPSIACTION=bogus").replied);
  const auto files = Outbound();
  ASSERT_EQ(files.size(), 2u);
  std::vector<std::string> pdus;
  for (const QueuedFile& f : files) pdus.push_back(f.record.Data);
  // The order of the two queue files is not fixed. Sorting by length puts the shorter SL PDU
  // first, so each can be matched against its own expected string.
  std::sort(pdus.begin(), pdus.end(), [](const std::string& x, const std::string& y) { return x.size() < y.size(); });
  const std::string sl = "06" "01B0" "02066A0085" "0B03" + UpperHex(std::string_view("secure.example/x")) + "00" "06" "01";
  const std::string si = "06" "01AE" "02056A0045C6" "0B03" + UpperHex(std::string_view("ftp://f.example/")) + "00" +
                         "0103" "00" "0101";
  EXPECT_EQ(pdus[0].substr(2), sl);
  EXPECT_EQ(pdus[1].substr(2), si);
  const auto packets = Dissect(pdus);
  ASSERT_EQ(packets.size(), 2u);
  // Only the SL packet is checked field by field. The SI is only required to decode as the second
  // of two packets.
  EXPECT_EQ(Shown(packets[0], "wbxml.known_tag"), std::vector<std::string>{"sl"});
  EXPECT_EQ(Shown(packets[0], "wbxml.str_i"), std::vector<std::string>{"secure.example/x"});
}

TEST_F(WAPPushRequests, Bookmark) {
  const Answer a = Submit(WAPBookmarkSubmission, "PhoneNumber=%2B4470002&Text=Home&WAPBookmark=m.example/");
  ASSERT_TRUE(a.replied) << a.page;
  const auto files = Outbound();
  ASSERT_EQ(files.size(), 1u);
  // A bookmark carries a different UDH from the URL push. Tshark reads its ports back below as
  // 49999 and 49154.
  EXPECT_STREQ(files[0].record.UDH, "060504C34FC002");
  EXPECT_EQ(AfterTid(files[0]), "06" "2D1F2B" + UpperHex(std::string_view("application/x-wap-prov.browser-bookmarks")) +
                                    "0081EA" "01016A00" "45C67F01" "87151103" + UpperHex(std::string_view("Home")) +
                                    "0001" "87171103" + UpperHex(std::string_view("http://m.example/")) + "0001" "0101");
  const auto packets = Dissect({files[0].record.Data});
  ASSERT_EQ(packets.size(), 1u);
  EXPECT_EQ(Shown(packets[0], "wsp.header.content_type"),
            std::vector<std::string>{"application/x-wap-prov.browser-bookmarks"});
  test_support::TempFolder folder("bookmark-tshark");
  // Decoding as a short message, with the UDH, is what lets tshark show the ports. A datagram has
  // no UDH.
  const auto messages = mms_tshark::DecodeShortMessages({{files[0].record.UDH, files[0].record.Data}}, folder.path());
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(Shown(messages[0], "gsm_sms.destination_port"), std::vector<std::string>{"49999"});
  EXPECT_EQ(Shown(messages[0], "gsm_sms.originator_port"), std::vector<std::string>{"49154"});
}

// A billing text the request may make longer than the queue file's field is
// cut to it, as for a text message, rather than keeping the push from being queued.
TEST_F(WAPPushRequests, ALongBillingTextIsCutToItsField) {
  // 48 letters, a two-octet character the field's 49 cut through, then more.
  const Answer a = Submit(WAPURLPushSubmission, "PhoneNumber=1&WAPURL=a.b/&BillingInfo=" + std::string(48, 'b') +
                                                    "%C3%A9" + std::string(20, 'c'));
  ASSERT_TRUE(a.replied) << a.page;
  const auto files = Outbound();
  ASSERT_EQ(files.size(), 1u);
  // Forty-eight b's plus the two-octet é would need 50 octets; cutting at 49 would split the é.
  // The expected line holds exactly 48 b's, so the whole character is dropped, and so is
  // everything after it.
  EXPECT_NE(files[0].text.find("\r\nBillingInfo=" + std::string(48, 'b') + "\r\n"), std::string::npos) << files[0].text;
}

// PDU texts of 266 characters go as one message, longer ones in 256-character segments.
TEST_F(WAPPushRequests, SegmentPlan) {
  // Only the text length changes between calls. The URL is kept the same so that PDU length tracks
  // text length one for one.
  auto push = [&](const std::string& recipient, size_t textLength) {
    return Submit(WAPURLPushSubmission,
                  "PhoneNumber=" + recipient + "&Text=" + std::string(textLength, 't') + "&WAPURL=www.x.com/");
  };
  // A text of 106 characters gives a 266-character PDU (133 octets), which is the largest that
  // stays in one file.
  ASSERT_TRUE(push("111", 106).replied);
  auto files = Outbound();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(std::string(files[0].record.Data).size(), 266u);
  std::filesystem::remove(files[0].path);

  // One character more, 107, gives 268 characters (134 octets), which is over the limit. It
  // becomes two files: 256 characters, then 12.
  const Answer two = push("222", 107);
  ASSERT_TRUE(two.replied);
  EXPECT_EQ(two.submitInfo.size(), 2u);
  files = Outbound();
  ASSERT_EQ(files.size(), 2u);
  const std::string whole = std::string(files[0].record.Data) + files[1].record.Data;
  ASSERT_EQ(whole.size(), 268u);
  EXPECT_EQ(std::string(files[0].record.Data).size(), 256u);
  // The concatenation reference in both UDHs is the PDU's own transaction id. The first UDH ends
  // with part 1 of 2, the second with part 2 of 2.
  const std::string tid = whole.substr(0, 2);
  EXPECT_EQ(std::string(files[0].record.UDH), "0B05040B8423F00003" + tid + "0201");
  EXPECT_EQ(std::string(files[1].record.UDH), "0B05040B8423F00003" + tid + "0202");
  // Segmented files carry "SAR-" in their path. A single-file push, as in the earlier case, is not
  // checked for it.
  EXPECT_NE(files[0].path.find("SAR-"), std::string::npos);
  // Joined in queue order, the two Data fields form one PDU that tshark decodes as a single push
  // ending with the full 107-character text.
  const auto packets = Dissect({whole});
  ASSERT_EQ(packets.size(), 1u);
  EXPECT_EQ(Shown(packets[0], "wbxml.str_i").back(), std::string(107, 't'));

  // As short messages: the ports and concatenation elements, joined again into the push.
  test_support::TempFolder folder("push-segments-tshark");
  const auto messages = mms_tshark::DecodeShortMessages(
      {{files[0].record.UDH, files[0].record.Data}, {files[1].record.UDH, files[1].record.Data}}, folder.path());
  ASSERT_EQ(messages.size(), 2u);
  for (const auto& m : messages) {
    EXPECT_EQ(Shown(m, "gsm_sms.destination_port"), std::vector<std::string>{"2948"});
    EXPECT_EQ(Shown(m, "gsm_sms.originator_port"), std::vector<std::string>{"9200"});
    EXPECT_EQ(Shown(m, "gsm_sms.udh.mm.msg_parts"), std::vector<std::string>{"2"});
  }
  // 134 octets is the 268 hex characters of the joined PDU. Only the second message carries the
  // reassembly, since it completes the set.
  EXPECT_EQ(Shown(messages[1], "gsm_sms_ud.reassembled.length"), std::vector<std::string>{"134"});
  EXPECT_EQ(Shown(messages[1], "wbxml.str_i").back(), std::string(107, 't'));
}

TEST_F(WAPPushRequests, AdvancedPush) {
  const Answer a = Submit(WAPPushAdvancedSubmission,
                          "PhoneNumber=5&WAPPUSHADV_CONTENT_TYPE=application/vnd.wap.sic"
                          "&WAPPUSHADV_CONTENT=02056A0045C60C03612E6200010101&WAPPUSHADV_CONTENT_ENCODING=hex"
                          "&WAPPUSHADV_XWAPAPPID=0x200");
  ASSERT_TRUE(a.replied) << a.page;
  auto files = Outbound();
  ASSERT_EQ(files.size(), 1u);
  // The hex content is copied as it stands after the push headers. Only the header part reflects
  // the content type and the application id.
  EXPECT_EQ(AfterTid(files[0]), "0605AEAF020200" "02056A0045C60C03612E6200010101");
  EXPECT_STREQ(files[0].record.UDH, "0605040B8423F0");

  // A local user's push goes into the inbound directory as received messages.
  ASSERT_TRUE(Submit(WAPPushAdvancedSubmission,
                     "PhoneNumber=6&LocalUser=bob&WAPPUSHADV_CONTENT_TYPE=text/plain&WAPPUSHADV_CONTENT=hi")
                  .replied);
  // This push goes to the inbound directory and not to a ".req" file. Outbound is not checked
  // again here.
  const auto inbound = Files(GetSmsInDirectory(), ".in");
  ASSERT_EQ(inbound.size(), 1u);
  EXPECT_EQ(inbound[0].text.substr(0, 10), "[SMS-IN]\r\n");
  EXPECT_STREQ(inbound[0].record.RouteToLocalUser, "bob");
}

TEST_F(WAPPushRequests, RefusalsSendNothing) {
  // Each case is one request that must be refused, together with a phrase its error page must
  // contain.
  struct Case {
    wap_push_test::Kind kind;
    std::string query;
    const char* text;
  } cases[] = {
      {WAPPushAdvancedSubmission,
       "PhoneNumber=1&WAPPUSHADV_CONTENT_TYPE=text/xml&WAPPUSHADV_CONTENT=%3Cfoo/%3E&WAPPUSHADV_CONTENT_ENCODING=XML",
       "XML Content Not Recognised"},
      {WAPPushAdvancedSubmission,
       "PhoneNumber=1&WAPPUSHADV_CONTENT_TYPE=text/plain&WAPPUSHADV_CONTENT=x&OTAPIN=12a4&OTAPINTYPE=NETWPIN",
       "IMSI"},
      {WAPURLPushSubmission, "PhoneNumber=1&WAPURL=a.b&Text=" + std::string(2100, 'x'), "too large"},
      {WAPBookmarkSubmission, "PhoneNumber=1&WAPBookmark=a.b&Text=" + std::string(2100, 'x'), "too large"},
  };
  // Every refusal gives 400 with no reply flag set. The final Outbound check shows that none of
  // them queued anything.
  for (const Case& c : cases) {
    const Answer a = Submit(c.kind, c.query);
    EXPECT_FALSE(a.replied);
    EXPECT_EQ(a.status, "HTTP/1.0 400 Bad Request");
    EXPECT_NE(a.page.find("<TITLE>Request Failed</TITLE>"), std::string::npos) << a.page;
    EXPECT_NE(a.page.find(c.text), std::string::npos) << a.page;
  }
  // The same XML request, sent with "acct" and a fourth argument of true, gets 200 OK instead of a
  // 400 page. Only the status is checked.
  EXPECT_EQ(Submit(WAPPushAdvancedSubmission, cases[0].query, "acct", true).status, "HTTP/1.0 200 OK");
  EXPECT_TRUE(Outbound().empty());
}

// The reply waits for the flush that covers the request's files.
TEST_F(WAPPushRequests, ReplyOnlyOnceDurable) {
  // The seam holds the first flush. WaitEntered(1) returns once the submitting thread is blocked
  // inside it.
  test_support::FlushSeam seam(1);
  std::atomic<bool> done{false};
  std::thread t([&] {
    (void)Submit(WAPURLPushSubmission, "PhoneNumber=1&WAPURL=a.b&Text=x");
    done = true;
  });
  // While that thread is held in the flush, done must still be false. A reply sent before the
  // flush completed would already have set it.
  ASSERT_TRUE(seam.WaitEntered(1));
  EXPECT_FALSE(done.load());
  seam.Release();
  t.join();
  EXPECT_TRUE(done.load());
}

// ---- Phones over IP (UDP 2948 from 9200) --------------------------------------------------

using wap_push_test::PushReceiver;

TEST_F(WAPPushRequests, PhonesOverIP) {
  PushReceiver receiver;
  ASSERT_TRUE(receiver.ok());
  // +4479 is listed in the folder's configuration with 127.0.0.1. Both recipients in the query are
  // then expected as datagrams, with no queue file and no submit info.
  data_.PavoIni("IPNotify", "+4479", "127.0.0.1");
  const Answer a = Submit(WAPURLPushSubmission, "PhoneNumber=127.0.0.1,%2B4479&WAPURL=www.a.b/&Text=ip");
  ASSERT_TRUE(a.replied) << a.page;
  EXPECT_TRUE(a.submitInfo.empty());
  EXPECT_TRUE(Outbound().empty());
  // One datagram is expected for each of the two recipients. Each must come from port 9200 and
  // carry the URL and the text.
  for (int i = 0; i < 2; ++i) {
    uint16_t port = 0;
    const std::vector<uint8_t> pdu = receiver.Next(&port);
    ASSERT_FALSE(pdu.empty());
    EXPECT_EQ(port, 9200);
    test_support::TempFolder folder("push-udp");
    const auto packets = mms_tshark::DecodeDatagrams({pdu}, folder.path());
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_EQ(Shown(packets[0], "wbxml.str_i"), (std::vector<std::string>{"a.b/", "ip"}));
  }
}

TEST_F(WAPPushRequests, FiftyPushesAtOnceAllArrive) {
  PushReceiver receiver;
  ASSERT_TRUE(receiver.ok());
  std::vector<std::thread> threads;
  for (int i = 0; i < 50; ++i) {
    // Each thread sends its own text, n0 to n49, so every datagram can be told apart from the
    // others.
    threads.emplace_back([i] {
      (void)Submit(WAPURLPushSubmission, "PhoneNumber=127.0.0.1&WAPURL=a.b/&Text=n" + std::to_string(i), "");
    });
  }
  for (std::thread& t : threads) t.join();
  std::set<std::string> texts;
  for (int i = 0; i < 50; ++i) {
    const std::vector<uint8_t> pdu = receiver.Next();
    ASSERT_FALSE(pdu.empty()) << "after " << i;
    // The last eight octets include the text that differs between threads. Fifty distinct tails
    // from fifty datagrams means none was lost or sent twice.
    texts.insert(std::string(pdu.end() - 8, pdu.end()));
  }
  EXPECT_EQ(texts.size(), 50u);
}

// ---- Accounts ----------------------------------------------------------------------------

using wap_push_test::Credit;
using wap_push_test::SetCredit;

TEST_F(WAPPushRequests, AccountIsChargedForWhatIsQueued) {
  PushReceiver receiver;
  ASSERT_TRUE(receiver.ok());
  // Two recipients of two segments each: 4 messages wanted, credit for 3 refuses all.
  const std::string query = "PhoneNumber=127.0.0.1,%2B1&WAPURL=www.x.com/&Text=" + std::string(107, 'c');
  // The query needs four messages: two recipients, each with two 107-character segments. A credit
  // of 3 falls short, so nothing is sent and nothing is charged.
  SetCredit("acct", 3);
  const Answer refused = Submit(WAPURLPushSubmission, query);
  EXPECT_EQ(refused.status, "HTTP/1.0 403 Forbidden");
  EXPECT_NE(refused.page.find("Message Quota Exceeded"), std::string::npos);
  EXPECT_TRUE(Outbound().empty());
  EXPECT_EQ(Credit("acct"), 3);

  // With enough credit the datagram costs nothing and the two segments two.
  SetCredit("acct", 10);
  const Answer sent = Submit(WAPURLPushSubmission, query);
  ASSERT_TRUE(sent.replied) << sent.page;
  EXPECT_EQ(Outbound().size(), 2u);
  EXPECT_EQ(Credit("acct"), 8);
  // The first datagram that arrives is this request's: the refused one sent none.
  const std::vector<uint8_t> pdu = receiver.Next();
  ASSERT_FALSE(pdu.empty());
  // Both recipients share one transaction id. So the datagram's first octet matches the first two
  // hex characters of the queued segment.
  EXPECT_EQ(UpperHex(pdu).substr(0, 2), std::string(Outbound()[0].record.Data).substr(0, 2));
}

}  // namespace
