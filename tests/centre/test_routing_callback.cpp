// Tests of the recipients' routing: the markers of a recipient list, numbers
// normalised and given their delivery type, and the operator's routing
// service (tests/shared/http_peers/scripted_server.py) asked with the
// parameters in their order, its answers (hostile ones too) deciding the
// suffix, kept connections reused, a silent service bounded.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "centre/core/centre_http_client.h"
#include "centre/core/centre_settings.h"
#include "centre/core/outbound_routing.h"
#include "centre/core/routing_callback.h"
#include "shared/http/keepalive_pool.h"
#include "shared/text/template.h"
#include "tests/shared/http_peers/peer_process.h"
#include "tests/shared/queue_test_util.h"
#include "tests/test_support/peers.h"

namespace {

using namespace std::chrono_literals;

// SetUp resets the PAVO settings, the routing URL, outbound routing and the kept connections, so
// no case sees an earlier test's state. TearDown also restores the callback timeout to 20.
class RoutingCallback : public ::testing::Test {
 protected:
  void SetUp() override {
    http_test::UseProgramFolder();
    CentreStartSettings().pavo = PavoCentreSettings{};
    CentreStartSettings().mmsRoutingURL.clear();
    ResetOutboundRoutingForTests();
    ClearKeepAlivePools();
  }
  void TearDown() override {
    ResetOutboundRoutingForTests();
    ClearKeepAlivePools();
    SetRoutingCallbackTimeoutForTests(20);
    CentreStartSettings().mmsRoutingURL.clear();
  }
  // A route's or an account's VASP.INI.
  void VaspIni(const std::string& folder, const std::string& text) {
    std::filesystem::create_directories(data.path() + folder);
    // An account's settings live under VASPIN and a route's under VASPOUT, each in a folder named
    // after it.
    WriteFileText(data.path() + folder + "/VASP.INI", text);
  }
  std::string Routed(std::string recipient, const std::string& sender = "+4930111",
                     const std::string& vaspSender = "") {
    // The callback rewrites the recipient in place. The test returns it, suffix and all.
    MMSRoutingCallback(sender, recipient, vaspSender, {}, 0);
    return recipient;
  }
  QueueDataFolder data;
};

TEST_F(RoutingCallback, RecipientListWithoutRoutingService) {
  // A prefix conversion from +4477 to +4478, which turns the national number below into
  // +447800900000.
  CentreStartSettings().pavo.msisdnRecipientPrefixConvert = "+4477:+4478";
  std::vector<std::string> list = {
      "TO: 07700900000",             // national number of the sender's country, then converted
      "cc:x@example.com",            // e-mail: as it is
      "D-TO:07700900001",            // left alone
      "BCC:  +4930111/TYPE=VASP:R",  // explicit routing kept
      "  12345",                     // a short code, no marker
      "+4930222/type=plmn",
      "TO:" + std::string(600, '1'),  // taken up to 500 characters
      "CC:  ",                        // no address: nothing to route
  };
  // The sender's +44 turns "07700900000" into +447700900000 before the conversion rewrites its
  // prefix.
  NormalizeRecipientList("+447700900999", list, {}, {}, 0);
  // Markers keep their original spelling and spacing. A marker-less entry loses its leading
  // spaces, and a lowercase "/type=plmn" is left as it is. The long number keeps 500 ones after
  // the "+44".
  const std::vector<std::string> expected = {
      "TO: +447800900000/TYPE=PLMN", "cc:x@example.com", "D-TO:07700900001", "BCC:  +4930111/TYPE=VASP:R",
      "12345/TYPE=PLMN", "+4930222/type=plmn", "TO:+44" + std::string(500, '1') + "/TYPE=PLMN", "CC:  ",
  };
  EXPECT_EQ(list, expected);
}

TEST_F(RoutingCallback, TableProtocolFixedRouteAndSystemUsers) {
  // A and B share one pattern, so both are listed in the result as "VASP:A:B".
  data.PavoIni("Outbound MMS Routing", "SMSR", "+493022*");
  data.PavoIni("Outbound MMS Routing", "Blocked", "+493033*");
  data.PavoIni("Outbound MMS Routing", "A", "+493044*");
  data.PavoIni("Outbound MMS Routing", "B", "+493044*");
  data.PavoIni("PAVO", "SystemUser1", "+4930555");
  data.PavoIni("PAVO", "SystemUser2", "");
  data.PavoIni("PAVO", "SystemUser3", "+4930666");  // after the first empty one: not read
  data.PavoIni("IPNotify", "+4930777", "192.0.2.7");
  data.PavoIni("PAVO", "DefaultOutboundRoute", "Dflt");
  // A route whose Protocol is SMS gives "TYPE=SMS::" plus its name. Protocol blockmessage gives
  // DENY, even over an explicit "/TYPE=PLMN".
  VaspIni("VASPOUT/SMSR", "[VASP]\nProtocol=SMS\n");
  VaspIni("VASPOUT/Blocked", "[VASP]\nProtocol=blockmessage\n");
  // An account with a fixed route sends to PLMN. "VASP:../acct" and an unknown account fall back
  // to the default route.
  VaspIni("VASPIN/acct", "[VASP]\nMMSRouting=Fixed\n");
  struct Case {
    const char* sender;
    const char* recipient;
    const char* result;
  } cases[] = {
      {"+4930111", "+4930222", "+4930222/TYPE=SMS::SMSR"},
      {"+4930111", "+4930333/TYPE=PLMN", "+4930333/TYPE=DENY"},
      {"+4930111", "+4930444", "+4930444/TYPE=VASP:A:B"},  // ties listed
      {"+4930111", "+4930999", "+4930999/TYPE=VASP:Dflt"},
      {"+4930111", "+4930555", "+4930555"},                // a system user
      {"+4930111", "SYSTEM-USER", "SYSTEM-USER"},
      {"+4930111", "+4930666", "+4930666/TYPE=VASP:Dflt"},
      {"+4930111", "+4930777", "+4930777/TYPE=PLMN"},      // notified over IP
      {"+4930111", "+4930222/TYPE=WAPP", "+4930222/TYPE=WAPP"},
      {"+4930111", "a@example.com", "a@example.com"},
      {"+4930111", "/TYPE=PLMN", "/TYPE=PLMN"},             // no number: no default route either
      {"VASP:acct", "+4930999", "+4930999/TYPE=PLMN"},     // the account's fixed route
      {"VASP:../acct", "+4930999", "+4930999/TYPE=VASP:Dflt"},
      {"VASP:none", "+4930999", "+4930999/TYPE=VASP:Dflt"},
  };
  for (const Case& c : cases) EXPECT_EQ(Routed(c.recipient, c.sender), c.result) << c.sender << " " << c.recipient;
}

class RoutingService : public RoutingCallback {
 protected:
  void SetUp() override {
    RoutingCallback::SetUp();
    TARSK_NEED_PEERS(peers::kPython3);
    ASSERT_TRUE(server_.started());
    // The server writes its port as its first line. The leading "0" makes an empty line parse as
    // 0, which fails the check below instead of throwing.
    port_ = std::stoi("0" + server_.ReadLine());
    ASSERT_GT(port_, 0);
    CentreStartSettings().mmsRoutingURL = Url("/reply");
  }
  std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  std::string Get(const std::string& path) {
    std::string response, type;
    size_t header = 0, body = 0;
    // The body starts at the header length RetrieveURL reports. "?" marks a failed fetch. The 10
    // is the last argument to the call.
    if (centre::RetrieveURL(Url(path), nullptr, response, type, header, body, 0, nullptr, nullptr, 10) != 1) return "?";
    return response.substr(header);
  }
  void Script(const std::string& status, const std::string& body, int times = 1) {
    // The server answers "scripted" once it has taken the status, body and count for its next
    // answers.
    ASSERT_EQ(Get("/script?status=" + URLEncoded(status) + "&body=" + URLEncoded(body) +
                  "&times=" + std::to_string(times)),
              "scripted");
  }
  http_test::Peer server_{{"python3", http_test::SourcePath("tests/shared/http_peers/scripted_server.py")}};
  int port_ = 0;
};

TEST_F(RoutingService, ParametersInTheirOrder) {
  Script("200 OK", "no route here");
  std::string r = "+4930222/TYPE=PLMN";
  MMSRoutingCallback("VASP:acct&x=1", r, "+4930999/TYPE=PLMN", {}, 1234);
  r = "+4930222";
  MMSRoutingCallback("+4930111", r, "sp a@example.com", {}, 0);
  r = "+4930222";
  MMSRoutingCallback("VASP:acct", r, {}, {}, 0);
  r = "x@example.com";
  // An e-mail recipient is never sent to the service, so "/replied" lists only four queries.
  MMSRoutingCallback("+4930111", r, {}, {}, 0);  // e-mail: the service is not asked
  CentreStartSettings().mmsRoutingURL = Url("/reply?key=v");
  r = "+4930222";
  MMSRoutingCallback("+4930111\r\nX: y", r, {}, {}, 0);
  // Queries in call order. A VASP sender gives VASPIN, with "&" escaped as %26, and the sender
  // number without its TYPE becomes From. Size appears only when nonzero. A query already present
  // in the routing URL comes first, and line ends are escaped as %0D%0A.
  EXPECT_EQ(Get("/replied"),
            "Type=MMSRouteCheck&From=%2B4930999&VASPIN=acct%26x=1&To=%2B4930222&Size=1234\n"
            "Type=MMSRouteCheck&From=%2B4930111&To=%2B4930222&VaspSender=sp%20a@example.com\n"
            "Type=MMSRouteCheck&VASPIN=acct&To=%2B4930222\n"
            "key=v&Type=MMSRouteCheck&From=%2B4930111%0D%0AX:%20y&To=%2B4930222\n");
}

TEST_F(RoutingService, AnswersGiveTheSuffix) {
  // The table route T decides whenever the service's answer cannot be used.
  data.PavoIni("Outbound MMS Routing", "T", "+4930*");
  VaspIni("VASPOUT/R1", "[VASP]\nProtocol=SMS\n");
  VaspIni("VASPOUT/R4", "[VASP]\nProtocol=Direct\n");
  struct Case {
    const char* status;
    std::string body;
    // Route names and keywords are matched regardless of case, surrounding markup and spacing.
    // Only the first line of the answer counts. A status other than 200 falls back to the table.
    std::string result;
  } cases[] = {
      {"200 OK", "Route=BlockMessage", "+4930222/TYPE=DENY"},
      {"200 OK", "<p>route=  Direct\r\n", "+4930222/TYPE=PLMN"},
      {"200 OK", "Route=WAPPush", "+4930222/TYPE=WAPP"},
      {"200 OK", "Route=smspush", "+4930222/TYPE=SMSP"},
      {"200 OK", "Route=R1:R2", "+4930222/TYPE=SMS::R1"},      // the first route's Protocol
      {"200 OK", "Route=R2:R3", "+4930222/TYPE=VASP:R2:R3"},
      {"200 OK", "Route=R4<br>", "+4930222/TYPE=PLMN"},
      {"200 OK", "Route=SMS::R5", "+4930222/TYPE=SMS::R5"},
      {"200 OK", "Route=R6\r\n[Recipient Status]\r\n+1=Delivered", "+4930222/TYPE=VASP:R6"},
      {"200 OK", "Route=../x", "+4930222/TYPE=VASP:T"},       // unusable: the table decides
      {"200 OK", "Route=R7:..", "+4930222/TYPE=VASP:T"},
      {"200 OK", "Route=R7::R8", "+4930222/TYPE=VASP:T"},
      {"200 OK", "Route=", "+4930222/TYPE=VASP:T"},
      {"200 OK", "no route", "+4930222/TYPE=VASP:T"},
      {"500 Oops", "Route=BlockMessage", "+4930222/TYPE=VASP:T"},
      {"302 Found", "Route=BlockMessage", "+4930222/TYPE=VASP:T"},
  };
  for (const Case& c : cases) {
    Script(c.status, c.body);
    EXPECT_EQ(Routed("+4930222"), c.result) << c.status << " " << c.body;
  }
  // Over-long: the route is cut at 1023 characters, the rest of the answer unread.
  Script("200 OK", "Route=" + std::string(40000, 'A'));
  // 40000 letters give a route of exactly 1023.
  EXPECT_EQ(Routed("+4930222"), "+4930222/TYPE=VASP:" + std::string(1023, 'A'));
  Script("200 OK", std::string(1000, '\x01') + "Route=\xff\xfe", 3000);
  // Non-ASCII bytes after a run of control bytes are kept as they are in the suffix.
  EXPECT_EQ(Routed("+4930222"), "+4930222/TYPE=VASP:\xff\xfe");
}

TEST_F(RoutingService, KeptConnectionsAndSilence) {
  Script("200 OK", "Route=R");
  const int before = std::stoi("0" + Get("/count"));
  for (int i = 0; i < 10; ++i) EXPECT_EQ(Routed("+4930222"), "+4930222/TYPE=VASP:R");
  // Ten callbacks add 2 to the count: one connection for the callbacks and one for this "/count"
  // request.
  EXPECT_EQ(std::stoi("0" + Get("/count")), before + 2) << "ten callbacks on one connection";

  ClearKeepAlivePools();
  CentreStartSettings().pavo.routingKeepAlive = false;
  const int closed = std::stoi("0" + Get("/count"));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Routed("+4930222"), "+4930222/TYPE=VASP:R");
  // Without keep-alive, three callbacks plus the "/count" request add 4.
  EXPECT_EQ(std::stoi("0" + Get("/count")), closed + 4);

  ASSERT_EQ(Get("/script?silent=1"), "scripted");
  // With the server silent and a timeout of 1, the recipient stays unchanged and the call must
  // return well within 6 seconds.
  SetRoutingCallbackTimeoutForTests(1);
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(Routed("+4930222"), "+4930222");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 6s);
}

}  // namespace
