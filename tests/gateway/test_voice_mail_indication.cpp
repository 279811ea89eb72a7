// Message waiting indications: the coding scheme, header and text a request
// turns into, the queue files they are written as, and what reaches
// node-smpp's SMSC from the built gateway, read back by tshark's GSM user
// data dissector (indication element, type, count) and its DCS fields.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "codec/hex.h"
#include "gateway/web/voice_mail_indication.h"
#include "tests/gateway/link_process_util.h"
#include "tests/test_support/mms_tshark.h"
#include "tests/gateway/wap_push_request_util.h"
#include "tests/test_support/peers.h"

namespace {

// Concatenates unit `times` times; the tests use it both for repeated UTF-8 input and for the
// matching repeated UCS-2 hex they expect back.
std::string UCS2Of(const std::string& unit, size_t times) {
  std::string out;
  for (size_t i = 0; i < times; ++i) out += unit;
  return out;
}

// Each row pairs a VoiceMail value, a count string and a text with the expected DCS, header and
// packed data. Matching of the value ignores case, and an unknown value acts as "No". An On value
// with an empty, zero or non-numeric count still gives count 01, while any Off value gives 00. A
// count is read from its leading digits ("7 more" gives 07) and capped at 255 ("300" gives FF).
// The header is 04 (length), 01 (element), 02 (length), the type octet, then the count.
TEST(VoiceMailMessage, ValuesCountsAndTexts) {
  struct Case {
    const char* value;
    const char* count;
    std::string text;
    uint8_t dcs;
    const char* udh;
    std::string data;
  } cases[] = {
      {"Yes", "", "", 0xC8, "0401020001", ""},
      {"1", "0", "", 0xC8, "0401020001", ""},
      {"No", "5", "", 0xC0, "0401020000", ""},
      {"whatever", "5", "", 0xC0, "0401020000", ""},
      {"VideoOn", "300", "", 0xCB, "04010207FF", ""},
      {"videoon", "255", "", 0xCB, "04010207FF", ""},
      {"OtherOn", "7 more", "", 0xCB, "0401020307", ""},
      {"EMailOn", "x", "", 0xCA, "0401020201", ""},
      {"FAXOFF", "9", "", 0xC1, "0401020100", ""},
      {"EMailOff", "", "", 0xC2, "0401020200", ""},
      {"OtherOff", "", "", 0xC3, "0401020300", ""},
      {"VideoOff", "", "", 0xC3, "0401020700", ""},
      {"FaxOn", "2", "", 0xC9, "0401020102", ""},
      // The text stored: 7-bit packed behind the 5-octet header (2 fill bits).
      {"FaxOff", "", "Fax waiting", 0xD1, "0401020100", "18C378D03D9CA6A7DD67"},
      // UCS-2: at most 60 characters.
      {"EMailOn", "", UCS2Of("\xD0\xB6", 70), 0xEA, "0401020201", UCS2Of("0436", 60)},
  };
  // SCOPED_TRACE tags each failure with the row's value and count, because several rows share a
  // value.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.value) + " " + c.count);
    // Only the DCS, the header hex and the data hex are compared; any other field of the result
    // goes unchecked here.
    const VoiceMailMessage m = BuildVoiceMailMessage(c.value, c.count, c.text);
    EXPECT_EQ(m.dcs, c.dcs);
    EXPECT_EQ(m.udhHex, c.udh);
    EXPECT_EQ(m.data, c.data);
  }
  // 140 characters at most: 123 octets of septets behind the header.
  EXPECT_EQ(BuildVoiceMailMessage("Yes", "", std::string(200, 'a')).data.size(), 2u * ((2 + 140 * 7 + 7) / 8));
  // An escape pair the cut would halve is left out whole.
  const std::string cutPair = BuildVoiceMailMessage("Yes", "", std::string(139, 'a') + "{").data;
  // The "{" costs two septets as an escape pair. 139 + 2 = 141 passes the 140-character limit, so
  // the whole pair is dropped. The result must match plain 139 'a's rather than carry a lone
  // escape septet.
  EXPECT_EQ(cutPair, BuildVoiceMailMessage("Yes", "", std::string(139, 'a')).data);
}

