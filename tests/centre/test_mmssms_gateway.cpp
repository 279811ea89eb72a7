// The code text of a recipient served pages, end to end: DeliverMMSMessage
// hands it to the built gateway's HTTP interface, whose SMPP link delivers it
// to node-smpp (tests/gateway/smsc_link_peer.js), byte for byte, with and
// without the message's sender as the text's sender.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "centre/core/centre_settings.h"
#include "centre/core/delivery_engine.h"
#include "centre/core/outbound_routing.h"
#include "outside/dorvane/dorvane.h"
#include "shared/accounts/loopback_secret.h"
#include "shared/queue/queue_names.h"
#include "shared/settings/tarsk_settings.h"
#include "shared/queue/queue_directory.h"
#include "tests/centre/centre_gateway_test.h"
#include "tests/gateway/link_process_util.h"
#include "tests/shared/queue_test_util.h"
#include "tests/test_support/mms_pdu_bytes.h"
#include "tests/test_support/peers.h"

namespace {

namespace fs = std::filesystem;
using mms_bytes::Bytes;
using mms_bytes::Text;
using mms_bytes::operator+;

class CodeTextThroughGateway : public centretest::TextsThroughGatewayTest {
 protected:
  // The name given to the base fixture is "mmssms-code".
  CodeTextThroughGateway() : TextsThroughGatewayTest("mmssms-code") {}
};

TEST_F(CodeTextThroughGateway, DefaultTextWithCodeAndServerReachesTheSMSC) {
  // The gateway starts with its SMPP link pointed at the node-smpp peer's port. Outbound routing
  // and the centre settings are reset and reloaded before the routes are written.
  StartWithSMPPLink(smsc_.port());
  DorvaneResetForTests();
  ResetOutboundRoutingForTests();
  LoadCentreSettings(CentreStartSettings());
  // Route r has only a ServerURL. Route s also sets UseMMSSender=Yes, and the cases expect the
  // message's sender to appear as the text's source only for s.
  WriteFileText(dir_ + "VASPOUT/r/VASP.INI", "[VASP]\r\nProtocol=SMS\r\n[MMSSMS]\r\nServerURL=http://mms.example/\r\n");
  WriteFileText(dir_ + "VASPOUT/s/VASP.INI", "[VASP]\r\nProtocol=SMS\r\n[MMSSMS]\r\nServerURL=x\r\nUseMMSSender=Yes\r\n");
  const Bytes pdu = Bytes{0x8C, 0x80, 0x98} + Text("T1") + Bytes{0x8D, 0x92, 0x89, 0x01, 0x81, 0x96} + Text("Hi") +
                    Bytes{0x84, 0xA3, 0x01, 0x04, 0x02, 0x03, 0x83, 0x81, 0xEA, 'h', 'i'};
  const struct {
    const char* route;
    const char* number;
    const char* server;
    bool senderShown;
  } cases[] = {{"r", "+447700900123", "http://mms.example/", false}, {"s", "+447700900124", "x", true}};
  size_t sent = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.route);
    // The "::route" suffix after TYPE=SMS picks the VASPOUT route for the recipient.
    std::vector<std::string> recipients = {std::string(c.number) + "/TYPE=SMS::" + c.route};
    std::string error;
    ASSERT_EQ(DeliverMMSMessage(recipients, 1, "+4930111", "+4930111", "", "127.0.0.1", "", 1, "20091231/23/00000001",
                                "id-1", 0, 0, pdu.data(), pdu.size(), {}, &error, "", ""),
              1)
        << error;
    // sent counts the submits expected so far. Each case waits until the SMSC has seen that many
    // and then reads the newest one.
    ++sent;
    ASSERT_TRUE(linktest::WaitUntil([&] { return Submits().size() >= sent; }, 30000))
        << linktest::ReadFile(dir_ + "out.txt");
    const std::string submit = Submits()[sent - 1];
    const std::string text = linktest::JsonField(submit, "text");
    ASSERT_GE(text.size(), 5u);
    // The text ends with "code number NNNN.", so the code is the four characters before the final
    // dot. For example, "...enter code number 4711." gives "4711".
    const std::string code = text.substr(text.size() - 5, 4);
    EXPECT_EQ(text, "Multimedia message from +4930111.  To view, go to " + std::string(c.server) +
                        " and enter code number " + code + ".");
    // The destination reaches the SMSC without the leading "+".
    EXPECT_EQ(linktest::JsonField(submit, "dest"), std::string(c.number).substr(1));
    EXPECT_EQ(linktest::JsonField(submit, "src").find("4930111") != std::string::npos, c.senderShown) << submit;
    // The code names the pages and the pending record.
    const std::string folder = GetMmsSmsDataDirectory() + code.substr(0, 2) + "/" + code.substr(2, 2) + "/";
    // The file names are the last six digits of the number, so "+447700900123" gives "900123".
    const std::string base = std::string(c.number).substr(std::string(c.number).size() - 6);
    EXPECT_TRUE(fs::exists(folder + base + ".WML"));
    EXPECT_TRUE(fs::exists(folder + base + ".HTM"));
    EXPECT_TRUE(fs::exists(folder + base + ".INI"));
  }
}

}  // namespace
