// The SMPP and HTTP connection dialogs' tests against independent peers:
// Corvale's binds (transmitter, transceiver, receiver, refused, over TLS with
// a certificate from openssl req, from SenderPort's local port) as node-smpp
// sees them, and the HTTP test's connect to Python's http.server, its
// handshake with openssl s_server and its connect through tinyproxy.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "../shared/queue_test_util.h"
#include "config/frame/program_state.h"
#include "config/pages/http_dialog.h"
#include "config/pages/smpp_dialog.h"
#include "tests/config/scripted_port.h"
#include "tests/gateway/link_process_util.h"
#include "tests/shared/http_peers/peer_process.h"
#include "tests/test_support/peers.h"

namespace {

using configtest::Error;
using configtest::Information;
using configtest::ScriptedPort;
using linktest::JsonField;
using test_support::FreePort;

// The Information box the HTTP dialog shows when its test passes. The HTTP test's lambda compares
// the expected box with it to choose between an Information and an Error expectation, and between
// a result of 1 and 0.
constexpr const char* kHttpOk = "HTTP Connection OK.\r\nSend a test message to verify proper configuration.";

// Every test gets a reset program state and a queue data folder of its own. dir_ is that folder
// with a trailing "/", so file names such as test.crt, SSL.INI and node.txt are appended directly.
// port_ is scripted: each box and dialog a call shows is queued on it before the call.
class ConnectionPeerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetProgramStateForTests();
    data_ = std::make_unique<QueueDataFolder>();
    dir_ = data_->path() + "/";
  }
  // gatewayRunning always answers false, so neither dialog asks about the service. ssl tells the
  // dialog whether SSL/TLS is available.
  ConnectionDialogContext Context(bool ssl) {
    ConnectionDialogContext c;
    c.service.gatewayRunning = [] { return false; };
    c.sslAvailable = ssl;
    return c;
  }
  // The form handler is queued before the dialog runs, so act receives the form the dialog shows.
  // The return value is the dialog's result. corvale_ stays null unless SmppPeerTest binds it.
  int Smpp(std::string& buffer, std::function<void(FormModel&)> act, bool ssl = false) {
    port_.ExpectDialog(std::move(act));
    return RunSmppDialog(port_, corvale_, Context(ssl), buffer);
  }
  int Http(std::string& buffer, std::function<void(FormModel&)> act, bool ssl = false) {
    port_.ExpectDialog(std::move(act));
    return RunHttpDialog(port_, Context(ssl), buffer);
  }
  // These fire the form's change and click commands by control id, as a user's typing and clicking
  // would.
  static void Type(FormModel& d, const char* id, const std::string& text) { d.Perform(id, CommandKind::kChange, text); }
  static void Click(FormModel& d, const char* id) { d.Perform(id, CommandKind::kClick, ""); }
  // A self-signed certificate for "localhost", trusted through SSL.INI.
  void TrustedCertificate() {
    ASSERT_TRUE(http_test::MakeTestCertificate(dir_));
    std::ofstream(dir_ + "SSL.INI") << "[SSL]\r\nCAFile=" << dir_ << "test.crt\r\n";
  }

  // data_ is created in SetUp after the program state reset, and dir_ is taken from it.
  std::unique_ptr<QueueDataFolder> data_;
  std::string dir_;
  ScriptedPort port_;
  const CorvaleShellApi* corvale_ = nullptr;
};

class SmppPeerTest : public ConnectionPeerTest {
 protected:
  void SetUp() override {
    // The test is skipped unless node and node-smpp are present. Corvale must bind, or the test
    // fails here.
    TARSK_NEED_PEERS(peers::kNode, peers::kNodeSmpp);
    ConnectionPeerTest::SetUp();
    corvale_ = BindCorvale();
    ASSERT_NE(corvale_, nullptr);
  }
  // Test mode on the item: the test runs at once and the dialog shows only when it fails.
  void ExpectTested(const std::string& item, const std::string& box, bool ssl = false) {
    // The "TEST:" prefix runs the dialog's test at once. On success the form has already ended and
    // the result is 1. Any other box is expected as an Error, after which the form is cancelled
    // and the result is 0.
    std::string buffer = "TEST:" + item;
    if (box == "SMPP Connection OK") {
      port_.Expect(Information(box), kIdOk);
      EXPECT_EQ(Smpp(buffer, [](FormModel& d) { EXPECT_TRUE(d.ended()); }, ssl), 1) << item;
    } else {
      port_.Expect(Error(box), kIdOk);
      EXPECT_EQ(Smpp(buffer, [](FormModel& d) { Click(d, "cancel"); }, ssl), 0) << item;
    }
  }
};