// Gives each test its own queue data folder, so the .req files counted below come only from that
// test's submission.
class VoiceMailFiles : public ::testing::Test {
 protected:
  QueueDataFolder data_;
};

// Two comma-separated numbers in one request must give two queued files. Each file carries the
// same sender and the same packed FaxOff indication that the table above expects.
TEST_F(VoiceMailFiles, OneFilePerRecipientWithTheIndicationLines) {
  // Set before submitting, so that both .req files land where Files(data_.path()) reads them.
  TarskStartSettingsForTests().separateUserQueues = false;
  const wap_push_test::Answer a = wap_push_test::Submit(
      QueueVoiceMailIndication, "PhoneNumber=4471,4472&VoiceMail=FaxOff&Text=Fax+waiting&Sender=Office", "");
  ASSERT_TRUE(a.replied) << a.status << a.page;
  // One submitInfo entry per recipient, matching the two files read next.
  ASSERT_EQ(a.submitInfo.size(), 2u);
  const auto files = wap_push_test::Files(data_.path(), ".req");
  ASSERT_EQ(files.size(), 2u);
  for (const auto& f : files) {
    EXPECT_NE(f.text.find("Sender=Office\r\n"), std::string::npos) << f.text;
    // These are the exact lines the FaxOff "Fax waiting" row yields: data, UDH 0401020100 and dcs
    // D1, with pid 00 and Binary=1.
    EXPECT_NE(f.text.find("Data=18C378D03D9CA6A7DD67\r\nUDH=0401020100\r\npid=00\r\ndcs=D1\r\nBinary=1\r\n"),
              std::string::npos)
        << f.text;
  }
  // Files() gives no order that can be relied on, so this only checks that a recipient number was
  // written into the first file, not which one.
  EXPECT_NE(files[0].text.find("PhoneNumber=447"), std::string::npos);
}

// A caller-supplied Data and UDH must not survive: the file holds an empty Data line and the
// indication header built from VoiceMail=Yes.
TEST_F(VoiceMailFiles, ABinaryBodyIsDropped) {
  const wap_push_test::Answer a =
      wap_push_test::Submit(QueueVoiceMailIndication, "PhoneNumber=4471&VoiceMail=Yes&Data=C0FFEE&UDH=0500030A0201", "");
  ASSERT_TRUE(a.replied) << a.page;
  const auto files = wap_push_test::Files(data_.path(), ".req");
  ASSERT_EQ(files.size(), 1u);
  EXPECT_NE(files[0].text.find("Data=\r\nUDH=0401020001\r\npid=00\r\ndcs=C8\r\nBinary=1\r\n"), std::string::npos)
      << files[0].text;
  EXPECT_EQ(files[0].text.find("C0FFEE"), std::string::npos);
}

// Runs the built gateway binary against a node-smpp SMSC. Each test is skipped when TARSK_BIN or
// the node, node-smpp or tshark peers are missing.
class VoiceMailAtSMSC : public linktest::GatewayProcessTest {
 protected:
  void SetUp() override {
    if (linktest::Env("TARSK_BIN").empty()) GTEST_SKIP() << "needs TARSK_BIN";
    TARSK_NEED_PEERS(peers::kNode, peers::kNodeSmpp, TARSK_TSHARK_PEERS);
    NewDataFolder("voicemail-smpp");
  }
  // The gateway is reset before the SMSC it is connected to, and the data folder is removed only
  // after both are gone.
  void TearDown() override {
    gateway_.reset();
    smsc_.reset();
    RemoveDataFolder();
  }
  std::unique_ptr<linktest::NodeSmsc> smsc_;
};

