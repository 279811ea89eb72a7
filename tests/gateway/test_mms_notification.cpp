// The multimedia notification: the fields built or copied from the fetched
// message by the rules and settings, the refusals (wrong type, no version, a
// notification that would not fit), the header text's lines, the push text
// in both content-type forms, and tshark's reading of the notification.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "shared/mms/mms_notification.h"
#include "tests/test_support/mms_pdu_bytes.h"
#include "tests/test_support/mms_tshark.h"
#include "tests/test_support/temp_folder.h"
#include "tests/test_support/peers.h"

namespace {

using namespace mms_bytes;

// These are the expiry and size fields the builder writes when nothing is copied. The header text
// shows them as "X-Mms-Expiry: 604800" (a week) and "X-Mms-Message-Size: 30000".
const Bytes kExpiryWeek = {0x88, 0x05, 0x81, 0x03, 0x09, 0x3A, 0x80};
const Bytes kSize30000 = {0x8E, 0x02, 0x75, 0x30};
const std::string kUrl = "http://host/m/1.mms";

// A fetched m-retrieve-conf with every field the notification copies.
Bytes Fetched(const Bytes& extra = {}) {
  // extra lands between the copied fields and the closing content-type field. The Expiry here is
  // the one the header text later shows as "Mon, 06 Nov 2017 06:24:00 GMT".
  return Bytes{0x8C, 0x84, 0x98} + Text("T-9") + Bytes{0x8D, 0x92, 0x89, 0x07, 0x80} + Text("+4511") + Bytes{0x96} +
         Text("Hello") + Bytes{0x8A, 0x82, 0x88, 0x06, 0x80, 0x04, 0x5A, 0x00, 0x00, 0x00} + extra +
         Bytes{0x84, 0xA3, 0x00};
}

// uniqueId 0xABCD becomes the transaction id "0000ABCD", as eight hex digits with zeros in front,
// whenever no fetched message gives one.
MMSNotificationInput Input() {
  MMSNotificationInput in;
  in.url = kUrl;
  in.uniqueId = 0xABCD;
  return in;
}

// Each case's input is built and compared octet for octet with the PDU it should yield.
TEST(MMSNotification, FieldsBuiltOrCopied) {
  const Bytes fetched = Fetched();
  struct Case {
    const char* name;
    MMSNotificationInput input;
    Bytes pdu;
  };
  std::vector<Case> cases;
  {
    // With no fetched message, every value is a default: version 1.0, "(no subject)", class
    // Personal, 30,000 octets and a week. Then Content-Location comes from the URL.
    Case c{"not validated: version 1.0, no subject, personal, 30,000, a week", Input(), {}};
    c.pdu = Bytes{0x8C, 0x82, 0x98} + Text("0000ABCD") + Bytes{0x8D, 0x90, 0x96} + Text("(no subject)") +
            Bytes{0x8A, 0x80} + kSize30000 + kExpiryWeek + Bytes{0x83} + Text(kUrl);
    cases.push_back(c);
  }
  {
    Case c{"validated: copied in the table's order, the message's size", Input(), {}};
    c.input.fetched = fetched;
    // The size field has a one-octet length, and the fetched PDU's length fits in its single
    // octet. The uint8_t cast would wrap if Fetched reached 256 octets.
    c.pdu = Bytes{0x8C, 0x82, 0x98} + Text("T-9") + Bytes{0x8D, 0x92, 0x89, 0x07, 0x80} + Text("+4511") +
            Bytes{0x96} + Text("Hello") + Bytes{0x8A, 0x82, 0x8E, 0x01, static_cast<uint8_t>(fetched.size())} +
            Bytes{0x88, 0x06, 0x80, 0x04, 0x5A, 0x00, 0x00, 0x00, 0x83} + Text(kUrl);
    cases.push_back(c);
  }
  {
    // The request's From and Subject replace the copied ones, and headerMaxSize replaces the size.
    // The subject's length is 7: the charset octet 0xEA, the five octets of "caf\xC3\xA9", and the
    // NUL.
    Case c{"MMSFROM and MMSSUBJECT win; a header maximum caps the size", Input(), {}};
    c.input.fetched = fetched;
    c.input.from = "+4599";
    c.input.subject = "caf\xC3\xA9";
    c.input.headerMaxSize = 20;
    c.pdu = Bytes{0x8C, 0x82, 0x98} + Text("T-9") + Bytes{0x8D, 0x92, 0x89, 0x07, 0x80} + Text("+4599") +
            Bytes{0x96, 0x07, 0xEA} + Text("caf\xC3\xA9") + Bytes{0x8A, 0x82, 0x8E, 0x01, 20} +
            Bytes{0x88, 0x06, 0x80, 0x04, 0x5A, 0x00, 0x00, 0x00, 0x83} + Text(kUrl);
    cases.push_back(c);
  }
  {
    // A short notification leaves out From and Subject even when they are given. An empty URL
    // leaves out Content-Location. Size 1000 needs two octets, 03 E8.
    Case c{"short notification: neither From nor Subject; no URL: no Content-Location", Input(), {}};
    c.input.shortNotification = true;
    c.input.from = "+4599";
    c.input.subject = "s";
    c.input.url.clear();
    c.input.headerMaxSize = 1000;
    c.pdu = Bytes{0x8C, 0x82, 0x98} + Text("0000ABCD") + Bytes{0x8D, 0x90, 0x8A, 0x80, 0x8E, 0x02, 0x03, 0xE8} +
            kExpiryWeek;
    cases.push_back(c);
  }
  // No case may be refused, and each PDU must match exactly.
  for (const Case& c : cases) {
    const MMSNotification n = BuildMMSNotification(c.input);
    EXPECT_FALSE(n.error) << c.name;
    EXPECT_EQ(n.pdu, c.pdu) << c.name;
  }
}

TEST(MMSNotification, SizeOfALargeMessageWithConvertImages) {
  Bytes fetched = Fetched();
  // The padding zeros go after the content-type field, so the message grows to 31,000 octets
  // without new header fields.
  fetched.resize(31000, 0);  // the body's octets count, whatever they hold
  MMSNotificationInput in = Input();
  in.fetched = fetched;
  in.convertImages = true;
  std::string text;
  in.headerText = &text;
  const MMSNotification n = BuildMMSNotification(in);
  ASSERT_FALSE(n.error);
  // With convertImages the PDU still carries the 30,000 size field. The test finds it as a hex
  // substring of the PDU's hex.
  EXPECT_NE(mms_tshark::Hex(n.pdu).find(mms_tshark::Hex(kSize30000)), std::string::npos);
  // The header text says the message's own length.
  EXPECT_NE(text.find("X-Mms-Message-Size: 31000"), std::string::npos) << text;
}

// Refusals come with their title, heading and detail. The too-long From also leaves the PDU empty.
TEST(MMSNotification, Refusals) {
  MMSNotificationInput in = Input();
  const Bytes sendReq = Bytes{0x8C, 0x80, 0x8D, 0x92, 0x84, 0xA3};
  in.fetched = sendReq;
  auto n = BuildMMSNotification(in);
  ASSERT_TRUE(n.error);
  EXPECT_EQ(n.error->title, "Invalid MMS Content");
  EXPECT_EQ(n.error->heading, "Error: Invalid MMS Content");
  EXPECT_EQ(n.error->detail, "MMS Message Type missing or invalid (should be m-retrieve-conf)");

  const Bytes noVersion = Bytes{0x8C, 0x84, 0x84, 0xA3};
  in.fetched = noVersion;
  n = BuildMMSNotification(in);
  ASSERT_TRUE(n.error);
  EXPECT_EQ(n.error->heading, "Error: MMS Version header missing or invalid");

  // A fetched From of 3,000 bytes cannot overrun the notification: refused whole.
  const Bytes longFrom = Bytes{0x8C, 0x84, 0x8D, 0x92, 0x89, 0x1F} + Uintvar(3002) + Bytes{0x80} +
                         Text(std::string(3000, '1')) + Bytes{0x84, 0xA3};
  // The value-length 3002 counts the address token 0x80, the 3000 digits and the NUL.
  in.fetched = longFrom;
  n = BuildMMSNotification(in);
  ASSERT_TRUE(n.error);
  EXPECT_EQ(n.error->title, "Invalid MMS Content");
  EXPECT_NE(n.error->detail.find("2048"), std::string::npos);
  EXPECT_TRUE(n.pdu.empty());
  // The same sender given by the request: refused too.
  in.fetched.reset();
  // With no fetched message, the request's own From of 3000 characters is checked against the same
  // limit.
  in.from = std::string(3000, '2');
  EXPECT_TRUE(BuildMMSNotification(in).error);
}

// The builder appends its lines to the given text with CRLF between them and no CRLF at the end.
TEST(MMSNotification, HeaderTextGetsALineForEveryField) {
  MMSNotificationInput in = Input();
  std::string text = "Subject: from the client";
  in.headerText = &text;
  ASSERT_FALSE(BuildMMSNotification(in).error);
  EXPECT_EQ(text,
            "Subject: from the client\r\nX-Mms-Message-Type: m-notification-ind\r\n"
            "X-Mms-Transaction-ID: 0000ABCD\r\nX-Mms-MMS-Version: 1.0\r\nX-Mms-Message-Class: Personal\r\n"
            "X-Mms-Message-Size: 30000\r\nX-Mms-Expiry: 604800\r\nX-Mms-Content-Location: " + kUrl);
  // Another message type: no class, size or expiry, and no "(no subject)".
  text = "X-MMS-Message-type: m-send-req";
  // If the text already holds a message-type line of another type, the builder adds no
  // message-type line, no class, size or expiry, and no "(no subject)".
  ASSERT_FALSE(BuildMMSNotification(in).error);
  EXPECT_EQ(text,
            "X-MMS-Message-type: m-send-req\r\nX-Mms-Transaction-ID: 0000ABCD\r\nX-Mms-MMS-Version: 1.0\r\n"
            "X-Mms-Content-Location: " + kUrl);
  // Copied fields are written as the header dump writes them.
  const Bytes fetched = Fetched();
  // The size line gives fetched.size(), and the expiry line gives the copied absolute date, not
  // seconds.
  in.fetched = fetched;
  text.clear();
  ASSERT_FALSE(BuildMMSNotification(in).error);
  EXPECT_EQ(text,
            "X-Mms-Message-Type: m-notification-ind\r\nX-Mms-Transaction-ID: T-9\r\nX-Mms-MMS-Version: 1.2\r\n"
            "From: +4511\r\nSubject: Hello\r\nX-Mms-Message-Class: Informational\r\nX-Mms-Message-Size: " +
                std::to_string(fetched.size()) + "\r\nX-Mms-Expiry: Mon, 06 Nov 2017 06:24:00 GMT\r\n"
                "X-Mms-Content-Location: " + kUrl);
}

TEST(MMSNotification, PushTextInBothForms) {
  const Bytes pdu = {0x8C, 0x82};
  // The short form is 2A, then 06, then a header length of 03 over three octets.
  EXPECT_EQ(MMSNotificationPushText(0x2A, pdu, false), "2A0603BEAF848C82");
  // The text form names the type instead. The header length becomes 0x22 = 34: the type's 31
  // characters, its NUL, and the two octets AF 84.
  std::string expected = "2A0622";
  for (unsigned char c : std::string("application/vnd.wap.mms-message")) {
    char two[3];
    std::snprintf(two, sizeof two, "%02X", c);
    expected += two;
  }
  expected += "00AF848C82";
  EXPECT_EQ(MMSNotificationPushText(0x2A, pdu, true), expected);
}

// From and Subject given by the request must come back from tshark unchanged, including the
// /TYPE=PLMN suffix.
TEST(MMSNotification, TsharkReadsTheNotification) {
  TARSK_NEED_PEERS(TARSK_TSHARK_PEERS);
  test_support::TempFolder folder("mms-notification");
  MMSNotificationInput in = Input();
  in.from = "+4599/TYPE=PLMN";
  in.subject = "Pictures";
  const MMSNotification n = BuildMMSNotification(in);
  const auto packets = mms_tshark::Decode({n.pdu}, folder.path());
  ASSERT_EQ(packets.size(), 1u);
  const std::pair<const char*, const char*> expected[] = {
      {"mmse.message_type", "0x82"}, {"mmse.transaction_id", "0000ABCD"}, {"mmse.mms_version", "1.0"},
      {"mmse.from", "+4599/TYPE=PLMN"}, {"mmse.subject", "Pictures"},      {"mmse.message_class.id", "0x80"},
      {"mmse.message_size", "30000"},   {"mmse.content_location", "http://host/m/1.mms"}};
  for (const auto& [name, show] : expected) {
    const auto* f = mms_tshark::Find(packets[0], name);
    ASSERT_NE(f, nullptr) << name;
    EXPECT_EQ(f->show, show) << name;
  }
  // Only the presence of a relative expiry is checked, not its value.
  ASSERT_NE(mms_tshark::Find(packets[0], "mmse.expiry.rel"), nullptr);
}

}  // namespace