TEST_F(SmppPeerTest, BindsCarryTheTypedValuesAndTheOperatorsSmppKeysSurvive) {
  // These are the operator's fallbacks in [SMPP]. The typed entries override them only while a
  // test runs.
  data_->Ini("SMPP", "AddressRange", "operator's");
  data_->Ini("SMPP", "BindNPI", "9");
  linktest::NodeSmsc smsc;
  ASSERT_TRUE(smsc.Start({"--password", "pw"}, dir_ + "node.txt"));
  const std::string name = "SMPP - 127.0.0.1:" + std::to_string(smsc.port());
  // The tab-separated entries after the item's name carry the values each bind must show.
  const std::string typed = "\tUserName=sysid\tPassword=pw\tSystemType=VMA\tAddressRange=^44\tBindTON=1\tBindNPI=1";
  struct Case {
    const char* what;
    std::string entries;
    std::vector<std::string> binds;
  };
  // The added entries choose the bind. With no Receive there is one transmitter bind. Receive with
  // ReceiveSingleConnection gives a transceiver. Receive alone gives a transmitter and then a
  // receiver. Receive with RoutePrefOnly gives a receiver only.
  const std::vector<Case> cases = {
      {"transmitter", "", {"bind_transmitter"}},
      {"transceiver", "\tReceive=Yes\tReceiveSingleConnection=Yes", {"bind_transceiver"}},
      {"transmitter and receiver", "\tReceive=Yes", {"bind_transmitter", "bind_receiver"}},
      {"receive only", "\tReceive=Yes\tRoutePrefOnly=Yes", {"bind_receiver"}},
  };
  size_t seen = 0;
  for (const Case& c : cases) {
    ExpectTested(name + typed + c.entries, "SMPP Connection OK");
    // The peer writes its lines on its own time. The test waits up to 5000 ms for the count, then
    // requires it exactly, so an extra bind fails.
    ASSERT_TRUE(linktest::WaitUntil([&] { return smsc.Lines("bind").size() >= seen + c.binds.size(); }, 5000));
    const std::vector<std::string> binds = smsc.Lines("bind");
    ASSERT_EQ(binds.size(), seen + c.binds.size()) << c.what;
    for (size_t i = 0; i < c.binds.size(); ++i) {
      const std::string& line = binds[seen + i];
      EXPECT_EQ(JsonField(line, "command"), c.binds[i]) << c.what;
      EXPECT_EQ(JsonField(line, "system_id"), "sysid") << line;
      EXPECT_EQ(JsonField(line, "password"), "pw") << line;
      EXPECT_EQ(JsonField(line, "system_type"), "VMA") << line;
      EXPECT_EQ(JsonField(line, "address_range"), "^44") << line;
      EXPECT_EQ(JsonField(line, "addr_ton"), "1") << line;
      EXPECT_EQ(JsonField(line, "addr_npi"), "1") << line;
      EXPECT_EQ(JsonField(line, "version"), "52") << line;
    }
    seen = binds.size();
  }

  // A refused bind names Corvale's text for node-smpp's status (invalid password, 0x0E).
  ExpectTested(name + "\tUserName=sysid\tPassword=bad",
               std::string("Unable to login to SMPP server with specified parameters.\r\n") +
                   corvale_->SMPPErrorText(0x0E));
  // One line past seen is the refused bind.
  ASSERT_TRUE(linktest::WaitUntil([&] { return smsc.Lines("bind").size() > seen; }, 5000));
  EXPECT_EQ(JsonField(smsc.Lines("bind").back(), "refused"), "true");
  // The operator's own [SMPP] fallbacks are back, after good binds and the refused one.
  EXPECT_EQ(SMSIniGetString("SMPP", "AddressRange", ""), "operator's");
  EXPECT_EQ(SMSIniGetString("SMPP", "BindNPI", ""), "9");
  // BindTON was never in the operator's section, so the typed BindTON=1 must not remain.
  EXPECT_EQ(SMSIniGetString("SMPP", "BindTON", "absent"), "absent");

  // SenderPort's local port is the one the peer sees.
  const int local = FreePort();
  ExpectTested(name + "\tPassword=pw\tSenderPort=" + std::to_string(local), "SMPP Connection OK");
  // seen still excludes the refused bind, so the new bind is the second line past it.
  ASSERT_TRUE(linktest::WaitUntil([&] { return smsc.Lines("bind").size() > seen + 1; }, 5000));
  EXPECT_EQ(JsonField(smsc.Lines("bind").back(), "peer_port"), std::to_string(local));
}

