// Settings pushes as binary short messages, end to end: the settings
// requests queue their segments in a gateway's data folder, the built gateway
// sends them to node-smpp's SMSC, and tshark reads what arrives: the kind's
// ports and concatenation in the user data header, and in the joined push the
// content type with its SEC and MAC parameters.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "codec/hex.h"
#include "gateway/web/ota_settings_generators.h"
#include "tests/gateway/link_process_util.h"
#include "tests/test_support/mms_tshark.h"
#include "tests/gateway/wap_push_request_util.h"
#include "shared/queue/queue_directory.h"
#include "tests/test_support/peers.h"

namespace {

using linktest::JsonField;
using linktest::NodeSmsc;
using linktest::WaitUntil;

class OTASettingsOverSMPP : public linktest::GatewayProcessTest {
 protected:
  void SetUp() override {
    if (linktest::Env("TARSK_BIN").empty()) GTEST_SKIP() << "needs TARSK_BIN";
    TARSK_NEED_PEERS(peers::kNode, peers::kNodeSmpp, TARSK_TSHARK_PEERS);
    NewDataFolder("ota-smpp");
  }
  // The gateway is stopped before the SMSC peer it is connected to, and both are gone before the
  // data folder is removed.
  void TearDown() override {
    gateway_.reset();
    smsc_.reset();
    RemoveDataFolder();
  }
  // Created in the test body rather than in SetUp, so its port is known only once Start has run;
  // TearDown resets it whether or not a test made one.
  std::unique_ptr<NodeSmsc> smsc_;
};

// Gathers the show text of every field called name, in packet order; the result is empty when the
// packet has no such field.
std::vector<std::string> Shown(const mms_tshark::Packet& packet, const std::string& name) {
  std::vector<std::string> out;
  for (const mms_tshark::Field& f : packet) {
    if (f.name == name) out.push_back(f.show);
  }
  return out;
}

TEST_F(OTASettingsOverSMPP, SettingsReachTheSMSCWithTheirPortsAndSecurity) {
  smsc_ = std::make_unique<NodeSmsc>();
  // The SMSC starts first because the Modem1 line written next needs its port.
  ASSERT_TRUE(smsc_->Start({}, dir_ + "node.txt"));
  WriteIni("Modem1=SMPP - 127.0.0.1:" + std::to_string(smsc_->port()) + "\r\n");
  ::setenv("TARSK_DATA", dir_.c_str(), 1);
  DorvaneResetForTests();
  ResetUniqueIDForTests();
  TarskStartSettingsForTests() = TarskSettings{};
  TarskStartSettingsForTests().separateUserQueues = false;

  struct Case {
    wap_push_test::Kind kind;
    std::string recipient;
    std::string query;
    // The first 12 hex digits of the segment's header, without its length octet.
    std::string ports;  // as node-smpp shows the ports element
    std::string type;   // tshark's content type
    std::string sec;    // of the SEC parameter, empty without
  } cases[] = {
      {OTABrowserSettingsSubmission, "447700900401",
       "OTA_BEARER=GPRS&OTA_NAME=Web&OTA_PROXY=10.1.2.3&OTA_GPRS_ACCESSPOINTNAME=internet&OTA_URL=http://home/",
       "0504c34fc002", "application/x-wap-prov.browser-settings", ""},
      {OTAOMASettingsSubmission, "447700900402",
       "OTAOMA_BOOTSTRAP_NAME=Op&OTAOMA_NAPDEF_NAP-ADDRESS=apn&OTAOMA_PXLOGICAL_PXPHYSICAL_PXADDR=10.0.0.9"
       "&OTAPIN=26201987654321:1234&OTAPINTYPE=USERNETWPIN",
       "05040b8423f0", "application/vnd.wap.connectivity-wbxml", "USERNETWPIN"},
      {OTAIMPSSettingsSubmission, "447700900403", "OTAIMPS_HOSTADDR=http://im.example/&OTAPIN=1234",
       "0504c34d23f0", "application/x-vnd.wv.csp-prov.ota+wbxml", "USERPIN"},
  };
  for (const Case& c : cases) {
    // Submit only queues the request; nothing is sent until StartGateway below, so each request
    // must already be answered here.
    ASSERT_TRUE(wap_push_test::Submit(c.kind, "PhoneNumber=" + c.recipient + "&" + c.query, "").replied) << c.query;
  }
  // A kind may be split into several segments, so the count of .req files is at least one per case
  // and is the number of submits to wait for.
  const size_t queued = wap_push_test::Files(GetQDirectory("", 0, nullptr), ".req").size();
  ASSERT_GE(queued, std::size(cases));
  StartGateway();
  // Waits up to 90 seconds for the SMSC to log one submit per queued file; on a timeout the
  // gateway's own output is printed.
  ASSERT_TRUE(WaitUntil([&] { return smsc_->Lines("submit").size() >= queued; }, 90000))
      << linktest::ReadFile(dir_ + "out.txt");
  // Segments grouped by destination; each pair holds the header hex and the data hex of one
  // submit.
  std::map<std::string, std::vector<std::pair<std::string, std::string>>> byDest;  // udh, data
  for (const std::string& l : smsc_->Lines("submit")) {
    byDest[JsonField(l, "dest")].emplace_back(JsonField(l, "udh"), JsonField(l, "text"));
  }

  test_support::TempFolder folder("ota-smpp-tshark");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    auto& segments = byDest[c.recipient];
    ASSERT_FALSE(segments.empty());
    // Segments can arrive in any order. Within one destination, headers share the ports, the
    // concatenation element and its reference, so sorting them as strings puts them in part-number
    // order.
    std::sort(segments.begin(), segments.end());
    std::string whole;
    std::vector<std::pair<std::string, std::string>> messages;
    for (size_t n = 0; n < segments.size(); ++n) {
      // Every segment carries the kind's port element, not only the first.
      EXPECT_EQ(segments[n].first.substr(0, 12), c.ports);
      if (segments.size() > 1) {
        char part[16];
        std::snprintf(part, sizeof part, "%02x%02x", static_cast<unsigned>(segments.size() & 0xFF),
                      static_cast<unsigned>((n + 1) & 0xFF));
        // The concatenation element follows the ports; the two digits at 16 are its reference and
        // are not checked, and from 18 come the total and the part number, e.g. "0302" for part 2
        // of 3.
        EXPECT_EQ(segments[n].first.substr(12, 4), "0003");
        EXPECT_EQ(segments[n].first.substr(18), part);
      }
      // The data of the sorted parts, joined, is the whole push that tshark decodes as one
      // datagram below.
      whole += segments[n].second;
      // tshark takes the header with its length octet.
      char length[8];
      // Header hex is two digits per octet, so a 12-digit header gets the length octet "06".
      std::snprintf(length, sizeof length, "%02X", static_cast<unsigned>(segments[n].first.size() / 2 & 0xFF));
      messages.emplace_back(length + segments[n].first, segments[n].second);
    }
    const auto sms = mms_tshark::DecodeShortMessages(messages, folder.path());
    ASSERT_EQ(sms.size(), segments.size());
    // Only the first decoded segment is checked for a single destination-port field.
    EXPECT_EQ(Shown(sms[0], "gsm_sms.destination_port").size(), 1u);

    const auto packets = mms_tshark::DecodeDatagrams({OctetsFromHex(whole)}, folder.path());
    ASSERT_EQ(packets.size(), 1u);
    const std::vector<std::string> type = Shown(packets[0], "wsp.header.content_type");
    ASSERT_EQ(type.size(), 1u);
    // A prefix match: tshark's shown content type may go on after the type itself.
    EXPECT_EQ(type[0].substr(0, c.type.size()), c.type);
    const std::vector<std::string> sec = Shown(packets[0], "wsp.parameter.sec");
    const std::vector<std::string> mac = Shown(packets[0], "wsp.parameter.mac");
    // MAC is checked only for kinds that carry SEC; for the others no SEC field may appear at all.
    if (c.sec.empty()) {
      EXPECT_TRUE(sec.empty());
    } else {
      ASSERT_EQ(sec.size(), 1u);
      ASSERT_EQ(mac.size(), 1u);
      // The MAC parameter must be shown as exactly 40 characters.
      EXPECT_EQ(mac[0].size(), 40u);
      // The ASSERT above ensures the field exists, so the pointer is not null here.
      const mms_tshark::Field* field = mms_tshark::Find(packets[0], "wsp.parameter.sec");
      EXPECT_NE(field->showname.find(c.sec), std::string::npos) << field->showname;
    }
  }
}

}  // namespace