// Every request is queued before the gateway starts, so all six are sent in one run. What the SMSC
// logged is then decoded by tshark and compared field by field.
TEST_F(VoiceMailAtSMSC, IndicationsDissectAsSent) {
  struct Case {
    const char* dest;
    std::string query;
    const char* dcs;      // smpp.data_coding as tshark shows it
    const char* type;     // gsm_sms.msg_ind_type, then gsm_sms.ext_msg_ind_type
    const char* extended;
    const char* count;    // gsm_sms.msg_count
    std::string body;     // after the header, lower-case hexadecimal
  } cases[] = {
      {"447700900401", "VoiceMail=Yes", "0xc8", "0", "0", "1", ""},
      {"447700900402", "VoiceMail=No", "0xc0", "0", "0", "0", ""},
      // Video is "other" with the extended type 1.
      {"447700900403", "VoiceMail=VideoOn&VoiceMailMessageCount=300", "0xcb", "3", "1", "255", ""},
      {"447700900404", "VoiceMail=FaxOff&Text=Fax+waiting", "0xd1", "1", "0", "0", "18c378d03d9ca6a7dd67"},
      {"447700900405", "VoiceMail=EMailOn&Text=" + UCS2Of("%D0%B6", 65), "0xea", "2", "0", "1", UCS2Of("0436", 60)},
      {"447700900406", "VoiceMail=Yes&Data=C0FFEE", "0xc8", "0", "0", "1", ""},
  };
  smsc_ = std::make_unique<linktest::NodeSmsc>();
  ASSERT_TRUE(smsc_->Start({}, dir_ + "node.txt"));
  // The link line points the gateway's only modem at the SMSC's port.
  const std::string link = "SMPP - 127.0.0.1:" + std::to_string(smsc_->port());
  WriteIni("Modem1=" + link + "\r\n");
  // Makes the Submit calls below write into this test's data folder, which the gateway reads on
  // start.
  wap_push_test::QueueIntoFolder(dir_);
  for (const Case& c : cases) {
    ASSERT_TRUE(wap_push_test::Submit(QueueVoiceMailIndication, "PhoneNumber=" + std::string(c.dest) + "&" + c.query,
                                      "")
                    .replied);
  }
  StartGateway();
  // Waits until the SMSC has logged at least one submit per case; on timeout the gateway's out.txt
  // is printed to explain why.
  ASSERT_TRUE(linktest::WaitUntil([&] { return smsc_->Lines("submit").size() >= std::size(cases); }, 40000))
      << linktest::ReadFile(dir_ + "out.txt");
  // Keyed by destination because the submits may arrive in any order. A repeated destination would
  // keep only its last submit.
  std::map<std::string, std::string> raw, dcs;
  for (const std::string& l : smsc_->Lines("submit")) {
    raw[linktest::JsonField(l, "dest")] = linktest::JsonField(l, "raw");
    dcs[linktest::JsonField(l, "dest")] = linktest::JsonField(l, "dcs");
  }
  // Built in case order so that packets[i] from tshark lines up with cases[i].
  std::vector<std::pair<std::string, std::string>> messages;
  std::vector<uint8_t> codings;
  for (const Case& c : cases) {
    messages.emplace_back("", raw[c.dest]);
    codings.push_back(static_cast<uint8_t>(std::stoi(dcs[c.dest])));
  }
  test_support::TempFolder folder("voicemail-tshark");
  const auto packets = mms_tshark::DecodeShortMessages(messages, folder.path(), codings);
  ASSERT_EQ(packets.size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.query);
    const auto show = [&](const char* name) {
      const mms_tshark::Field* f = mms_tshark::Find(packets[i], name);
      return f ? f->show : std::string("(missing)");
    };
    EXPECT_EQ(show("smpp.data_coding"), c.dcs);
    EXPECT_EQ(show("gsm_sms.ie_identifier"), "0x01");
    EXPECT_EQ(show("gsm_sms.msg_ind_type"), c.type);
    EXPECT_EQ(show("gsm_sms.ext_msg_ind_type"), c.extended);
    EXPECT_EQ(show("gsm_sms.msg_count"), c.count);
    // Skips the 5-octet header (10 hex digits), leaving the packed text. The UCS-2 row sent 65
    // characters but expects 60, and the Data=C0FFEE row expects nothing.
    EXPECT_EQ(raw[c.dest].substr(10), c.body);
  }
}

}  // namespace