TEST_F(SmppPeerTest, TlsBindThroughNodeSmppsTlsServer) {
  TARSK_NEED_PEERS(peers::kOpenssl);
  // The certificate must exist before the server starts, because the server is given the paths as
  // "key:crt".
  ASSERT_TRUE(http_test::MakeTestCertificate(dir_));
  linktest::NodeSmsc smsc;
  ASSERT_TRUE(smsc.Start({"--tls", dir_ + "test.key:" + dir_ + "test.crt"}, dir_ + "node.txt"));
  // The certificate names localhost: the dialog checks it as the link does.
  const std::string name = "SMPP - localhost:" + std::to_string(smsc.port()) + "\tUserName=tls\tUseSSL=Yes";
  const std::string failed =
      "Unable to negotiate SSL/TLS connection with SMPP server at localhost:" + std::to_string(smsc.port()) + "\r\n\r\n";
  std::string buffer = "TEST:" + name;
  // Without SSL.INI the certificate is untrusted. The handshake fails before any bind, so the
  // Error box only starts with failed and the peer logs no bind.
  port_.ExpectStart(Error(failed), kIdOk);
  EXPECT_EQ(Smpp(buffer, [](FormModel& d) { Click(d, "cancel"); }, true), 0);
  EXPECT_TRUE(smsc.Lines("bind").empty());
  // With the certificate trusted, the same item binds.
  std::ofstream(dir_ + "SSL.INI") << "[SSL]\r\nCAFile=" << dir_ << "test.crt\r\n";
  ExpectTested(name, "SMPP Connection OK", true);
  ASSERT_TRUE(linktest::WaitUntil([&] { return !smsc.Lines("bind").empty(); }, 5000));
  EXPECT_EQ(JsonField(smsc.Lines("bind")[0], "system_id"), "tls");
}

TEST_F(ConnectionPeerTest, HttpTestAgainstHttpServerOpensslAndTinyproxy) {
  TARSK_NEED_PEERS(peers::kPython3, peers::kOpenssl);
  const std::string templates = "\tTemplateText=/?n=@@PhoneNumber@@&t=@@Text@@\tTemplateBinary=/?n=@@PhoneNumber@@"
                                "&d=@@Data@@&u=@@UDH@@";
  // prefix marks error texts that go on past box, as the TLS failures do. The form is cancelled
  // only if the dialog has not ended by itself.
  auto tested = [&](const std::string& item, const std::string& box, bool ssl, bool prefix = false) {
    std::string buffer = "TEST:" + item + templates;
    const bool ok = box == kHttpOk;
    if (ok) port_.Expect(Information(box), kIdOk);
    else if (prefix) port_.ExpectStart(Error(box), kIdOk);
    else port_.Expect(Error(box), kIdOk);
    EXPECT_EQ(Http(buffer, [](FormModel& d) { if (!d.ended()) Click(d, "cancel"); }, ssl), ok ? 1 : 0) << item;
  };
  // Python's http.server: connected to, nothing asked of it.
  const int webPort = FreePort();
  http_test::Peer web({"/usr/bin/python3", "-m", "http.server", "--bind", "127.0.0.1", std::to_string(webPort)});
  ASSERT_TRUE(http_test::WaitForPort(webPort));
  tested("HTTP - 127.0.0.1:" + std::to_string(webPort), kHttpOk, false);
  // Nothing listens on this free port, so connecting to it fails. The test reuses it below as an
  // unreachable target and as a dead proxy port.
  const int closed = FreePort();
  tested("HTTP - 127.0.0.1:" + std::to_string(closed),
         "Unable to connect to server 127.0.0.1:" + std::to_string(closed), false);

  // openssl s_server: the handshake checks the certificate and the name.
  ASSERT_TRUE(http_test::MakeTestCertificate(dir_));
  http_test::TlsServer tls(dir_ + "test.crt", dir_ + "test.key");
  ASSERT_TRUE(tls.Ready());
  const std::string https = "HTTP - localhost:" + std::to_string(tls.port) + "\tUseSSL=Yes";
  tested(https, "Unable to negotiate SSL/TLS connection with server\r\n\r\n", true, true);
  std::ofstream(dir_ + "SSL.INI") << "[SSL]\r\nCAFile=" << dir_ << "test.crt\r\n";
  tested(https, kHttpOk, true);
  tested("HTTP - 127.0.0.1:" + std::to_string(tls.port) + "\tUseSSL=Yes",
         "Unable to negotiate SSL/TLS connection with server\r\n\r\n", true, true);

  // tinyproxy: the test connects to the proxy only (no TLS through it).
  if (!peers::Use({peers::kTinyproxy})) return;
  const int proxyPort = FreePort();
  std::ofstream(dir_ + "tinyproxy.conf") << "Port " << proxyPort << "\nListen 127.0.0.1\nTimeout 30\nMaxClients 5\n"
                                         << "Allow 127.0.0.1\nLogLevel Info\n";
  http_test::Peer proxy({"tinyproxy", "-d", "-c", dir_ + "tinyproxy.conf"});
  ASSERT_TRUE(http_test::WaitForPort(proxyPort));
  // With a proxy and UseSSL the test only reaches the proxy, so the unreachable host and the
  // closed port still pass.
  tested("HTTP - unreachable.invalid:" + std::to_string(closed) + "\tUseSSL=Yes\tHTTPProxy=127.0.0.1:" +
             std::to_string(proxyPort),
         kHttpOk, true);
  // When the proxy itself is down, the error names the proxy, not the target.
  tested("HTTP - 127.0.0.1:1\tHTTPProxy=127.0.0.1:" + std::to_string(closed),
         "Unable to connect to proxy server 127.0.0.1:" + std::to_string(closed), false);
}

}  // namespace
